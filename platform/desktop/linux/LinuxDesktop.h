#pragma once

// Every desktop service of a Linux X11 session, built and wired together.
// This header includes no X11, D-Bus or sound-server header, so toolkit code
// (which clashes with Xlib's macros) can include it.
//
//     auto desktop = platform::desktop::makeLinuxDesktopServices(
//         [&queue](std::function<void()> job) { queue.post(std::move(job)); },
//         [&] { showHistoryWindow(); });
//     desktop.hotKeys->registerHotKey(1, 2, 0x300);
//
// Members are declared in dependency order (the notifier copies onto the
// pasteboard; accessibility asks the window system and the paste keys), so
// destruction runs the right way round. Services that cannot reach their
// display, bus or sound server log why and answer empty; none throws here.

#include <functional>
#include <memory>

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AudioCaptureSource.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/InputMonitors.h"
#include "platform/desktop/LoginItem.h"
#include "platform/desktop/MicrophonePermission.h"
#include "platform/desktop/Notifier.h"
#include "platform/desktop/OutputVolume.h"
#include "platform/desktop/PasteKeys.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SoundPlayer.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WindowSystem.h"
#include "platform/desktop/linux/MainThreadPost.h"

namespace platform::desktop {

struct LinuxDesktopServices {
    std::unique_ptr<WindowSystem> windowSystem;
    std::unique_ptr<PasteKeys> pasteKeys;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<GlobalHotKeys> hotKeys;
    std::unique_ptr<ModifierMonitor> modifierMonitor;
    std::unique_ptr<MouseMonitor> mouseMonitor;
    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<OutputVolume> outputVolume;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<SoundPlayer> soundPlayer;
    std::unique_ptr<MicrophonePermission> microphonePermission;
    std::unique_ptr<AudioCaptureSource> captureSource;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<UrlOpener> urlOpener;
};

// `post` hands callbacks to the main thread; `onNotificationClicked` runs
// there when the user clicks one of our notifications (its default action).
LinuxDesktopServices makeLinuxDesktopServices(MainThreadPost post, std::function<void()> onNotificationClicked);

}  // namespace platform::desktop
