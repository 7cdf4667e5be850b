#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Fakes.h"
#include "app/core/HotkeyManager.h"
#include "app/core/ShortcutRecorder.h"
#include "platform/desktop/KeyCodes.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

TEST(Hotkey, DisplayStrings) {
    struct Case {
        Hotkey key;
        const char* text;
    };
    // Named as Linux desktops name them; the stored values are unchanged.
    const Case cases[] = {
        {{2, 768}, "Shift+Super+D"},
        {{40, 0x1000 | 0x800}, "Ctrl+Alt+K"},
        {{96, 0x1000 | 0x800 | 0x200 | 0x100}, "Ctrl+Alt+Shift+Super+F5"},
        {{10, 0x100}, "Super+?"},
        {{49, 0x1000 | 0x800}, "Ctrl+Alt+Space"},
        {{29, 0x100}, "Super+0"},
        {{36, 0x200}, "Shift+Return"},
        {{53, 0x1000}, "Ctrl+Escape"},
        {{51, 0x800}, "Alt+Backspace"},
        {{48, 0x1000}, "Ctrl+Tab"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.key.displayString(), c.text);
}

TEST(Hotkey, JsonRoundTripAndBadValues) {
    EXPECT_EQ(Hotkey::fromJSON((Hotkey{40, 4096}).toJSON()), (Hotkey{40, 4096}));
    EXPECT_EQ((Hotkey{2, 768}).toJSON(), R"({"keyCode":2,"modifiers":768})");
    for (auto* bad : {"", "[]", R"({"keyCode":2})", R"({"keyCode":-1,"modifiers":0})",
                      R"({"keyCode":"2","modifiers":0})", R"({"keyCode":4294967296,"modifiers":0})"})
        EXPECT_FALSE(Hotkey::fromJSON(bad)) << bad;
}

TEST(Hotkey, AnUndecodableStoredShortcutUsesTheDefaultAndStaysStored) {
    Harness h;
    SettingsData garbage{{'{', 'x'}};
    h.settings.values[kToggleHotkeyKey] = garbage;
    auto& m = h.ready();
    EXPECT_EQ(m.toggleHotkey(), (Hotkey{2, 768}));
    EXPECT_EQ(h.settings.values[kToggleHotkeyKey], SettingsValue{garbage});
    EXPECT_EQ(h.hotKeys.registered[HotkeyManager::kToggleId], (std::pair<std::uint32_t, std::uint32_t>{2, 768}));
}

TEST(Hotkey, ChangingTheShortcutMovesTheRegistrationAndARefusalKeepsTheOld) {
    int changes = 0;  // outlives the model, whose shutdown still tells the observer
    Harness h;
    auto& m = h.ready();
    m.addObserver([&](AppModelProperty p) { changes += p == AppModelProperty::toggleHotkey; });

    ASSERT_TRUE(m.setToggleHotkey({40, 0x1100}));
    EXPECT_EQ(changes, 1);
    h.hotKeys.press(2, 768);
    h.settle();
    EXPECT_FALSE(m.isRecording()) << "the old combination is inert";
    h.hotKeys.press(40, 0x1100);
    h.settle();
    EXPECT_TRUE(m.isRecording());
    auto stored = std::get<SettingsData>(h.settings.values[kToggleHotkeyKey]).bytes;
    EXPECT_EQ(std::string(stored.begin(), stored.end()), R"({"keyCode":40,"modifiers":4352})");

    h.hotKeys.refused.insert({3, 0x100});
    EXPECT_FALSE(m.setToggleHotkey({3, 0x100}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m.toggleHotkey(), (Hotkey{40, 0x1100}));
    EXPECT_EQ(h.hotKeys.registered[HotkeyManager::kToggleId], (std::pair<std::uint32_t, std::uint32_t>{40, 0x1100}));
    stored = std::get<SettingsData>(h.settings.values[kToggleHotkeyKey]).bytes;
    EXPECT_EQ(std::string(stored.begin(), stored.end()), R"({"keyCode":40,"modifiers":4352})");
}

// The double tap, driven through the monitor with exact virtual times.
class DoubleTap : public ::testing::Test {
protected:
    void SetUp() override {
        h.settings.values[kDoubleTapEnabledKey] = true;
        h.settings.values[kDoubleTapModifierKey] = std::string("Either Command");
        h.ready();
    }
    void down(std::uint32_t key, std::uint64_t flags) {
        h.modifiers.send(key, flags);
        h.settle();
    }
    void up(std::uint32_t key, std::uint64_t flagsLeft = 0) {
        h.modifiers.send(key, flagsLeft);
        h.settle();
    }
    void tap(std::uint32_t key = kKeyLeftCommand) {
        down(key, kFlagCommand);
        up(key);
    }
    Harness h;
};

TEST_F(DoubleTap, TheWindowIsPointFourSecondsBetweenKeyDowns) {
    tap();
    h.advance(390ms);
    tap();
    EXPECT_TRUE(h.model->isRecording()) << "0.39 s toggles";
    h.model->hotkeyManager().onCancel();  // cancel to start over
    h.settle();

    tap();
    h.advance(410ms);
    tap();
    EXPECT_FALSE(h.model->isRecording()) << "0.41 s does not";
    h.advance(100ms);
    tap();
    EXPECT_TRUE(h.model->isRecording()) << "the late press became the new first press";
}

TEST_F(DoubleTap, OnlyTheChosenKeyTapsAndBothCommandsTogetherAreAChord) {
    h.model->setDoubleTapModifier(DoubleTapModifier::rightCommand);
    tap(kKeyLeftCommand);
    tap(kKeyLeftCommand);
    EXPECT_FALSE(h.model->isRecording()) << "left Command is not right Command";

    // Right down, left down, right up (left still held), right down again:
    // the two Command keys together make a chord, never a tap.
    down(kKeyRightCommand, kFlagCommand);
    down(kKeyLeftCommand, kFlagCommand);
    up(kKeyRightCommand, kFlagCommand);
    down(kKeyRightCommand, kFlagCommand);
    EXPECT_FALSE(h.model->isRecording());
    // Shift while holding changes nothing either.
    down(kKeyShift, kFlagCommand | kFlagShift);
    up(kKeyShift, kFlagCommand);
    EXPECT_FALSE(h.model->isRecording());
    up(kKeyRightCommand, 0);
    up(kKeyLeftCommand, 0);
    h.advance(1s);

    tap(kKeyRightCommand);
    tap(kKeyRightCommand);
    EXPECT_TRUE(h.model->isRecording());
}

TEST_F(DoubleTap, ASinglePressWhileRecordingConfirmsAndATripleTapIsOneToggle) {
    tap();
    tap();
    ASSERT_TRUE(h.model->isRecording());
    tap();
    EXPECT_FALSE(h.model->isRecording()) << "one press confirms";

    h.advance(2s);
    h.model->hotkeyManager().stopDoubleTapMonitoring();
    h.model->hotkeyManager().startDoubleTapMonitoring();
    tap();
    h.model->setDoubleTapEnabled(false);
    h.model->setDoubleTapEnabled(true);
    tap();
    EXPECT_FALSE(h.model->isRecording()) << "turning it off and on forgets a pending first press";
}

// Input scripts against the Control double tap: only a press and release
// of Control with nothing in between is a tap, so everyday chords never
// toggle. Words: "tap" (Control down and up), "ctrl+"/"ctrl-", "rctrl+"/
// "rctrl-", "shift+"/"shift-", "key" (a key that is no modifier), "click",
// "wait<ms>". The monitor's flags are those held after each change.
TEST_F(DoubleTap, OnlyCleanTapsCountAndChordsNeverToggle) {
    struct Case {
        const char* script;
        bool toggles;
    };
    const Case cases[] = {
        {"tap tap", true},
        {"tap wait390 tap", true},
        {"tap wait410 tap", false},
        {"ctrl+ key ctrl- ctrl+ key ctrl-", false},  // Control+A, then Control+C
        {"tap ctrl+ key ctrl-", false},              // a tap, then Control+C
        {"ctrl+ key ctrl- tap", false},              // the chord is no first tap
        {"ctrl+ key ctrl- tap tap", true},
        {"tap key tap", false},                      // typing between the taps
        {"tap ctrl+ click ctrl-", false},            // Control+click
        {"ctrl+ shift+ shift- ctrl- tap", false},
        {"shift+ ctrl+ ctrl- shift- tap", false},    // Control pressed inside a Shift chord
        {"tap shift+ shift- tap", false},
        {"tap rctrl+ rctrl- tap", false},            // right Control is another key
        {"ctrl+ wait1000 ctrl- tap", false},         // the window runs from key-down to key-down
    };
    using namespace platform::desktop;
    for (const auto& c : cases) {
        Harness h;
        h.settings.values[kDoubleTapEnabledKey] = true;
        h.settings.values[kDoubleTapModifierKey] = std::string("Control");
        h.ready();
        h.advance(1s);
        std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> keys{
            {"ctrl", {kKeyControl, kFlagControl}}, {"rctrl", {kKeyRightControl, kFlagControl}},
            {"shift", {kKeyShift, kFlagShift}}};
        std::map<std::uint32_t, std::uint64_t> held;
        auto change = [&](const std::string& name, bool down) {
            auto [code, flag] = keys.at(name);
            if (down) held[code] = flag;
            else held.erase(code);
            std::uint64_t flags = 0;
            for (auto& [k, f] : held) flags |= f;
            h.modifiers.send(code, flags);
            h.settle();
        };
        std::istringstream words(c.script);
        for (std::string word; words >> word;) {
            std::uint64_t flags = 0;
            for (auto& [k, f] : held) flags |= f;
            if (word == "tap") {
                change("ctrl", true);
                change("ctrl", false);
            } else if (word == "key" || word == "click") {
                h.modifiers.sendOther(flags);
                h.settle();
            } else if (word.rfind("wait", 0) == 0) {
                h.advance(std::chrono::milliseconds(std::stoi(word.substr(4))));
            } else {
                change(word.substr(0, word.size() - 1), word.back() == '+');
            }
        }
        EXPECT_EQ(h.model->isRecording(), c.toggles) << c.script;
    }
}

TEST_F(DoubleTap, TheToggleWaitsForTheSecondReleaseAndAChordDoesNotConfirm) {
    using namespace platform::desktop;
    tap();
    down(kKeyLeftCommand, kFlagCommand);
    EXPECT_FALSE(h.model->isRecording()) << "the second key-down may still become a chord";
    up(kKeyLeftCommand);
    ASSERT_TRUE(h.model->isRecording());

    down(kKeyLeftCommand, kFlagCommand);
    h.modifiers.sendOther(kFlagCommand);  // Super+Z in the target, say
    up(kKeyLeftCommand);
    EXPECT_TRUE(h.model->isRecording()) << "a chord during the recording confirms nothing";
    tap();
    EXPECT_FALSE(h.model->isRecording()) << "a clean tap confirms";
}

TEST(DoubleTapModifiers, AModifierTheDesktopCannotReportNeverLeavesTheDoubleTapDead) {
    // On X11 there is no Function key: the default "Function" listens to the
    // first key that can fire, and the stored choice stays as it was.
    Harness h;
    h.modifiers.unreported = {kKeyFunction};
    h.settings.values[kDoubleTapEnabledKey] = true;
    auto& m = h.ready();
    auto& hotkeys = m.hotkeyManager();
    EXPECT_EQ(m.doubleTapModifier(), DoubleTapModifier::fn);
    EXPECT_FALSE(hotkeys.canDetect(DoubleTapModifier::fn));
    EXPECT_TRUE(hotkeys.canDetect(DoubleTapModifier::control));
    EXPECT_EQ(hotkeys.detectableModifier(DoubleTapModifier::fn), DoubleTapModifier::control);
    EXPECT_EQ(hotkeys.detectableModifier(DoubleTapModifier::rightCommand), DoubleTapModifier::rightCommand);
    for (int tap = 0; tap < 2; ++tap) {
        h.modifiers.send(kKeyControl, kFlagControl);
        h.modifiers.send(kKeyControl, 0);
    }
    h.settle();
    EXPECT_TRUE(m.isRecording());
    EXPECT_FALSE(h.settings.values.count(kDoubleTapModifierKey)) << "nothing is written over the stored choice";

    // Either Super fires when one of the two keys exists; nothing fires when
    // no modifier can be seen at all.
    h.modifiers.unreported = {kKeyFunction, kKeyLeftCommand};
    EXPECT_TRUE(hotkeys.canDetect(DoubleTapModifier::eitherCommand));
    h.modifiers.unreported = {kKeyFunction, kKeyControl, kKeyLeftCommand, kKeyRightCommand};
    EXPECT_FALSE(hotkeys.canDetect(DoubleTapModifier::eitherCommand));
    EXPECT_FALSE(hotkeys.detectableModifier(DoubleTapModifier::fn));
}

TEST(DoubleTapModifiers, DisplayNamesAreTheLinuxKeyNamesAndStoredValuesStay) {
    const std::pair<DoubleTapModifier, const char*> names[] = {
        {DoubleTapModifier::fn, "Fn"},
        {DoubleTapModifier::control, "Left Ctrl"},
        {DoubleTapModifier::leftCommand, "Left Super"},
        {DoubleTapModifier::rightCommand, "Right Super"},
        {DoubleTapModifier::eitherCommand, "Either Super"},
    };
    for (const auto& [modifier, name] : names) {
        EXPECT_EQ(displayName(modifier), name);
        EXPECT_EQ(doubleTapModifierFromRawValue(rawValue(modifier)), modifier);
    }
    EXPECT_EQ(rawValue(DoubleTapModifier::leftCommand), "Left Command");
}

TEST(Hotkey, SuspendedHotKeysLetTheRecorderHaveTheShortcut) {
    Harness h;
    h.settings.values[kDoubleTapEnabledKey] = true;
    h.settings.values[kDoubleTapModifierKey] = std::string("Control");
    auto& m = h.ready();
    auto& hotkeys = m.hotkeyManager();
    hotkeys.suspendHotKeys();
    hotkeys.suspendHotKeys();  // a second recorder panel
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kToggleId)) << "the key reaches the recorder";
    h.hotKeys.handler(HotkeyManager::kToggleId);  // a press already on its way
    for (int tap = 0; tap < 2; ++tap) {
        h.modifiers.send(kKeyControl, kFlagControl);
        h.modifiers.send(kKeyControl, 0);
    }
    h.settle();
    EXPECT_FALSE(m.isRecording());

    // Saving while suspended checks the new shortcut with the desktop and
    // keeps it released until the last suspension ends.
    ASSERT_TRUE(m.setToggleHotkey({40, 0x1100}));
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kToggleId));
    h.hotKeys.refused.insert({3, 0x100});
    EXPECT_FALSE(m.setToggleHotkey({3, 0x100}));
    hotkeys.resumeHotKeys();
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kToggleId));
    hotkeys.resumeHotKeys();
    hotkeys.resumeHotKeys();  // one too many does nothing
    EXPECT_EQ(h.hotKeys.registered[HotkeyManager::kToggleId], (std::pair<std::uint32_t, std::uint32_t>{40, 0x1100}));
    h.hotKeys.press(40, 0x1100);
    h.settle();
    EXPECT_TRUE(m.isRecording());
}

