#pragma once

// Everything the application model is given: the main queue, the executors
// for work off it, the platform services and the speech engine. References
// must outlive the model.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/IndicatorPanel.h"
#include "app/core/MainQueue.h"
#include "app/core/SpeechEngine.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/AudioCaptureSource.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/InputMonitors.h"
#include "platform/desktop/MicrophonePermission.h"
#include "platform/desktop/Notifier.h"
#include "platform/desktop/OutputVolume.h"
#include "platform/desktop/PasteKeys.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/SettingsStore.h"
#include "platform/desktop/SoundPlayer.h"
#include "platform/desktop/TaskBarPresence.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WindowSystem.h"

namespace app {

struct AppServices {
    MainQueue& mainQueue;
    platform::desktop::SettingsStore& settings;
    platform::desktop::GlobalHotKeys& hotKeys;
    platform::desktop::ModifierMonitor& modifierMonitor;
    platform::desktop::MouseMonitor& mouseMonitor;
    platform::desktop::Pasteboard& pasteboard;
    platform::desktop::PasteKeys& pasteKeys;
    platform::desktop::WindowSystem& windowSystem;
    platform::desktop::Accessibility& accessibility;
    platform::desktop::OutputVolume& outputVolume;
    platform::desktop::Notifier& notifier;
    platform::desktop::SoundPlayer& soundPlayer;
    platform::desktop::MicrophonePermission& microphonePermission;
    platform::desktop::AudioCaptureSource& captureSource;
    platform::desktop::TaskBarPresence& taskBar;
    platform::desktop::UrlOpener& urlOpener;
    SpeechEngineProvider& engineProvider;

    // Serial executors: transcriptions (one at a time), model download and
    // loading, and output-volume changes. Each defaults to a thread of its own.
    std::shared_ptr<Executor> transcriptionQueue{};
    std::shared_ptr<Executor> modelQueue{};
    std::shared_ptr<Executor> outputQueue{};

    // Where models are stored; empty: $XDG_DATA_HOME/velmorand/Models.
    std::filesystem::path modelStorage{};
    // Wall clock of the history's timestamps; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> wallClock{};
    // The indicator; may be attached later with AppModel::setIndicatorPanel.
    IndicatorPanel* indicatorPanel = nullptr;
    // Serial executor for desktop queries that may wait on another process:
    // clipboard snapshots and comparisons, the caret lookup, and the paste
    // check's look at the focused field. Empty: a thread of its own.
    std::shared_ptr<Executor> desktopQueue{};
    // Serial executor for the sound server's answers: the permission check
    // and the microphone request before each recording, which must not wait
    // behind a slow clipboard owner. Empty: a thread of its own.
    std::shared_ptr<Executor> microphoneQueue{};
};

// A serial executor over a thread of its own; its destructor finishes the
// queued jobs and joins the thread.
std::shared_ptr<Executor> makeSerialQueue();

}  // namespace app
