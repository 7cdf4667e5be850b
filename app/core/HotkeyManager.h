#pragma once

// The global shortcuts: the toggle shortcut at all times, Escape and Return
// while a recording runs, and the double tap of a chosen modifier.
//
// A tap is the chosen modifier pressed and released with no other key or
// button in between: Control+C is a chord, not a tap. Two taps whose
// key-downs lie less than 0.4 s apart toggle, at the second release; while
// a recording runs, one tap confirms. Any other input between two taps
// breaks the pair.

#include <functional>
#include <memory>
#include <optional>

#include "app/core/Hotkey.h"
#include "app/core/MainQueue.h"
#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/InputMonitors.h"
#include "platform/desktop/SettingsStore.h"

namespace app {

class HotkeyManager {
public:
    // Hot-key ids.
    static constexpr std::uint32_t kToggleId = 1;
    static constexpr std::uint32_t kEscapeId = 2;
    static constexpr std::uint32_t kReturnId = 3;
    static constexpr double kDoubleTapThreshold = 0.4;  // seconds

    // Reads the stored shortcut (the default when absent or undecodable,
    // without writing it back) and registers it.
    HotkeyManager(MainQueue& mainQueue, platform::desktop::SettingsStore& settings,
                  platform::desktop::GlobalHotKeys& hotKeys, platform::desktop::ModifierMonitor& modifiers);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    std::function<void()> onToggle;
    std::function<void()> onConfirm;
    std::function<void()> onCancel;
    std::function<bool()> isRecordingProvider;
    // Called on the main queue after the shortcut changed.
    std::function<void()> onHotkeyChanged;

    const Hotkey& currentHotkey() const { return currentHotkey_; }
    // Whether the current shortcut is registered (false after a refusal of
    // the stored one at start).
    bool isToggleRegistered() const { return toggleRegistered_; }

    // Replaces the toggle shortcut. When the system refuses the new one, the
    // old one is registered again and stays stored and current, and the
    // answer is false so the caller can say so.
    bool setHotkey(const Hotkey& hotkey);

    // While the user records a new shortcut, pressing the current one (or
    // tapping the double-tap modifier) must reach the recorder, not start a
    // dictation: the toggle shortcut is released and the double tap ignored
    // until every suspension has been resumed. Suspensions nest.
    void suspendHotKeys();
    void resumeHotKeys();
    bool hotKeysSuspended() const { return suspensions_ > 0; }

    // Escape and Return, registered for the length of a recording.
    void registerRecordingKeys();
    void unregisterRecordingKeys();
    bool recordingKeysRegistered() const { return recordingKeysRegistered_; }

    std::optional<DoubleTapModifier> currentDoubleTapModifier;
    // Whether the desktop reports presses of the modifier's key (X11 has no
    // Function key, so "Function" can never fire there).
    bool canDetect(DoubleTapModifier modifier);
    // The modifier a double tap chosen as `wanted` listens to: `wanted` when
    // it can be detected, else the first of kAllDoubleTapModifiers that can
    // (the stored choice is left as it is); none when no modifier can.
    std::optional<DoubleTapModifier> detectableModifier(DoubleTapModifier wanted);
    void startDoubleTapMonitoring();
    void stopDoubleTapMonitoring();
    bool isDoubleTapMonitoring() const { return monitoring_; }

    // The monitor's handler; public for the desktop layer's tests.
    void handleModifierEvent(const platform::desktop::ModifierEvent& event);

private:
    bool registerToggleHotkey();
    void handleHotKey(std::uint32_t id);

    MainQueue& mainQueue_;
    platform::desktop::SettingsStore& settings_;
    platform::desktop::GlobalHotKeys& hotKeys_;
    platform::desktop::ModifierMonitor& modifierMonitor_;
    Hotkey currentHotkey_{};
    bool toggleRegistered_ = false;
    int suspensions_ = 0;
    bool recordingKeysRegistered_ = false;
    bool monitoring_ = false;
    void countTap(MainQueue::Clock::time_point pressTime);

    // Key-down time of the last clean tap, while it may still open a pair.
    std::optional<MainQueue::Clock::time_point> lastModifierPressTime_;
    bool modifierIsDown_ = false;
    MainQueue::Clock::time_point pressTime_{};  // of the modifier held now
    bool pressInterrupted_ = false;             // another key or button came while it was held
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
