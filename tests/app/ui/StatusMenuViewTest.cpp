#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "FakeDesktop.h"
#include "ShellTestApplication.h"
#include "app/ui/StatusMenuView.h"
#include "app/ui/UpdaterManager.h"

namespace velmorand::ui {
namespace {

using testing::FakeDesktop;
using testing::spinUntil;

class StatusMenuViewTest : public ::testing::Test {
protected:
    void SetUp() override { testing::shellApplication(); }

    struct Menu {
        explicit Menu(FakeDesktop& desktop, StatusMenuView::Actions actions = {})
            : updater(nullptr, "0.1.0"), view(desktop.model(), updater, std::move(actions)) {}
        QString text(const char* name) const { return view.findChild<QLabel*>(name)->text(); }
        QPushButton* button(const char* name) const { return view.findChild<QPushButton*>(name); }
        QColor dot() const;
        bool shown(const char* name) const { return !view.findChild<QWidget*>(name)->isHidden(); }
        UpdaterManager updater;
        StatusMenuView view;
    };
};

QColor StatusMenuViewTest::Menu::dot() const {
    QWidget* dot = view.findChild<QWidget*>("statusDot");
    return dot->grab().toImage().pixelColor(4, 4);
}

TEST_F(StatusMenuViewTest, ReadyOnceTheEngineIsLoadedWithTheExactItemTexts) {
    FakeDesktop desktop;
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(menu.text("statusText"), "Ready");
    EXPECT_EQ(menu.dot(), QColor(0x34, 0xC7, 0x59));
    EXPECT_EQ(menu.text("dictationText"), "Start Dictation");
    EXPECT_EQ(menu.text("shortcutText"), "⇧⌘D");
    EXPECT_TRUE(menu.button("dictationButton")->isEnabled());
    EXPECT_EQ(menu.button("historyButton")->text(), QString::fromUtf8("History\u2026"));
    EXPECT_EQ(menu.button("preferencesButton")->text(), QString::fromUtf8("Preferences\u2026"));
    EXPECT_EQ(menu.button("checkForUpdatesButton")->text(), "Check for Updates...");
    EXPECT_EQ(menu.button("quitButton")->text(), "Quit Velmorand");
    EXPECT_FALSE(menu.shown("retryButton"));
    EXPECT_FALSE(menu.shown("updateModelButton"));
    EXPECT_FALSE(menu.shown("permissions"));
    // Without a feed checker no check can start: the item is greyed.
    EXPECT_FALSE(menu.button("checkForUpdatesButton")->isEnabled());
    menu.view.show();
    spinUntil([&] { return menu.view.isVisible(); });
    testing::saveScreenshot(menu.view, "status-menu-ready");
}

TEST_F(StatusMenuViewTest, WhileTheModelLoadsTheStatusTextShowsWithAnOrangeDot) {
    FakeDesktop desktop(false);
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText") == "Loading, might take a few minutes…"; }))
        << menu.text("statusText").toStdString();
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x95, 0x00));
    EXPECT_FALSE(menu.button("dictationButton")->isEnabled());
    desktop.releaseEngine();
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready"; }));
}

TEST_F(StatusMenuViewTest, MissingPermissionsShowTheirRowsAndDisableDictation) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.model().refreshPermissions();
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(menu.text("statusText"), "Permissions required");
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x95, 0x00));
    EXPECT_FALSE(menu.button("dictationButton")->isEnabled());
    ASSERT_TRUE(menu.shown("permissions"));
    QPushButton* microphone = menu.button("MicrophonePermission");
    QPushButton* accessibility = menu.button("AccessibilityPermission");
    EXPECT_FALSE(microphone->isEnabled());  // granted: check mark, disabled
    EXPECT_TRUE(microphone->findChild<QLabel*>("grant")->isHidden());
    EXPECT_TRUE(accessibility->isEnabled());
    EXPECT_FALSE(accessibility->findChild<QLabel*>("grant")->isHidden());
    menu.view.show();
    spinUntil([&] { return menu.view.isVisible(); });
    testing::saveScreenshot(menu.view, "status-menu-permissions");

    desktop.accessibility.trusted = true;
    desktop.model().refreshPermissions();
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready" && !menu.shown("permissions"); }));
}

