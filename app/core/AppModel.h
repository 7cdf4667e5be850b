#pragma once

// The application's model: its published state, settings and history, the
// model setup and the dictation flow. Runs on the main queue only; the views
// read its properties and are told of each change.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/AppServices.h"
#include "app/core/Hotkey.h"
#include "app/core/TranscriptionRecord.h"

namespace app {

class HotkeyManager;

enum class PermissionStatus {
    unknown,
    granted,
    denied,
    notDetermined,
    noSoundServer,  // denied because no sound server answers: starting one grants it
};

// What changed; views refresh what shows it.
enum class AppModelProperty {
    isRecording,
    isTranscribing,
    transcript,
    status,
    canRetry,
    audioLevel,
    clickToConfirmEnabled,
    showDockIcon,
    playbackDuckingEnabled,
    silenceAutoConfirmEnabled,
    doubleTapEnabled,
    doubleTapModifier,
    micPermission,
    accessibilityPermission,
    currentModelName,
    modelUpdateAvailable,
    isUpdatingModel,
    transcriptionHistory,
    toggleHotkey,
    engineLoaded,
    settingsProblem,
};

// Settings keys.
inline constexpr const char* kClickToConfirmKey = "VelmorandClickToConfirm";
inline constexpr const char* kShowDockIconKey = "VelmorandShowDockIcon";
inline constexpr const char* kPlaybackDuckingKey = "VelmorandPlaybackDuckingEnabled";
inline constexpr const char* kAutoConfirmOnSilenceKey = "VelmorandAutoConfirmOnSilence";
inline constexpr const char* kDoubleTapEnabledKey = "VelmorandDoubleTapEnabled";
inline constexpr const char* kOlderDoubleTapKey = "VelmorandDoubleFnEnabled";
inline constexpr const char* kDoubleTapModifierKey = "VelmorandDoubleTapModifier";
inline constexpr const char* kModelNameKey = "VelmorandModelName";
inline constexpr const char* kHistoryKey = "VelmorandTranscriptionHistory";
inline constexpr const char* kToggleHotkeyKey = "VelmorandToggleHotkey";

// The status after a start whose model came from the model store because
// the hub could not be reached.
inline constexpr const char* kReadyFromCache = "Ready (offline: model from the cache)";
// Set to "1", the speech engine logs at debug level, transcribed text
// included; otherwise at info level, which never logs what was said.
inline constexpr const char* kDebugLogEnvironment = "VELMORAND_DEBUG_LOG";

// What openAccessibilitySettings() and openMicrophoneSettings() hand to the
// URL opener; the desktop layer maps them to its own settings panels.
inline constexpr const char* kAccessibilitySettingsURL = "settings:accessibility";
inline constexpr const char* kMicrophoneSettingsURL = "settings:microphone";

class AppModel {
public:
    // Wires everything together, reads the settings, registers the shortcut,
    // posts the model setup and loads the history.
    explicit AppModel(AppServices services);
    // Writes back the clipboard a paste has yet to restore, ends a muting still
    // in force (waiting for it) and releases the hot keys.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Published state.
    bool isRecording() const;
    bool isTranscribing() const;
    const std::string& transcript() const;
    const std::string& status() const;
    // The whole technical text of the failure the status tells in short
    // ("Error: Cannot reach the model hub at …"), for a tooltip; empty when
    // the status says all. Changes with the status.
    const std::string& statusDetail() const;
    bool canRetry() const;
    float audioLevel() const;
    PermissionStatus micPermission() const;
    bool accessibilityPermission() const;
    const std::optional<std::string>& currentModelName() const;
    const std::optional<std::string>& modelUpdateAvailable() const;
    bool isUpdatingModel() const;
    const std::vector<TranscriptionRecord>& transcriptionHistory() const;
    bool allPermissionsGranted() const;
    bool isEngineLoaded() const;
    // Whether the loaded model came from the model store because the hub
    // could not be reached (until an update loads another one).
    bool isModelFromCache() const;
    // Why settings changes are not being saved (or soon will not be), as the
    // settings store says it; none while they are.
    const std::optional<std::string>& settingsProblem() const;

    // Settings: each assignment stores the value and acts at once, also when
    // it is unchanged.
    bool clickToConfirmEnabled() const;
    void setClickToConfirmEnabled(bool enabled);
    bool showDockIcon() const;
    void setShowDockIcon(bool shown);
    bool playbackDuckingEnabled() const;
    void setPlaybackDuckingEnabled(bool enabled);
    bool silenceAutoConfirmEnabled() const;
    void setSilenceAutoConfirmEnabled(bool enabled);
    bool doubleTapEnabled() const;
    void setDoubleTapEnabled(bool enabled);
    DoubleTapModifier doubleTapModifier() const;
    void setDoubleTapModifier(DoubleTapModifier modifier);

    // The toggle shortcut and its change (false: refused, the old one stays).
    const Hotkey& toggleHotkey() const;
    bool setToggleHotkey(const Hotkey& hotkey);
    HotkeyManager& hotkeyManager();

    // The history window's edits: assign, then save.
    void setTranscriptionHistory(std::vector<TranscriptionRecord> history);
    void saveHistory();

    // Commands.
    void toggleRecording();
    void retryTranscription();
    void updateModel();
    void requestMicrophonePermission();
    void refreshPermissions();
    // Each answers whether something could be opened (false: this desktop
    // has nothing for it, and the caller should say what is needed).
    bool openAccessibilitySettings();
    bool openMicrophoneSettings();
    // Puts text on the clipboard (the notification's Copy action).
    void copyToClipboard(const std::string& text);

    // Empty when the user has no data folder at all (no home folder): models
    // then cannot be kept, and the model setup says so.
    std::filesystem::path modelStorageURL() const;
    void setIndicatorPanel(IndicatorPanel* panel);

    // Observation: the handler runs on the main queue after each assignment
    // of a published property, whether or not the value differs.
    using ObserverId = std::uint64_t;
    ObserverId addObserver(std::function<void(AppModelProperty)> handler);
    void removeObserver(ObserverId id);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace app
