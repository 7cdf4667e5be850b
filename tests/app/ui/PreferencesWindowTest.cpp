/*
 * Checks the preferences window against a FakeDesktop: each toggle, the double-tap key picker, the
 * launch-at-login error line, the shortcut recorder, when the window refreshes and how it lays out
 * under a large font. Each test builds a fresh FakeDesktop, creates a PreferencesWindow on its
 * model and login item, presents it and waits until it is visible before touching any widget.
 * Widgets are found by object name, so those names must stay in step with the window. Settings are
 * read back from the desktop's store after each change. Screenshots go to the shared folder.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FakeDesktop.h"
#include "ShellTestApplication.h"
#include "app/ui/ModelObserver.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/ShortcutRecorderPanel.h"
#include "app/core/HotkeyManager.h"
#include "platform/desktop/KeyCodes.h"

namespace velmorand::ui {
namespace {

using testing::FakeDesktop;
using testing::spinUntil;

class PreferencesWindowTest : public ::testing::Test {
protected:
    // The shared shell application must exist before any widget is built, so every test gets it
    // here first.
    void SetUp() override { testing::shellApplication(); }
    // Finds a checkbox by object name; the tests dereference the result directly, so a renamed
    // widget fails the test.
    static QCheckBox* toggle(QWidget& window, const char* name) { return window.findChild<QCheckBox*>(name); }
    static std::optional<platform::desktop::SettingsValue> stored(FakeDesktop& desktop, const char* key) {
        return desktop.settings().value(key);
    }
};

// The defaults come first, then each row in turn: its title label, and one click that flips both
// the box and the stored boolean.
TEST_F(PreferencesWindowTest, TogglesWriteTheirSettings) {
    FakeDesktop desktop;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.windowTitle(), "Velmorand Preferences");
    testing::saveScreenshot(window, "preferences-window");
    // A fresh installation: muting and silence confirmation on, the rest off.
    EXPECT_TRUE(toggle(window, "pauseOtherAudio")->isChecked());
    EXPECT_TRUE(toggle(window, "autoConfirmOnSilence")->isChecked());
    EXPECT_FALSE(toggle(window, "clickToConfirm")->isChecked());
    EXPECT_FALSE(toggle(window, "showDockIcon")->isChecked());

    // One row of the table: the checkbox's object name, the settings key it writes and the title
    // its label must show.
    struct Case {
        const char* toggle;
        const char* key;
        const char* title;
    };
    const Case cases[] = {
        {"clickToConfirm", app::kClickToConfirmKey, "Click to Confirm"},
        {"pauseOtherAudio", app::kPlaybackDuckingKey, "Pause Other Audio"},
        {"autoConfirmOnSilence", app::kAutoConfirmOnSilenceKey, "Auto-confirm on Silence"},
        {"showDockIcon", app::kShowDockIconKey, "Show in Task Bar"},
        {"doubleTap", app::kDoubleTapEnabledKey, "Double-tap to Dictate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle);
        QCheckBox* box = toggle(window, c.toggle);
        EXPECT_EQ(window.findChild<QLabel*>(QString(c.toggle) + "Title")->text(), c.title);
        // The state is read before clicking so the check holds for rows that start on and rows
        // that start off.
        const bool before = box->isChecked();
        box->click();
        // The value is read right after the click with no spin, so the write must happen
        // synchronously inside the click.
        const auto value = stored(desktop, c.key);
        ASSERT_TRUE(value);
        EXPECT_EQ(std::get<bool>(*value), !before);
        EXPECT_EQ(box->isChecked(), !before);
    }
    // showDockIcon went from off to on in the loop, so the last task-bar call must be a show.
    ASSERT_FALSE(desktop.taskBar.calls.empty());
    EXPECT_TRUE(desktop.taskBar.calls.back());  // "Show Dock Icon" shows the task-bar entry
}

TEST_F(PreferencesWindowTest, TheDoubleTapPickerOffersOnlyKeysTheDesktopReports) {
    FakeDesktop desktop;  // no Function key, as on X11
    // The engine must be loaded before the window is built, because the double tap fired later in
    // this test must be able to start a recording.
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    QWidget* row = window.findChild<QWidget*>("shortcutKeyRow");
    QComboBox* picker = window.findChild<QComboBox*>("shortcutKey");
    QLabel* note = window.findChild<QLabel*>("shortcutKeyNote");
    // The key row and the note stay hidden until the double tap is turned on.
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(note->isVisible());
    toggle(window, "doubleTap")->click();
    EXPECT_TRUE(spinUntil([&] { return row->isVisible(); }));
    // The stored default stays "Function"; the picker shows the key the
    // double tap listens to instead, and says why.
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->itemText(0), "Left Ctrl");
    EXPECT_EQ(picker->itemText(2), "Right Super");
    EXPECT_EQ(picker->currentText(), "Left Ctrl");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Fn cannot be seen on this desktop: Left Ctrl is used.");
    // The fallback is shown only; nothing is written, so the stored default is unchanged.
    EXPECT_FALSE(stored(desktop, app::kDoubleTapModifierKey));
    testing::saveScreenshot(window, "preferences-double-tap");
    // The double tap is on with a key that fires.
    ASSERT_TRUE(desktop.modifierMonitor.handler);
    for (int tap = 0; tap < 2; ++tap) {
        desktop.modifierMonitor.send(platform::desktop::kKeyControl, platform::desktop::kFlagControl);
        desktop.modifierMonitor.send(platform::desktop::kKeyControl, 0);
    }
    EXPECT_TRUE(spinUntil([&] { return desktop.model().isRecording(); }));
    desktop.model().toggleRecording();

    // setCurrentIndex alone does not emit activated, so the test emits it, as a user's choice
    // would.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    // The stored name and the shown text differ: "Right Command" is written while the picker reads
    // "Right Super".
    EXPECT_EQ(std::get<std::string>(*stored(desktop, app::kDoubleTapModifierKey)), "Right Command");
    // The chosen key is one the desktop reports, so the note explaining the fallback goes.
    EXPECT_TRUE(spinUntil([&] { return !note->isVisible(); }));
    EXPECT_EQ(picker->currentText(), "Right Super");
    EXPECT_TRUE(desktop.modifierMonitor.handler);
    // Turning the double tap off hides the row and removes the modifier monitor's handler.
    toggle(window, "doubleTap")->click();
    EXPECT_TRUE(spinUntil([&] { return !row->isVisible(); }));
    EXPECT_FALSE(desktop.modifierMonitor.handler);
}

TEST_F(PreferencesWindowTest, LaunchAtLoginShowsTheRealStateAfterARefusal) {
    FakeDesktop desktop;
    // The login item starts enabled, so the box must come up checked.
    desktop.loginItem.enabled = true;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    QCheckBox* box = toggle(window, "launchAtLogin");
    auto* error = window.findChild<QLabel*>("launchAtLoginError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(error->isVisible());
    // A change that succeeds flips the fake's state and the box, and shows no error.
    box->click();
    EXPECT_FALSE(desktop.loginItem.enabled);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(error->isVisible());
    // From here on the fake refuses, and its refusal text must reach both stderr and the window.
    desktop.loginItem.refusal = "Cannot write /home/ann/.config/autostart/velmorand.desktop: No space left on device";
    ::testing::internal::CaptureStderr();
    box->click();
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "Failed to enable launch at login: " + desktop.loginItem.refusal + "\n");
    // After a refusal the box shows the real state (still off), not the state the user asked for.
    EXPECT_FALSE(box->isChecked());
    // The window says it too, where the user looks.
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "Launch at login could not be turned on: " + desktop.loginItem.refusal);
    // The window grows to show it whole.
    EXPECT_TRUE(spinUntil([&] {
        const QRect shown(error->mapTo(&window, QPoint(0, 0)), error->size());
        return window.rect().contains(shown) && error->height() >= error->heightForWidth(error->width());
    }));
    testing::saveScreenshot(window, "preferences-launch-at-login-refused");
    // With the refusal cleared, the next click succeeds and must hide the earlier error.
    desktop.loginItem.refusal.clear();
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(error->isVisible()) << "a change that worked clears the error";
    // Changed outside: the window reads it again when shown, and an error
    // from before goes.
    desktop.loginItem.refusal = "autostart folder is read-only";
    // A refused turn-off reports with "turned off" wording, so the message follows the direction
    // of the change.
    box->click();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "Launch at login could not be turned off: autostart folder is read-only");
    // The state changes behind the window's back; closing and presenting again must reread it and
    // drop the stale error.
    desktop.loginItem.enabled = false;
    window.close();
    window.present();
    EXPECT_TRUE(spinUntil([&] { return !box->isChecked(); }));
    EXPECT_FALSE(error->isVisible());
}

TEST_F(PreferencesWindowTest, TheRecorderSavesSuperShiftCAndTheRowFollows) {
    FakeDesktop desktop;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    // The label shows the shortcut stored before any change.
    EXPECT_EQ(window.findChild<QLabel*>("shortcut")->text(), "Shift+Super+D");
    window.findChild<QPushButton*>("change")->click();
    // While the recorder is open the shortcut reaches it, not the dictation.
    EXPECT_FALSE(desktop.hotKeys.isRegistered(app::HotkeyManager::kToggleId));
    QPointer<ShortcutRecorderPanel> panel = window.recorderPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "Change Shortcut");
    // Meta with Shift on the key event is shown as Shift+Super+C by the recorder.
    QTest::keyClick(panel.data(), Qt::Key_C, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(panel->recorder().captureText(), "Shift+Super+C");
    testing::saveScreenshot(*panel, "shortcut-recorder");
    panel->findChild<QPushButton*>("save")->click();
    EXPECT_TRUE(spinUntil([&] { return panel.isNull(); }));  // closed and gone
    const auto value = stored(desktop, app::kToggleHotkeyKey);
    ASSERT_TRUE(value);
    const auto& bytes = std::get<platform::desktop::SettingsData>(*value).bytes;
    // The recorded shortcut is saved as JSON bytes holding a key code and a modifier mask.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"keyCode":8,"modifiers":768})");
    EXPECT_TRUE(spinUntil([&] { return window.findChild<QLabel*>("shortcut")->text() == "Shift+Super+C"; }));
    // The same key code and mask pair is registered for the toggle, so the new shortcut works at
    // once.
    EXPECT_EQ(desktop.hotKeys.registered[app::HotkeyManager::kToggleId], (std::pair<std::uint32_t, std::uint32_t>{8, 768}));
}

TEST_F(PreferencesWindowTest, TheShortcutRecorderSuspendsTheHotKeysUntilItCloses) {
    FakeDesktop desktop;
    app::AppModel& model = desktop.model();
    ASSERT_TRUE(spinUntil([&] { return model.isEngineLoaded(); }));
    // Double tap is enabled on Control before the window exists, so both triggers are live when
    // the recorder opens.
    model.setDoubleTapEnabled(true);
    model.setDoubleTapModifier(app::DoubleTapModifier::control);
    PreferencesWindow window(model, desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    window.findChild<QPushButton*>("change")->click();
    QPointer<ShortcutRecorderPanel> panel = window.recorderPanel();
    ASSERT_TRUE(panel);
    // The current shortcut and a double tap, pressed while recording a new
    // shortcut: no dictation starts.
    desktop.hotKeys.press(2, 768);
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(model.isRecording()) << "the shortcut";
    for (int tap = 0; tap < 2; ++tap) {
        desktop.modifierMonitor.send(platform::desktop::kKeyControl, platform::desktop::kFlagControl);
        desktop.modifierMonitor.send(platform::desktop::kKeyControl, 0);
    }
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(model.isRecording()) << "the double tap";
    // Capturing the same combination as the current one must still be possible while recording.
    QTest::keyClick(panel.data(), Qt::Key_D, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(panel->recorder().captureText(), "Shift+Super+D");

    // Cancel keeps the old shortcut registered. The press afterwards starting a recording proves
    // the hot keys were resumed when the panel closed.
    panel->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(spinUntil([&] { return panel.isNull(); }));
    EXPECT_EQ(desktop.hotKeys.registered[app::HotkeyManager::kToggleId], (std::pair<std::uint32_t, std::uint32_t>{2, 768}));
    desktop.hotKeys.press(2, 768);
    EXPECT_TRUE(spinUntil([&] { return model.isRecording(); }));
}

TEST_F(PreferencesWindowTest, ItRefreshesOnlyForItsOwnSettingsAndOnlyWhileShown) {
    FakeDesktop desktop;
    app::AppModel& model = desktop.model();
    PreferencesWindow window(model, desktop.loginItem);
    ASSERT_TRUE(spinUntil([&] { return model.isEngineLoaded(); }));
    // The baseline is taken after the engine loads, so the start-up announcements are not counted.
    const int atStart = window.settingsRefreshes();
    // Hidden: neither a setting nor the permission poll's announcements
    // refresh it, and the autostart entry is not read.
    model.setClickToConfirmEnabled(true);
    desktop.refreshPermissions();
    spinUntil([] { return false; }, 20);
    EXPECT_EQ(window.settingsRefreshes(), atStart);
    EXPECT_EQ(desktop.loginItem.reads, 0);

    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(toggle(window, "clickToConfirm")->isChecked()) << "what changed while hidden shows";
    // Presenting reads the autostart entry exactly once and shows what changed while hidden.
    EXPECT_EQ(desktop.loginItem.reads, 1);
    const int shown = window.settingsRefreshes();
    // A recording announces its level 20 times a second: none of it is shown here.
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return model.isRecording() && desktop.capture.running(); }));
    int levels = 0;
    // Counts audio-level announcements, so the check below only runs after several of them have
    // passed the window.
    ModelObserver counter(model, [&](app::AppModelProperty p) { levels += p == app::AppModelProperty::audioLevel; });
    // Ten buffers of 1600 samples at 0.3 give the recording audio to announce levels for.
    for (int i = 0; i < 10; ++i) desktop.capture.feed(std::vector<float>(1600, 0.3f));
    ASSERT_TRUE(spinUntil([&] { return levels >= 3; }));
    desktop.refreshPermissions();
    model.toggleRecording();
    // Waits for transcription to end too, so every announcement of the recording's end has been
    // delivered before counting.
    ASSERT_TRUE(spinUntil([&] { return !model.isTranscribing() && !model.isRecording(); }));
    EXPECT_EQ(window.settingsRefreshes(), shown);
    EXPECT_EQ(desktop.loginItem.reads, 1);
    // Its own settings still show at once.
    model.setPlaybackDuckingEnabled(false);
    EXPECT_TRUE(spinUntil([&] { return !toggle(window, "pauseOtherAudio")->isChecked(); }));
}

TEST_F(PreferencesWindowTest, ALargerDesktopFontGrowsTheWindowInsteadOfCuttingRows) {
    FakeDesktop desktop;
    // Double tap is turned on so its key row is laid out as well.
    desktop.model().setDoubleTapEnabled(true);
    const QFont usual = QApplication::font();
    QFont large = usual;
    // The application font is 1.8 times the usual size for the window built in the block below.
    large.setPointSizeF(usual.pointSizeF() * 1.8);
    QApplication::setFont(large);
    {
        PreferencesWindow window(desktop.model(), desktop.loginItem);
        window.present();
        ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
        // The predicate never holds, so this only lets the layout and any resize settle.
        spinUntil([] { return false; }, 50);
        EXPECT_GE(window.width(), 400);
        for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            const QRect inWindow(box->mapTo(&window, QPoint(0, 0)), box->size());
            EXPECT_TRUE(window.rect().contains(inWindow));
        }
        for (QLabel* label : window.findChildren<QLabel*>()) {
            // Hidden labels and empty ones take no room, so they are skipped.
            if (label->isHidden() || label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().toStdString());
            const QRect inWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
            EXPECT_TRUE(window.rect().contains(inWindow));
            // A label narrower than its size hint would cut or elide its text.
            EXPECT_GE(label->width(), label->sizeHint().width()) << "not cut";
        }
        testing::saveScreenshot(window, "preferences-window-large-font");
    }
    // The window is destroyed at the end of the block, before the usual font is restored for later
    // tests.
    QApplication::setFont(usual);
}

}  // namespace
}  // namespace velmorand::ui
