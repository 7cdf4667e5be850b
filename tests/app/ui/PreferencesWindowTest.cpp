#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FakeDesktop.h"
#include "ShellTestApplication.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/ShortcutRecorderPanel.h"

namespace velmorand::ui {
namespace {

using testing::FakeDesktop;
using testing::spinUntil;

class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override { testing::shellApplication(); }
    static QCheckBox* toggle(QWidget& window, const char* name) { return window.findChild<QCheckBox*>(name); }
    static std::optional<platform::desktop::SettingsValue> stored(FakeDesktop& desktop, const char* key) {
        return desktop.settings().value(key);
    }
};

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

    struct Case {
        const char* toggle;
        const char* key;
        const char* title;
    };
    const Case cases[] = {
        {"clickToConfirm", app::kClickToConfirmKey, "Click to Confirm"},
        {"pauseOtherAudio", app::kPlaybackDuckingKey, "Pause Other Audio"},
        {"autoConfirmOnSilence", app::kAutoConfirmOnSilenceKey, "Auto-confirm on Silence"},
        {"showDockIcon", app::kShowDockIconKey, "Show Dock Icon"},
        {"doubleTap", app::kDoubleTapEnabledKey, "Double-tap to Dictate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle);
        QCheckBox* box = toggle(window, c.toggle);
        EXPECT_EQ(window.findChild<QLabel*>(QString(c.toggle) + "Title")->text(), c.title);
        const bool before = box->isChecked();
        box->click();
        const auto value = stored(desktop, c.key);
        ASSERT_TRUE(value);
        EXPECT_EQ(std::get<bool>(*value), !before);
        EXPECT_EQ(box->isChecked(), !before);
    }
    ASSERT_FALSE(desktop.taskBar.calls.empty());
    EXPECT_TRUE(desktop.taskBar.calls.back());  // "Show Dock Icon" shows the task-bar entry
}

TEST_F(PreferencesWindowTest, TheDoubleTapPickerHidesWhenDoubleTapIsOff) {
    FakeDesktop desktop;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    QWidget* row = window.findChild<QWidget*>("shortcutKeyRow");
    QComboBox* picker = window.findChild<QComboBox*>("shortcutKey");
    EXPECT_FALSE(row->isVisible());
    toggle(window, "doubleTap")->click();
    EXPECT_TRUE(spinUntil([&] { return row->isVisible(); }));
    EXPECT_EQ(picker->currentText(), "Function");
    ASSERT_EQ(picker->count(), 5);
    EXPECT_EQ(picker->itemText(3), "Right Command");
    picker->setCurrentIndex(3);
    emit picker->activated(3);
    EXPECT_EQ(std::get<std::string>(*stored(desktop, app::kDoubleTapModifierKey)), "Right Command");
    EXPECT_TRUE(desktop.modifierMonitor.handler);
    toggle(window, "doubleTap")->click();
    EXPECT_TRUE(spinUntil([&] { return !row->isVisible(); }));
    EXPECT_FALSE(desktop.modifierMonitor.handler);
}

TEST_F(PreferencesWindowTest, LaunchAtLoginShowsTheRealStateAfterARefusal) {
    FakeDesktop desktop;
    desktop.loginItem.enabled = true;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    QCheckBox* box = toggle(window, "launchAtLogin");
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(desktop.loginItem.enabled);
    EXPECT_FALSE(box->isChecked());
    desktop.loginItem.refusal = "autostart folder is read-only";
    ::testing::internal::CaptureStderr();
    box->click();
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "Failed to enable launch at login: autostart folder is read-only\n");
    EXPECT_FALSE(box->isChecked());
    // Changed outside: the window reads it again when shown.
    desktop.loginItem.enabled = true;
    window.present();
    EXPECT_TRUE(spinUntil([&] { return box->isChecked(); }));
}

TEST_F(PreferencesWindowTest, TheRecorderSavesSuperShiftCAndTheRowFollows) {
    FakeDesktop desktop;
    PreferencesWindow window(desktop.model(), desktop.loginItem);
    window.present();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.findChild<QLabel*>("shortcut")->text(), "⇧⌘D");
    window.findChild<QPushButton*>("change")->click();
    QPointer<ShortcutRecorderPanel> panel = window.recorderPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "Change Shortcut");
    QTest::keyClick(panel.data(), Qt::Key_C, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(panel->recorder().captureText(), "⇧⌘C");
    testing::saveScreenshot(*panel, "shortcut-recorder");
    panel->findChild<QPushButton*>("save")->click();
    EXPECT_TRUE(spinUntil([&] { return panel.isNull(); }));  // closed and gone
    const auto value = stored(desktop, app::kToggleHotkeyKey);
    ASSERT_TRUE(value);
    const auto& bytes = std::get<platform::desktop::SettingsData>(*value).bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"keyCode":8,"modifiers":768})");
    EXPECT_TRUE(spinUntil([&] { return window.findChild<QLabel*>("shortcut")->text() == "⇧⌘C"; }));
}

}  // namespace
}  // namespace velmorand::ui