TEST(ShortcutRecorder, AcceptsShortcutsWithAModifierAndRefusesReservedOnes) {
    ShortcutRecorder r;
    EXPECT_EQ(r.captureText(), "Waiting for keys…");
    r.keyDown(2, 0);
    EXPECT_EQ(r.errorMessage(), ShortcutRecorder::kNoModifierMessage);
    EXPECT_FALSE(r.canSave());
    r.keyDown(8, kFlagCommand);
    EXPECT_EQ(r.errorMessage(), ShortcutRecorder::kReservedMessage);
    r.keyDown(8, kFlagCommand | kFlagShift);
    EXPECT_FALSE(r.errorMessage());
    EXPECT_EQ(r.captureText(), "Shift+Super+C");
    r.keyDown(49, kFlagControl | kFlagOption);
    EXPECT_EQ(r.captureText(), "Ctrl+Alt+Space");
    r.keyDown(96, kFlagFunction);  // Function alone is no modifier
    EXPECT_EQ(r.errorMessage(), ShortcutRecorder::kNoModifierMessage);
    EXPECT_EQ(r.capturedHotkey(), (Hotkey{49, 0x1800})) << "a refusal keeps the accepted shortcut";
    r.keyDown(kKeyShift, kFlagShift);  // a modifier alone: nothing happens
    EXPECT_EQ(r.errorMessage(), ShortcutRecorder::kNoModifierMessage);
}

}  // namespace
}  // namespace app::testing
