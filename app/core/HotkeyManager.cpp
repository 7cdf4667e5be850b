/*
 * Keeps the global toggle shortcut registered with the desktop, sends hot-key presses to the
 * onToggle, onCancel and onConfirm callbacks, and detects a double tap of one modifier key from a
 * stream of modifier events. The stored shortcut is loaded from the settings in the constructor,
 * and setHotkey stores each accepted change. Suspensions are counted, so nested suspend and resume
 * calls take the toggle shortcut away and give it back only at the outermost level. Every callback
 * given to the desktop or the main queue holds a weak pointer to alive_, so a call that arrives
 * after destruction does nothing.
 */
#include "app/core/HotkeyManager.h"

#include <iostream>

#include "platform/desktop/KeyCodes.h"

namespace app {
namespace {

using platform::desktop::ModifierEvent;

// ruleFor matches a release by the flag alone, and a press by the flag and, when set, the key
// code.
struct ModifierRule {
    std::optional<std::uint32_t> keyCode;  // none: any key carrying the flag
    std::uint64_t flag;
};

ModifierRule ruleFor(DoubleTapModifier modifier) {
    using namespace platform::desktop;
    switch (modifier) {
        case DoubleTapModifier::fn: return {kKeyFunction, kFlagFunction};
        case DoubleTapModifier::control: return {kKeyControl, kFlagControl};
        case DoubleTapModifier::leftCommand: return {kKeyLeftCommand, kFlagCommand};
        case DoubleTapModifier::rightCommand: return {kKeyRightCommand, kFlagCommand};
        case DoubleTapModifier::eitherCommand: return {std::nullopt, kFlagCommand};
    }
    return {kKeyFunction, kFlagFunction};
}

}  // namespace

HotkeyManager::HotkeyManager(MainQueue& mainQueue, platform::desktop::SettingsStore& settings,
                             platform::desktop::GlobalHotKeys& hotKeys, platform::desktop::ModifierMonitor& modifiers)
    : mainQueue_(mainQueue), settings_(settings), hotKeys_(hotKeys), modifierMonitor_(modifiers) {
    // Settings text that cannot be read leaves the default shortcut in place.
    if (auto data = settings_.storedData("VelmorandToggleHotkey")) {
        std::string text(data->bytes.begin(), data->bytes.end());
        if (auto stored = Hotkey::fromJSON(text)) currentHotkey_ = *stored;
    }
    std::weak_ptr<bool> alive = alive_;
    // The handler is installed before the first registration, so no press is lost while nothing is
    // listening.
    hotKeys_.setHandler([this, alive](std::uint32_t id) {
        if (alive.lock()) handleHotKey(id);
    });
    registerToggleHotkey();
}

HotkeyManager::~HotkeyManager() {
    // alive_ is reset first, so a desktop or monitor callback that arrives while teardown runs
    // finds it expired and returns.
    alive_.reset();
    stopDoubleTapMonitoring();
    unregisterRecordingKeys();
    hotKeys_.unregisterHotKey(kToggleId);
    hotKeys_.setHandler(nullptr);
}

bool HotkeyManager::registerToggleHotkey() {
    toggleRegistered_ = hotKeys_.registerHotKey(kToggleId, currentHotkey_.keyCode, currentHotkey_.modifiers);
    return toggleRegistered_;
}

void HotkeyManager::handleHotKey(std::uint32_t id) {
    // Only the toggle shortcut is muted while suspended; Escape and Return still reach their
    // callbacks.
    if (id == kToggleId && hotKeysSuspended()) return;
    std::function<void()>* callback = nullptr;
    if (id == kToggleId) callback = &onToggle;
    else if (id == kEscapeId) callback = &onCancel;
    else if (id == kReturnId) callback = &onConfirm;
    if (callback && *callback) (*callback)();
}

bool HotkeyManager::setHotkey(const Hotkey& hotkey) {
    bool previousRegistered = toggleRegistered_;
    // The old shortcut is released before the new one is tried, since both use kToggleId and the
    // desktop may refuse a second registration of the same id.
    hotKeys_.unregisterHotKey(kToggleId);
    toggleRegistered_ = false;
    if (!hotKeys_.registerHotKey(kToggleId, hotkey.keyCode, hotkey.modifiers)) {
        // Refused: keep what worked before, registered and stored as it was.
        if (previousRegistered) registerToggleHotkey();
        return false;
    }
    toggleRegistered_ = true;
    if (hotKeysSuspended()) {
        // Registered only to learn whether the desktop accepts it; it is
        // taken again when the suspension ends.
        hotKeys_.unregisterHotKey(kToggleId);
        toggleRegistered_ = false;
    }
    // The shortcut is stored and announced even while suspended; resumeHotKeys registers it when
    // the suspension ends.
    currentHotkey_ = hotkey;
    std::string json = hotkey.toJSON();
    settings_.setValue("VelmorandToggleHotkey",
                       platform::desktop::SettingsData{std::vector<std::uint8_t>(json.begin(), json.end())});
    if (onHotkeyChanged) onHotkeyChanged();
    return true;
}

void HotkeyManager::suspendHotKeys() {
    // Only the first suspension does any work. It also forgets a pending first tap, so a tap
    // before the suspension never pairs with one after it.
    if (suspensions_++ > 0) return;
    hotKeys_.unregisterHotKey(kToggleId);
    toggleRegistered_ = false;
    lastModifierPressTime_.reset();
}

void HotkeyManager::resumeHotKeys() {
    // A resume with no suspension is ignored; e.g. two suspends followed by one resume leave the
    // shortcut away, and the second resume registers it again.
    if (suspensions_ == 0 || --suspensions_ > 0) return;
    registerToggleHotkey();
}

void HotkeyManager::registerRecordingKeys() {
    // Answers are not examined: a refused Escape or Return only means the key
    // keeps reaching the focused application.
    hotKeys_.registerHotKey(kEscapeId, platform::desktop::kKeyEscape, 0);
    hotKeys_.registerHotKey(kReturnId, platform::desktop::kKeyReturn, 0);
    // Set regardless of the desktop's answers, so that unregisterRecordingKeys always releases
    // both ids.
    recordingKeysRegistered_ = true;
}

void HotkeyManager::unregisterRecordingKeys() {
    if (!recordingKeysRegistered_) return;
    hotKeys_.unregisterHotKey(kEscapeId);
    hotKeys_.unregisterHotKey(kReturnId);
    recordingKeysRegistered_ = false;
}

void HotkeyManager::startDoubleTapMonitoring() {
    if (monitoring_) return;
    std::weak_ptr<bool> alive = alive_;
    // monitoring_ holds whether start succeeded; a failed start leaves it false, so a later call
    // tries again.
    monitoring_ = modifierMonitor_.start([this, alive](const ModifierEvent& event) {
        if (alive.lock()) handleModifierEvent(event);
    });
    if (!monitoring_)
        std::cerr << "[Velmorand] Failed to create double-tap monitor - check Accessibility permissions\n";
}

void HotkeyManager::stopDoubleTapMonitoring() {
    if (monitoring_) {
        modifierMonitor_.stop();
        monitoring_ = false;
    }
    // The tap state is cleared even when nothing was running, so a restarted monitor never pairs a
    // tap from before the stop.
    lastModifierPressTime_.reset();
    modifierIsDown_ = false;
    pressInterrupted_ = false;
}

bool HotkeyManager::canDetect(DoubleTapModifier modifier) {
    if (modifier == DoubleTapModifier::eitherCommand) {
        // eitherCommand has no key code of its own, so it counts as detectable when either Command
        // key can be reported.
        return modifierMonitor_.canReport(platform::desktop::kKeyLeftCommand) ||
               modifierMonitor_.canReport(platform::desktop::kKeyRightCommand);
    }
    return modifierMonitor_.canReport(*ruleFor(modifier).keyCode);
}

std::optional<DoubleTapModifier> HotkeyManager::detectableModifier(DoubleTapModifier wanted) {
    if (canDetect(wanted)) return wanted;
    // Falls back to the first detectable modifier in kAllDoubleTapModifiers order, or to none when
    // the desktop reports none of them.
    for (DoubleTapModifier modifier : kAllDoubleTapModifiers) {
        if (canDetect(modifier)) return modifier;
    }
    return std::nullopt;
}

void HotkeyManager::handleModifierEvent(const ModifierEvent& event) {
    if (!currentDoubleTapModifier || hotKeysSuspended()) return;
    if (event.otherInput) {
        // A chord while the modifier is held; typing between two taps.
        pressInterrupted_ = true;
        lastModifierPressTime_.reset();
        return;
    }
    // A chosen modifier the desktop never reports would leave the double tap
    // on but dead; it listens to one that can fire instead.
    const std::optional<DoubleTapModifier> modifier = detectableModifier(*currentDoubleTapModifier);
    if (!modifier) return;
    // The state below tracks one press of the chosen modifier: a clean press followed by its
    // release counts as one tap.
    ModifierRule rule = ruleFor(*modifier);
    bool flagSet = (event.flags & rule.flag) != 0;
    bool keyMatches = !rule.keyCode || *rule.keyCode == event.keyCode;
    if (!flagSet) {
        bool wasDown = modifierIsDown_;
        modifierIsDown_ = false;
        // A press cut short by another key or modifier counts as no tap, but leaves any earlier
        // tap still pending.
        if (wasDown && !pressInterrupted_) countTap(pressTime_);
        else if (!wasDown) lastModifierPressTime_.reset();  // another modifier between taps
        return;
    }
    if (modifierIsDown_ || !keyMatches) {
        // Another modifier changed while ours is held, or a key carrying the
        // same flag that is not the chosen one: neither is a tap.
        pressInterrupted_ = true;
        lastModifierPressTime_.reset();
        return;
    }
    modifierIsDown_ = true;
    // Pressed while another modifier is held: the start of a chord.
    pressInterrupted_ = (event.flags & ~rule.flag) != 0;
    // The press time, not the release time, is what countTap compares against the pending tap.
    pressTime_ = mainQueue_.now();
}

void HotkeyManager::countTap(MainQueue::Clock::time_point pressTime) {
    std::weak_ptr<bool> alive = alive_;
    // Callbacks are posted to the main queue and not called from the event. The member pointer is
    // read when the task runs, so the task uses whatever callback is set at that time.
    auto schedule = [&](std::function<void()> HotkeyManager::*callback) {
        mainQueue_.post([this, alive, callback] {
            if (alive.lock() && this->*callback) (this->*callback)();
        });
    };
    // While recording, a single tap confirms and clears any pending tap.
    if (isRecordingProvider && isRecordingProvider()) {
        lastModifierPressTime_.reset();
        schedule(&HotkeyManager::onConfirm);
        return;
    }
    // Two taps whose presses are less than kDoubleTapThreshold seconds apart toggle. The pair is
    // then consumed, so a third quick tap begins a new pair; a slower second tap becomes the new
    // first tap.
    if (lastModifierPressTime_ &&
        pressTime - *lastModifierPressTime_ < std::chrono::duration<double>(kDoubleTapThreshold)) {
        lastModifierPressTime_.reset();
        schedule(&HotkeyManager::onToggle);
    } else {
        lastModifierPressTime_ = pressTime;
    }
}

}  // namespace app