TEST_F(StatusMenuViewTest, TheAccessibilityRowOpensSettingsFirstAndExplainsAfterwards) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.model().refreshPermissions();
    int helpShown = 0;
    bool openFromHelp = true;
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, {}, [&] {
                                                   ++helpShown;
                                                   return openFromHelp;
                                               },
                                               {}});
    spinUntil([] { return false; }, 50);
    QPushButton* row = menu.button("AccessibilityPermission");
    row->click();
    EXPECT_EQ(helpShown, 0);
    ASSERT_EQ(desktop.urlOpener.opened.size(), 1u);
    row->click();  // "Open Settings" in the help
    EXPECT_EQ(helpShown, 1);
    EXPECT_EQ(desktop.urlOpener.opened.size(), 2u);
    openFromHelp = false;  // "Cancel"
    row->click();
    EXPECT_EQ(helpShown, 2);
    EXPECT_EQ(desktop.urlOpener.opened.size(), 2u);
}

// Where the desktop has nothing to open (X11 has no accessibility settings,
// and a desktop may lack sound settings), "Grant" explains what is needed.
TEST_F(StatusMenuViewTest, GrantExplainsWhenThereIsNothingToOpen) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.microphone.authorization = platform::desktop::MicrophoneAuthorization::denied;
    desktop.urlOpener.answer = false;
    desktop.model().refreshPermissions();
    int helpShown = 0;
    std::vector<QString> told;
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, {}, [&] {
                                                   ++helpShown;
                                                   return true;  // "Check Again"
                                               },
                                               [&](const QString& text) { told.push_back(text); }});
    spinUntil([] { return false; }, 50);
    menu.button("AccessibilityPermission")->click();
    EXPECT_EQ(helpShown, 1) << "nothing opened: the help comes at once";
    desktop.accessibility.trusted = true;  // the X server now has XTest
    menu.button("AccessibilityPermission")->click();
    EXPECT_TRUE(desktop.model().accessibilityPermission()) << "Check Again checks";
    bool saysWhatIsNeeded = false;
    for (auto* label : menu.button("AccessibilityPermission")->findChildren<QLabel*>())
        saysWhatIsNeeded = saysWhatIsNeeded || label->text() == "Key Input (XTest)";
    EXPECT_TRUE(saysWhatIsNeeded);

    menu.button("MicrophonePermission")->click();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], StatusMenuView::kNoSoundSettingsMessage);
    EXPECT_EQ(desktop.urlOpener.opened.back(), app::kMicrophoneSettingsURL);
}

TEST_F(StatusMenuViewTest, RecordingSwitchesTheLineTheButtonAndTheDot) {
    FakeDesktop desktop;
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    int chosen = 0;
    QObject::connect(&menu.view, &StatusMenuView::itemChosen, [&] { ++chosen; });
    menu.button("dictationButton")->click();
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isRecording(); }));
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(menu.text("statusText"), "Listening");
    EXPECT_EQ(menu.text("dictationText"), "Stop Dictation");
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_TRUE(menu.button("dictationButton")->isEnabled());
    menu.button("dictationButton")->click();
    EXPECT_TRUE(spinUntil([&] { return !desktop.model().isRecording() && menu.text("statusText") == "Ready"; }));
    EXPECT_EQ(menu.text("dictationText"), "Start Dictation");
}

TEST_F(StatusMenuViewTest, AShortcutChangedElsewhereShowsAtOnce) {
    FakeDesktop desktop;
    Menu menu(desktop);
    ASSERT_TRUE(desktop.model().setToggleHotkey({8, 768}));
    EXPECT_TRUE(spinUntil([&] { return menu.text("shortcutText") == "⇧⌘C"; })) << menu.text("shortcutText").toStdString();
}

}  // namespace
}  // namespace velmorand::ui
