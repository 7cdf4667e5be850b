/*
 * Tests ShortcutRecorderPanel by sending it key clicks through QTest and reading the results from
 * the recorder's capture text and from child widgets found by object name ("error", "save",
 * "hint"). The fixture makes sure the shared QApplication exists before any widget is built. Panel
 * wraps the view with a save action that accepts by default, so tests that are not about saving
 * still reach the saved state. The cases cover refused presses, ignored keys, Tab, Return and
 * Escape, a refusal by the desktop, and the layout of the longest texts.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ShellTestApplication.h"
#include "app/ui/ShortcutRecorderPanel.h"

namespace velmorand::ui {
namespace {

class ShortcutRecorderPanelTest : public ::testing::Test {
protected:
    // Widgets cannot be built before a QApplication exists; shellApplication creates it only once,
    // so calling it before every test is cheap.
    void SetUp() override { testing::shellApplication(); }
};

struct Panel {
    explicit Panel(ShortcutRecorderPanel::SaveAction save = [](const app::Hotkey&) { return true; })
        : view(std::move(save)) {}
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view, key, modifiers); }
    QString error() const {
        auto* label = view.findChild<QLabel*>("error");
        // A hidden label counts as no error even if old text remains, so comparing with "" checks
        // that nothing is shown.
        return label->isHidden() ? QString() : label->text();
    }
    // The Save button's enabled state stands for whether an accepted shortcut has been recorded.
    bool canSave() const { return view.findChild<QPushButton*>("save")->isEnabled(); }
    ShortcutRecorderPanel view;
};

// Once Ctrl+Alt+Space is accepted, a later refused press shows its error but leaves that shortcut
// and Save in place.
TEST_F(ShortcutRecorderPanelTest, RefusedPressesKeepTheAcceptedShortcut) {
    Panel panel;
    EXPECT_EQ(panel.view.recorder().captureText(), "Waiting for keys…");
    EXPECT_FALSE(panel.canSave());
    panel.press(Qt::Key_D);
    EXPECT_EQ(panel.error(), "Shortcut must include a modifier key");
    EXPECT_FALSE(panel.canSave());
    panel.press(Qt::Key_C, Qt::MetaModifier);  // Super+C
    EXPECT_EQ(panel.error(), "This shortcut is reserved by the system");
    panel.press(Qt::Key_X, Qt::ControlModifier);  // Control is the copy-and-paste modifier here
    EXPECT_EQ(panel.error(), "This shortcut is reserved by the system");
    panel.press(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
    // An accepted press clears the error left by the refused one before it.
    EXPECT_EQ(panel.error(), "");
    EXPECT_EQ(panel.view.recorder().captureText(), "Ctrl+Alt+Space");
    EXPECT_TRUE(panel.canSave());
    panel.press(Qt::Key_V, Qt::MetaModifier);
    EXPECT_EQ(panel.error(), "This shortcut is reserved by the system");
    EXPECT_EQ(panel.view.recorder().captureText(), "Ctrl+Alt+Space");
    EXPECT_TRUE(panel.canSave());
}

TEST_F(ShortcutRecorderPanelTest, ModifiersAloneAndUnknownKeysDoNothing) {
    Panel panel;
    for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Meta, Qt::Key_Alt, Qt::Key_CapsLock}) {
        // Modifier and lock keys pressed alone, even with Shift held, must not start a capture.
        panel.press(key, Qt::ShiftModifier);
    }
    panel.press(Qt::Key_Left, Qt::MetaModifier);  // no stored key code
    EXPECT_EQ(panel.error(), "");
    EXPECT_EQ(panel.view.recorder().captureText(), "Waiting for keys…");
}

TEST_F(ShortcutRecorderPanelTest, TabReturnAndEscapeAreHandledByThePanel) {
    std::vector<app::Hotkey> saved;
    Panel panel([&](const app::Hotkey& hotkey) {
        saved.push_back(hotkey);
        return true;
    });
    panel.view.show();
    // Recording Ctrl+Tab shows that Tab with a modifier is taken as a shortcut rather than moving
    // the focus.
    panel.press(Qt::Key_Tab, Qt::ControlModifier);  // recorded, the focus stays
    EXPECT_EQ(panel.view.recorder().captureText(), "Ctrl+Tab");
    panel.press(Qt::Key_Return, Qt::MetaModifier);  // with a modifier: a shortcut
    EXPECT_EQ(panel.view.recorder().captureText(), "Super+Return");
    // Saves the last recorded shortcut, Super+Return, not Ctrl+Tab; the panel is shown so that
    // accepting sets its result.
    panel.press(Qt::Key_Return);  // alone: Save
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (app::Hotkey{36, 0x100}));
    EXPECT_EQ(panel.view.result(), QDialog::Accepted);

    Panel cancelled([&](const app::Hotkey& hotkey) {
        saved.push_back(hotkey);
        return true;
    });
    cancelled.view.show();
    cancelled.press(Qt::Key_K, Qt::MetaModifier);
    // Escape rejects the dialog without calling save, so saved still holds only the first panel's
    // shortcut.
    cancelled.press(Qt::Key_Escape);
    EXPECT_EQ(cancelled.view.result(), QDialog::Rejected);
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(ShortcutRecorderPanelTest, AShortcutTheDesktopRefusesIsShownAndThePanelStays) {
    // A save action that returns false stands for the desktop refusing the shortcut.
    Panel panel([](const app::Hotkey&) { return false; });
    panel.view.show();
    panel.press(Qt::Key_P, Qt::MetaModifier | Qt::ShiftModifier);
    panel.view.findChild<QPushButton*>("save")->click();
    EXPECT_EQ(panel.error(), ShortcutRecorderPanel::kRefusedByDesktopMessage);
    // Still visible means the refusal did not close the dialog.
    EXPECT_TRUE(panel.view.isVisible());
}

TEST_F(ShortcutRecorderPanelTest, TheLongestShortcutAndTheHintShowWhole) {
    Panel panel;
    panel.view.show();
    // Waits until the panel is shown so the label has its laid-out size before it is measured.
    ASSERT_TRUE(testing::spinUntil([&] { return panel.view.isVisible(); }));
    // All four modifiers with F12 give the longest capture text.
    panel.press(Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    EXPECT_EQ(panel.view.recorder().captureText(), "Ctrl+Alt+Shift+Super+F12");
    auto* hint = panel.view.findChild<QLabel*>("hint");
    EXPECT_EQ(hint->text(), "Use Ctrl, Alt, Shift or Super with a letter or number");
    // Wrapped inside the panel's width rather than cut at both ends.
    const QRect needed = hint->fontMetrics().boundingRect(QRect(0, 0, hint->width(), 1000),
                                                          Qt::TextWordWrap | Qt::AlignCenter, hint->text());
    // Measured in a rectangle as wide as the label and 1000 pixels tall; the wrapped, centered
    // hint must fit the label in both width and height.
    EXPECT_LE(needed.width(), hint->width());
    EXPECT_LE(needed.height(), hint->height());
    // Saved for a person to check the layout by eye.
    testing::saveScreenshot(panel.view, "shortcut-recorder-longest");
}

}  // namespace
}  // namespace velmorand::ui
