/*
 * Builds every Linux desktop service and returns them in one struct. The main-thread post goes to
 * the hot keys, both input monitors and the notifier. Accessibility gets the window system and a
 * paste-key check, and the notifier gets the pasteboard. Each service that another borrows by
 * reference is created before the one that borrows it.
 */
#include "platform/desktop/linux/LinuxDesktop.h"

#include "platform/desktop/linux/AtspiAccessibility.h"
#include "platform/desktop/linux/DBusNotifier.h"
#include "platform/desktop/linux/PulseCaptureSource.h"
#include "platform/desktop/linux/PulseMicrophonePermission.h"
#include "platform/desktop/linux/PulseOutputVolume.h"
#include "platform/desktop/linux/ThemeSoundPlayer.h"
#include "platform/desktop/linux/X11GlobalHotKeys.h"
#include "platform/desktop/linux/X11InputMonitors.h"
#include "platform/desktop/linux/X11PasteKeys.h"
#include "platform/desktop/linux/X11Pasteboard.h"
#include "platform/desktop/linux/X11WindowSystem.h"
#include "platform/desktop/linux/XdgLoginItem.h"
#include "platform/desktop/linux/XdgUrlOpener.h"

namespace platform::desktop {

LinuxDesktopServices makeLinuxDesktopServices(MainThreadPost post, std::function<void()> onNotificationClicked) {
    LinuxDesktopServices services;
    services.windowSystem = std::make_unique<X11WindowSystem>();
    auto pasteKeys = std::make_unique<X11PasteKeys>();
    // A raw pointer is taken before the unique_ptr is moved into the struct as a plain PasteKeys,
    // so the lambda below can still call the X11 type's available().
    X11PasteKeys* keys = pasteKeys.get();
    services.pasteKeys = std::move(pasteKeys);
    services.pasteboard = std::make_unique<X11Pasteboard>();
    services.hotKeys = std::make_unique<X11GlobalHotKeys>(post);
    services.modifierMonitor = std::make_unique<X11ModifierMonitor>(post);
    services.mouseMonitor = std::make_unique<X11MouseMonitor>(post);
    // The lambda holds keys without owning it, so it is valid only while services.pasteKeys lives;
    // pasteKeys is declared before accessibility, so accessibility is destroyed first.
    services.accessibility = std::make_unique<AtspiAccessibility>(*services.windowSystem, [keys] { return keys->available(); });
    services.outputVolume = std::make_unique<PulseOutputVolume>();
    services.notifier = std::make_unique<DBusNotifier>(*services.pasteboard, post, std::move(onNotificationClicked));
    services.soundPlayer = std::make_unique<ThemeSoundPlayer>();
    services.microphonePermission = std::make_unique<PulseMicrophonePermission>();
    services.captureSource = std::make_unique<PulseCaptureSource>();
    services.loginItem = std::make_unique<XdgLoginItem>();
    services.urlOpener = std::make_unique<XdgUrlOpener>();
    return services;
}

}  // namespace platform::desktop
