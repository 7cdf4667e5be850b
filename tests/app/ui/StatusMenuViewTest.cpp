/*
 * Tests the tray status menu: each fixture test builds a FakeDesktop of scripted platform services
 * and an app model, wraps a StatusMenuView with its UpdaterManager in the Menu helper, then
 * changes the model or clicks items and polls with spinUntil until the view's labels, buttons and
 * dot colour follow. Widgets are found by object name, so each name used here must match the one
 * the view sets. Several tests save screenshots of the menu or its dialogs after the expectations
 * are met. The plain TESTs check UpdaterManager::statusOf and popupPosition directly, without
 * building any widget.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "FakeDesktop.h"
#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"
#include "ShellTestApplication.h"
#include "app/ui/StatusMenuView.h"
#include "app/ui/UpdaterManager.h"
#include "platform/base/ErrorDescription.h"
#include "tests/app/core/TransportFailures.h"

namespace velmorand::ui {
namespace {

using testing::FakeDesktop;
using testing::spinUntil;

class StatusMenuViewTest : public ::testing::Test {
protected:
    // Runs before every test body, so the application object exists before any FakeDesktop or
    // widget is constructed.
    void SetUp() override { testing::shellApplication(); }

    // Owns one view together with the updater it refers to; the view is given a reference to the
    // updater, so both live and die together inside each test.
    struct Menu {
        // A null checker leaves the updater without a feed, which the first test shows greys the
        // update item; a null memory gives the view no state shared with other views.
        explicit Menu(FakeDesktop& desktop, StatusMenuView::Actions actions = {}, StatusMenuMemory* memory = nullptr,
                      std::shared_ptr<const ReleaseFeedChecker> checker = nullptr)
            : updater(std::move(checker), "0.1.0"), view(desktop.model(), updater, std::move(actions), memory) {}
        // Looks the label up by object name among all descendants of the view, not only its direct
        // children.
        QString text(const char* name) const { return view.findChild<QLabel*>(name)->text(); }
        QPushButton* button(const char* name) const { return view.findChild<QPushButton*>(name); }
        QColor dot() const;
        // Uses isHidden rather than isVisible, because isVisible is false for every child while
        // the menu itself is not shown, and most tests never show it.
        bool shown(const char* name) const { return !view.findChild<QWidget*>(name)->isHidden(); }
        // Declared before view on purpose: members initialise in declaration order, and the view's
        // constructor receives this updater.
        UpdaterManager updater;
        StatusMenuView view;
    };
};

QColor StatusMenuViewTest::Menu::dot() const {
    QWidget* dot = view.findChild<QWidget*>("statusDot");
    // grab() renders the widget offscreen even when the menu is not shown; pixel (4, 4) lies
    // inside the round dot, away from its anti-aliased edge.
    return dot->grab().toImage().pixelColor(4, 4);
}

TEST_F(StatusMenuViewTest, ReadyOnceTheEngineIsLoadedWithTheExactItemTexts) {
    FakeDesktop desktop;
    Menu menu(desktop);
    // The engine loads asynchronously; the view only shows Ready after the model reports it
    // loaded.
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    // The predicate never holds, so this just runs the event loop for the whole timeout, letting
    // queued model updates reach the view before its texts are read.
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(menu.text("statusText"), "Ready");
    EXPECT_EQ(menu.dot(), QColor(0x34, 0xC7, 0x59));
    EXPECT_EQ(menu.text("dictationText"), "Start Dictation");
    EXPECT_EQ(menu.text("shortcutText"), "Shift+Super+D");
    EXPECT_TRUE(menu.button("dictationButton")->isEnabled());
    // History and Preferences end in the single ellipsis character, while the update item below is
    // expected with three ASCII dots.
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
    // One line, without the blank line a longer status left behind.
    auto* status = menu.view.findChild<QLabel*>("statusText");
    // Fewer than two line spacings means the status wraps to one line with no leftover blank line
    // below it.
    EXPECT_LT(status->height(), 2 * status->fontMetrics().lineSpacing());
}

TEST_F(StatusMenuViewTest, WhileTheModelLoadsTheStatusTextShowsWithAnOrangeDot) {
    // Passing false holds the engine in its loading state until releaseEngine is called, so the
    // loading text can be observed.
    FakeDesktop desktop(false);
    Menu menu(desktop);
    // The streamed text prints the status actually shown when the wait times out.
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText") == "Loading, might take a few minutes…"; }))
        << menu.text("statusText").toStdString();
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x95, 0x00));
    EXPECT_FALSE(menu.button("dictationButton")->isEnabled());
    // Releasing the engine finishes the load; the same view then moves to Ready without being
    // rebuilt.
    desktop.releaseEngine();
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready"; }));
}

TEST_F(StatusMenuViewTest, MissingPermissionsShowTheirRowsAndDisableDictation) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    // The fake's flag only reaches the model through refreshPermissions, which must happen before
    // the Menu is built for the first state to show missing permissions.
    desktop.refreshPermissions();
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(menu.text("statusText"), "Permissions required");
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x95, 0x00));
    EXPECT_FALSE(menu.button("dictationButton")->isEnabled());
    ASSERT_TRUE(menu.shown("permissions"));
    QPushButton* microphone = menu.button("MicrophonePermission");
    QPushButton* accessibility = menu.button("AccessibilityPermission");
    // The microphone starts granted in FakeDesktop, so its row is the disabled one here.
    EXPECT_FALSE(microphone->isEnabled());  // granted: check mark, disabled
    EXPECT_TRUE(microphone->findChild<QLabel*>("grant")->isHidden());
    EXPECT_TRUE(accessibility->isEnabled());
    EXPECT_FALSE(accessibility->findChild<QLabel*>("grant")->isHidden());
    menu.view.show();
    spinUntil([&] { return menu.view.isVisible(); });
    testing::saveScreenshot(menu.view, "status-menu-permissions");

    desktop.accessibility.trusted = true;
    // Granting and refreshing hides the whole permissions block and restores Ready in the same
    // view.
    desktop.refreshPermissions();
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready" && !menu.shown("permissions"); }));
}

// The colour a permission row's symbol shows, read from the row as drawn:
// above the middle of the round symbol, clear of the mark inside it.
QColor symbolColour(QPushButton* row) {
    // The first layout item of a row holds the symbol; sampling at its horizontal centre and a
    // quarter of its height down avoids the mark drawn in the middle, e.g. a symbol 16 high at top
    // 4 is read at y 8.
    const QRect symbol = row->layout()->itemAt(0)->geometry();
    return row->grab().toImage().pixelColor(symbol.center().x(), symbol.top() + symbol.height() / 4);
}

// A granted permission reads as granted: its row is disabled, and its check
// keeps its green (a greyed check read as unavailable); a missing one keeps
// its orange cross in an enabled row.
TEST_F(StatusMenuViewTest, AGrantedPermissionShowsAGreenCheckInItsDisabledRow) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.refreshPermissions();
    Menu menu(desktop);
    // Shown, so that the rows are laid out and the symbol geometry read from the layout is real.
    menu.view.show();
    ASSERT_TRUE(spinUntil([&] { return menu.view.isVisible(); }));
    spinUntil([] { return false; }, 50);
    QPushButton* microphone = menu.button("MicrophonePermission");
    QPushButton* accessibility = menu.button("AccessibilityPermission");
    // These ASSERTs establish which row is granted, so a wrong colour below cannot come from a
    // wrong row.
    ASSERT_FALSE(microphone->isEnabled());
    ASSERT_TRUE(accessibility->isEnabled());
    EXPECT_EQ(symbolColour(microphone), QColor(0x34, 0xC7, 0x59));
    EXPECT_EQ(symbolColour(accessibility), QColor(0xFF, 0x95, 0x00));
    testing::saveScreenshot(*menu.view.findChild<QWidget*>("permissions"), "status-menu-permission-rows");
}

TEST_F(StatusMenuViewTest, TheAccessibilityRowOpensSettingsFirstAndExplainsAfterwards) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.refreshPermissions();
    int helpShown = 0;
    bool openFromHelp = true;
    // The fourth action is the help callback; its return value tells the view whether to open the
    // settings after explaining.
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, {}, [&] {
                                                   ++helpShown;
                                                   return openFromHelp;
                                               },
                                               {}});
    spinUntil([] { return false; }, 50);
    QPushButton* row = menu.button("AccessibilityPermission");
    // The first click opens the accessibility settings directly, without help.
    row->click();
    EXPECT_EQ(helpShown, 0);
    ASSERT_EQ(desktop.urlOpener.opened.size(), 1u);
    // From the second click on, help comes first; returning true opens the settings again, so two
    // URLs are recorded.
    row->click();  // "Open Settings" in the help
    EXPECT_EQ(helpShown, 1);
    EXPECT_EQ(desktop.urlOpener.opened.size(), 2u);
    openFromHelp = false;  // "Cancel"
    // Returning false stands for Cancel: help is counted but nothing more is opened.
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
    // With answer false the fake URL opener reports failure, so every attempt to open settings
    // counts as nothing opened.
    desktop.urlOpener.answer = false;
    desktop.refreshPermissions();
    int helpShown = 0;
    std::vector<QString> told;
    // The fifth action receives message texts the view would otherwise show itself, and this test
    // collects them in told.
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, {}, [&] {
                                                   ++helpShown;
                                                   return true;  // "Check Again"
                                               },
                                               [&](const QString& text) { told.push_back(text); }});
    spinUntil([] { return false; }, 50);
    menu.button("AccessibilityPermission")->click();
    EXPECT_EQ(helpShown, 1) << "nothing opened: the help comes at once";
    // The flag is changed without refreshPermissions, so only a recheck triggered by the help's
    // Check Again can make the model see it.
    desktop.accessibility.trusted = true;  // the X server now has XTest
    menu.button("AccessibilityPermission")->click();
    desktop.drainMicrophoneQueue();
    // Reading the model proves the second click rechecked permissions rather than only redrawing.
    EXPECT_TRUE(desktop.model().accessibilityPermission()) << "Check Again checks";
    bool saysWhatIsNeeded = false;
    // Scans every label in the row, since the row's layout is not fixed by this test; one must
    // name the XTest requirement.
    for (auto* label : menu.button("AccessibilityPermission")->findChildren<QLabel*>())
        saysWhatIsNeeded = saysWhatIsNeeded || label->text() == "Key Input (XTest)";
    EXPECT_TRUE(saysWhatIsNeeded);

    menu.button("MicrophonePermission")->click();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], StatusMenuView::kNoSoundSettingsMessage);
    // The opener records an attempted URL even when it answers false, so the last entry shows the
    // view did try the sound settings before telling the user.
    EXPECT_EQ(desktop.urlOpener.opened.back(), app::kMicrophoneSettingsURL);
}

// Without a sound server no mixer helps: the help says how to start one.
TEST_F(StatusMenuViewTest, WithoutASoundServerTheMicrophoneHelpSaysHowToStartIt) {
    FakeDesktop desktop;
    std::vector<QString> told;
    // Only the message action is set; the view's own help dialogs are not used.
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, {}, {}, [&](const QString& text) { told.push_back(text); }});
    QPushButton* row = menu.button("MicrophonePermission");
    struct Case {
        platform::desktop::MicrophoneAuthorization authorization;
        bool mixerInstalled;
        QString help;             // empty: none shown
        std::size_t settingsOpened;  // the sound settings asked to open so far
    };
    using A = platform::desktop::MicrophoneAuthorization;
    // The desktop is not reset between cases, so settingsOpened counts cumulatively: no attempt
    // for either noSoundServer case, one when the mixer opens, and a second failed attempt that
    // also shows kNoSoundSettingsMessage.
    const Case cases[] = {
        {A::noSoundServer, true, StatusMenuView::kNoSoundServerMessage, 0},
        {A::noSoundServer, false, StatusMenuView::kNoSoundServerMessage, 0},
        {A::denied, true, {}, 1},
        {A::denied, false, StatusMenuView::kNoSoundSettingsMessage, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.authorization) << (c.mixerInstalled ? " with" : " without")
                                          << " sound settings");
        desktop.microphone.authorization = c.authorization;
        desktop.urlOpener.answer = c.mixerInstalled;
        // Each case refreshes permissions so the row reflects the new authorization before it is
        // clicked.
        desktop.refreshPermissions();
        told.clear();
        ASSERT_TRUE(row->isEnabled());
        row->click();
        // An empty help string in the table means the view must have sent no message at all for
        // that click.
        EXPECT_EQ(told, c.help.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.help});
        EXPECT_EQ(desktop.urlOpener.opened.size(), c.settingsOpened);
    }
    EXPECT_TRUE(StatusMenuView::kNoSoundServerMessage.contains("systemctl --user start pipewire-pulse"));
    EXPECT_TRUE(StatusMenuView::kNoSoundServerMessage.contains("systemctl --user start pulseaudio"));
}

// The help dialogs hold fixed content: the window manager offers no
// maximising, and without an icon no blank margin stands where one would be.
TEST_F(StatusMenuViewTest, TheHelpDialogsCannotBeMaximisedAndKeepNoIconMargin) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.microphone.authorization = platform::desktop::MicrophoneAuthorization::noSoundServer;
    desktop.urlOpener.answer = false;
    desktop.refreshPermissions();
    // With default Actions the view shows its own message boxes, which this test inspects.
    Menu menu(desktop);  // the real dialogs
    menu.view.show();
    // Both rows are set up to fall back to help: accessibility has nothing to open, and the
    // microphone has no sound server.
    for (const auto& [row, screenshot] : {std::pair{"AccessibilityPermission", "key-input-help"},
                                          std::pair{"MicrophonePermission", "no-sound-server-help"}}) {
        SCOPED_TRACE(row);
        bool seen = false;
        bool canMaximise = true;
        // Starting at -1 and -2 makes the final equality fail unless both positions were actually
        // measured.
        int textLeft = -1;
        int buttonsLeft = -2;
        QTimer timer;
        // Structured bindings are captured through an init-capture, because C++17 lambdas cannot
        // capture them by name.
        QObject::connect(&timer, &QTimer::timeout, [&, &screenshot = screenshot] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The dialog is skipped until the window manager lists allowed actions for it, since
            // maximisability can only be read from a managed window.
            if (!box || testing::allowedActions(*box).empty()) return;  // not managed yet
            seen = true;
            canMaximise = testing::maximisable(*box);
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty()) continue;
                const int left = label->mapTo(box, QPoint(0, 0)).x();
                // Keeps the smallest left edge over all visible, non-empty labels, relative to the
                // dialog.
                textLeft = textLeft < 0 ? left : std::min(textLeft, left);
            }
            if (auto* buttons = box->findChild<QDialogButtonBox*>()) buttonsLeft = buttons->mapTo(box, QPoint(0, 0)).x();
            testing::saveFramedScreenshot(*box, screenshot);
            // The timer is stopped before rejecting, so the next tick cannot inspect a closing or
            // later dialog.
            timer.stop();
            // Rejecting ends the modal loop, which lets the blocked click below return.
            box->reject();
        });
        // Started before the click because the click does not return while the dialog is open;
        // only the timer can act on it.
        timer.start(50);
        const testing::ModalDialogDeadline giveUp(20000);
        menu.button(row)->click();  // returns once the dialog is closed
        ASSERT_TRUE(seen);
        EXPECT_FALSE(canMaximise);
        EXPECT_EQ(textLeft, buttonsLeft) << "the text starts where the buttons do";
    }
}

TEST_F(StatusMenuViewTest, RecordingSwitchesTheLineTheButtonAndTheDot) {
    FakeDesktop desktop;
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    int chosen = 0;
    // itemChosen is expected once per activated item, and a test elsewhere shows the view being
    // rebuilt for each popup.
    QObject::connect(&menu.view, &StatusMenuView::itemChosen, [&] { ++chosen; });
    menu.button("dictationButton")->click();
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isRecording(); }));
    // Lets the view catch up with the recording state before its texts and dot are read.
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(menu.text("statusText"), "Listening");
    EXPECT_EQ(menu.text("dictationText"), "Stop Dictation");
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_TRUE(menu.button("dictationButton")->isEnabled());
    // The same button stops dictation; its text returns to Start Dictation and the status returns
    // to Ready.
    menu.button("dictationButton")->click();
    EXPECT_TRUE(spinUntil([&] { return !desktop.model().isRecording() && menu.text("statusText") == "Ready"; }));
    EXPECT_EQ(menu.text("dictationText"), "Start Dictation");
}

TEST_F(StatusMenuViewTest, AShortcutChangedElsewhereShowsAtOnce) {
    FakeDesktop desktop;
    Menu menu(desktop);
    // The hotkey is set on the model, not through the menu; the label follows without the view
    // being rebuilt.
    ASSERT_TRUE(desktop.model().setToggleHotkey({8, 768}));
    EXPECT_TRUE(spinUntil([&] { return menu.text("shortcutText") == "Shift+Super+C"; })) << menu.text("shortcutText").toStdString();
}

TEST_F(StatusMenuViewTest, TheAccessibilityRowRemembersItsFirstClickAcrossRebuilds) {
    // The tray popup builds a new view each time it opens; what the row
    // remembers lives in the application's StatusMenuMemory.
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    desktop.refreshPermissions();
    // Shared by both views below and outliving the first, as the application's memory does across
    // tray popups.
    StatusMenuMemory memory;
    int helpShown = 0;
    const StatusMenuView::Actions actions{{}, {}, {}, [&] {
                                              ++helpShown;
                                              return false;
                                          },
                                          {}};
    {
        // The block scope destroys this view before the second is built, so nothing but the memory
        // carries the first click over.
        Menu first(desktop, actions, &memory);
        first.button("AccessibilityPermission")->click();
    }
    EXPECT_EQ(desktop.urlOpener.opened.size(), 1u);
    EXPECT_EQ(helpShown, 0);
    Menu reopened(desktop, actions, &memory);
    reopened.button("AccessibilityPermission")->click();
    // One URL and no help after the first view; the reopened view explains instead, with no second
    // URL.
    EXPECT_EQ(helpShown, 1) << "the second click explains instead of opening the settings again";
    EXPECT_EQ(desktop.urlOpener.opened.size(), 1u);
}

TEST_F(StatusMenuViewTest, TheMicrophoneRowAsksFirstAndOpensTheSettingsOnceRefused) {
    FakeDesktop desktop;
    Menu menu(desktop);
    QPushButton* row = menu.button("MicrophonePermission");
    struct Case {
        platform::desktop::MicrophoneAuthorization authorization;
        int requests;          // the desktop asked for access
        size_t settingsOpened;  // the sound settings opened
    };
    using A = platform::desktop::MicrophoneAuthorization;
    // Counts are cumulative across cases: only notDetermined makes a request, so requests stays at
    // 1, while denied and unknown each open the settings once, giving 1 then 2.
    for (const Case& c : {Case{A::notDetermined, 1, 0}, Case{A::denied, 1, 1}, Case{A::unknown, 1, 2}}) {
        SCOPED_TRACE(int(c.authorization));
        desktop.microphone.authorization = c.authorization;
        desktop.refreshPermissions();
        // Waits for the refreshed state to reach the view before clicking, so the click acts on
        // the new authorization.
        ASSERT_TRUE(spinUntil([&] { return menu.shown("permissions") && row->isEnabled(); }));
        row->click();
        // Gives the click's asynchronous work time to reach the fake before the counters are read.
        spinUntil([] { return false; }, 20);
        EXPECT_EQ(desktop.microphone.requests, c.requests);
        EXPECT_EQ(desktop.urlOpener.opened.size(), c.settingsOpened);
        if (c.settingsOpened > 0) {
            EXPECT_EQ(desktop.urlOpener.opened.back(), app::kMicrophoneSettingsURL);
        }
    }
}

TEST_F(StatusMenuViewTest, RetryRunsTheLastRecordingAgain) {
    FakeDesktop desktop(false);
    // The scripted engine answers in order: the first transcription throws, so a retry becomes
    // possible, and the second returns text.
    desktop.engine.scripted.defaultAnswers = {"throw:the engine stumbled", "Hello again"};
    desktop.releaseEngine();
    Menu menu(desktop);
    app::AppModel& model = desktop.model();
    ASSERT_TRUE(spinUntil([&] { return model.isEngineLoaded(); }));
    EXPECT_FALSE(menu.shown("retryButton"));
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return model.isRecording() && desktop.capture.running(); }));
    // The recorder skips the first buffers of a recording.
    for (int buffer = 0; buffer < 10; ++buffer) desktop.capture.feed(std::vector<float>(1600, 0.25f));
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return model.canRetry(); }));
    // The retry item stays hidden until the model reports it can retry; the first wait is on the
    // model, the second on the view.
    ASSERT_TRUE(spinUntil([&] { return menu.shown("retryButton"); }));
    int chosen = 0;
    QObject::connect(&menu.view, &StatusMenuView::itemChosen, [&] { ++chosen; });
    menu.button("retryButton")->click();
    // The click emits itemChosen synchronously, before the retried transcription finishes.
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(spinUntil([&] { return model.transcript() == "Hello again"; }));
    EXPECT_TRUE(spinUntil([&] { return !menu.shown("retryButton"); }));
    ASSERT_EQ(desktop.engine.scripted.engines.size(), 1u);
    const auto& received = desktop.engine.scripted.engines[0]->received;
    ASSERT_EQ(received.size(), 2u);
    // Both transcriptions went to the single scripted engine, and the retry sent exactly the
    // samples of the failed attempt.
    EXPECT_EQ(received[1], received[0]) << "the retry transcribes the same recording";
}

TEST_F(StatusMenuViewTest, UpdateSpeechModelRunsTheUpdateAndAFailureShowsInTheStatus) {
    FakeDesktop desktop(false, [](platform::desktop::SettingsStore& settings) {
        // The stored model differs from the recommended one set next, which is what makes the
        // model offer an update.
        settings.setValue(app::kModelNameKey, std::string("openai_whisper-tiny.en"));
    });
    desktop.engine.scripted.recommended = "openai_whisper-base";
    desktop.releaseEngine();
    Menu menu(desktop);
    app::AppModel& model = desktop.model();
    ASSERT_TRUE(spinUntil([&] { return model.modelUpdateAvailable().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return menu.shown("updateModelButton"); }));
    QPushButton* update = menu.button("updateModelButton");
    EXPECT_TRUE(update->isEnabled());

    // The hub refuses the connection: the line says so instead of "Ready",
    // in one short sentence; the technical text is the tooltip.
    const app::testing::LoopbackPort closed(false);
    desktop.engine.scripted.downloadFailure = app::testing::refusedFailure(closed);
    update->click();
    // Waits on the model first, so the view is checked only after the update has ended in failure.
    ASSERT_TRUE(spinUntil([&] { return !model.isUpdatingModel() && model.status().starts_with("Update failed"); }));
    spinUntil([] { return false; }, 20);
    EXPECT_EQ(menu.text("statusText"),
              QString::fromStdString("Update failed: Cannot reach the model hub at " + closed.address() +
                                     ". Check the network, then try again."));
    auto* label = menu.view.findChild<QLabel*>("statusText");
    EXPECT_EQ(label->toolTip(),
              QString::fromStdString(platform::describeError(desktop.engine.scripted.downloadFailure)));
    EXPECT_TRUE(label->toolTip().startsWith("Download failed: Could not connect to the server."))
        << label->toolTip().toStdString();
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30)) << "a failure, not the green of Ready";
    EXPECT_TRUE(menu.button("dictationButton")->isEnabled()) << "the old model still dictates";
    EXPECT_TRUE(menu.shown("updateModelButton")) << "it may be tried again";
    menu.view.show();
    spinUntil([&] { return menu.view.isVisible(); });
    spinUntil([] { return false; }, 50);
    // Shorter than the technical text would be there (five lines and more).
    const int technicalHeight = label->fontMetrics()
                                    .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap,
                                                  "Update failed: " + label->toolTip())
                                    .height();
    EXPECT_LT(label->height(), technicalHeight);
    // At most four lines, even for this failure sentence with its address.
    EXPECT_LE(label->height(), 4 * label->fontMetrics().lineSpacing());
    testing::saveScreenshot(menu.view, "status-menu-update-failed");

    // Clearing the failure lets the same button, still shown, complete the update on the next
    // click.
    desktop.engine.scripted.downloadFailure = nullptr;
    update->click();
    EXPECT_TRUE(spinUntil([&] { return model.currentModelName() == "openai_whisper-base"; }));
    EXPECT_TRUE(spinUntil([&] { return !menu.shown("updateModelButton") && menu.text("statusText") == "Ready"; }));
}

// Settings changes that cannot be saved show on the status line in place
// of "Ready", as a failure, until a save goes through again.
TEST_F(StatusMenuViewTest, SettingsThatCannotBeSavedShowOnTheStatusLine) {
    FakeDesktop desktop;
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready"; }));
    // The real JSON store is needed to reach its file path.
    auto& store = dynamic_cast<app::JsonSettingsStore&>(desktop.settings());
    // Flushed before the file is removed, so no pending write recreates the file.
    store.flush();
    std::filesystem::remove(store.path());
    // A directory at the settings path makes every later save fail, because no file can replace a
    // folder.
    std::filesystem::create_directory(store.path());  // no file can replace a folder
    // Any setting change triggers a save; this one is chosen only to cause one.
    desktop.model().setClickToConfirmEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText").startsWith("Settings changes are not saved"); }))
        << menu.text("statusText").toStdString();
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30));

    // The directory is empty, so remove deletes it and the next change saves again.
    std::filesystem::remove(store.path());
    desktop.model().setClickToConfirmEnabled(false);
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready"; })) << menu.text("statusText").toStdString();
}

TEST_F(StatusMenuViewTest, NoUpdateIsOfferedThatTheHubCannotServe) {
    // As the run script sets it up: the stored model is the only one served.
    FakeDesktop desktop(false, [](platform::desktop::SettingsStore& settings) {
        settings.setValue(app::kModelNameKey, std::string("openai_whisper-tiny.en"));
    });
    // Marks the recommended model as not served by the hub, so the update check must answer no.
    desktop.engine.scripted.unavailable.insert("openai_whisper-base");
    desktop.releaseEngine();
    Menu menu(desktop);
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    // Waits until the model has actually asked the hub, so the missing update item reflects the
    // answer and not a check still pending.
    ASSERT_TRUE(spinUntil([&] { return !desktop.engine.scripted.availabilityQuestions.empty(); }));
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(menu.shown("updateModelButton"));
    EXPECT_EQ(menu.text("statusText"), "Ready");
}

TEST_F(StatusMenuViewTest, CheckForUpdatesIsEnabledWithAFeedAndStartsACheck) {
    FakeDesktop desktop;
    // Nothing listens on port 9 of the loopback: the check fails at once.
    Menu menu(desktop, {}, nullptr, std::make_shared<ReleaseFeedChecker>("http://127.0.0.1:9/releases.json"));
    std::vector<UpdateCheckOutcome> shown;
    // The presenter collects each outcome instead of showing it, and its first entry is compared
    // with the status line.
    menu.updater.setPresenter([&](const UpdateCheckOutcome& outcome) { shown.push_back(outcome); });
    QPushButton* check = menu.button("checkForUpdatesButton");
    EXPECT_TRUE(check->isEnabled());
    int chosen = 0;
    QObject::connect(&menu.view, &StatusMenuView::itemChosen, [&] { ++chosen; });
    ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
    menu.view.show();
    ASSERT_TRUE(spinUntil([&] { return menu.view.isVisible(); }));
    check->click();
    EXPECT_EQ(chosen, 1);
    // Read right after the click: the item is greyed and the line reads Checking for updates while
    // the check runs.
    EXPECT_FALSE(check->isEnabled()) << "greyed while the check runs";
    EXPECT_EQ(menu.text("statusText"), QString::fromUtf8("Checking for updates\u2026"));
    testing::saveScreenshot(menu.view, "status-menu-checking-for-updates");
    // A longer wait than elsewhere, since the check runs over the network stack.
    ASSERT_TRUE(spinUntil([&] { return !shown.empty(); }, 20000));
    EXPECT_FALSE(shown[0].result);
    EXPECT_TRUE(check->isEnabled());
    // The line says why, in the error colour, until the model has news; the
    // technical text is the tooltip.
    EXPECT_EQ(menu.text("statusText"), "Update check failed: " + QString::fromStdString(shown[0].error));
    EXPECT_EQ(menu.text("statusText"),
              "Update check failed: Cannot reach the update server at 127.0.0.1:9. Check the network, then try again.");
    EXPECT_EQ(menu.view.findChild<QLabel*>("statusText")->toolTip(), QString::fromStdString(shown[0].detail));
    EXPECT_TRUE(QString::fromStdString(shown[0].detail).startsWith("The release feed could not be read: "))
        << shown[0].detail;
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30));
    spinUntil([] { return false; }, 50);  // laid out again for the new line
    testing::saveScreenshot(menu.view, "status-menu-update-check-failed");
    // With nothing to retry the model still publishes a status of its own, which replaces the
    // update line and restores Ready and its green dot.
    desktop.model().retryTranscription();  // nothing to retry: a status of the model's own
    EXPECT_TRUE(spinUntil([&] { return menu.text("statusText") == "Ready"; })) << menu.text("statusText").toStdString();
    EXPECT_EQ(menu.dot(), QColor(0x34, 0xC7, 0x59));
}

// A model loaded from the cache because the hub could not be reached keeps
// its note after dictations, whatever they ended with.
TEST_F(StatusMenuViewTest, TheOfflineNoteStaysAfterDictations) {
    FakeDesktop desktop(false);
    // A download error with the hub marked unreachable makes the engine load its cached model,
    // which the model reports with the kReadyFromCache note.
    desktop.engine.scripted.downloadError = "Could not connect to the server.";
    desktop.engine.scripted.hubUnreachable = true;
    // An empty answer gives a No speech ending, the next one a transcript, so both endings are
    // covered.
    desktop.engine.scripted.defaultAnswers = {"", "Hello again"};  // no speech, then words
    desktop.releaseEngine();
    Menu menu(desktop);
    app::AppModel& model = desktop.model();
    const QString offline = QString::fromUtf8(app::kReadyFromCache);
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText") == offline; })) << menu.text("statusText").toStdString();
    // The labels only name each round for SCOPED_TRACE; the status line is expected to show the
    // offline note after each.
    for (const char* expected : {"No speech", "Hello again"}) {
        SCOPED_TRACE(expected);
        model.toggleRecording();
        ASSERT_TRUE(spinUntil([&] { return model.isRecording() && desktop.capture.running(); }));
        for (int buffer = 0; buffer < 10; ++buffer) desktop.capture.feed(std::vector<float>(1600, 0.25f));
        model.toggleRecording();
        // Waits until recording and transcription are over and neither transient status remains,
        // so the line read next is final.
        ASSERT_TRUE(spinUntil([&] {
            return !model.isRecording() && !model.isTranscribing() && model.status() != "Transcribing..." &&
                   model.status() != "Listening...";
        }));
        EXPECT_EQ(menu.text("statusText"), offline) << "the model said " << model.status();
    }
    // Confirms the note comes from a cached model, not from the wording alone.
    EXPECT_TRUE(model.isModelFromCache());
    menu.view.show();
    ASSERT_TRUE(spinUntil([&] { return menu.view.isVisible(); }));
    testing::saveScreenshot(menu.view, "status-menu-offline");
}

TEST(UpdateCheckStatusTest, TheLineNamesTheOutcome) {
    // The outcome is built from a result, an error and a detail; a result without a release reads
    // No update found.
    EXPECT_EQ(UpdaterManager::statusOf({UpdateCheckResult{"0.1.0", std::nullopt}, {}, {}}).text, "No update found");
    EXPECT_EQ(UpdaterManager::statusOf({UpdateCheckResult{"0.1.0", Release{"0.3.0", "", ""}}, {}, {}}).text,
              "Velmorand 0.3.0 is available");
    // A missing result marks a failure: the error goes into the line after the prefix and the
    // detail is kept apart.
    const UpdateCheckStatus failed = UpdaterManager::statusOf({std::nullopt, "No route.", "connect: no route"});
    EXPECT_EQ(failed.text, "Update check failed: No route.");
    EXPECT_EQ(failed.detail, "connect: no route");
    EXPECT_TRUE(failed.failed);
}

TEST_F(StatusMenuViewTest, QuitEndsTheMenuAndAsksTheApplicationToQuit) {
    FakeDesktop desktop;
    int quits = 0;
    // The third action is quit; the click must call it once and also emit itemChosen once.
    Menu menu(desktop, StatusMenuView::Actions{{}, {}, [&] { ++quits; }, {}, {}});
    int chosen = 0;
    QObject::connect(&menu.view, &StatusMenuView::itemChosen, [&] { ++chosen; });
    QPushButton* quit = menu.button("quitButton");
    EXPECT_TRUE(quit->isEnabled());
    quit->click();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(chosen, 1);
}

TEST_F(StatusMenuViewTest, ALongErrorIsWrappedWholeWithItsTechnicalTextInTheTooltip) {
    FakeDesktop desktop(false);
    // A hub error wrapping a URL error for an unresolvable host; the line is expected to give the
    // host and the HF_ENDPOINT hint, while the full text goes to the tooltip.
    desktop.engine.scripted.downloadFailure = std::make_exception_ptr(hub::HubClientError::downloadError(
        "A server with the specified hostname could not be found. (Could not resolve host: hub-mirror.invalid)",
        std::make_exception_ptr(hub::UrlError(hub::UrlError::Code::cannotFindHost,
                                              "Could not resolve host: hub-mirror.invalid",
                                              "https://hub-mirror.invalid/dorezirur/zaziziroda-coreml"))));
    desktop.releaseEngine();
    Menu menu(desktop);
    const QString expected = QStringLiteral(
        "Error: Cannot find the model hub at hub-mirror.invalid. Check the network and the hub's address "
        "(HF_ENDPOINT), then try again.");
    ASSERT_TRUE(spinUntil([&] { return menu.text("statusText") == expected; })) << menu.text("statusText").toStdString();
    EXPECT_EQ(menu.dot(), QColor(0xFF, 0x3B, 0x30)) << "a failure has the error colour";
    menu.view.show();
    ASSERT_TRUE(spinUntil([&] { return menu.view.isVisible(); }));
    spinUntil([] { return false; }, 50);
    auto* label = menu.view.findChild<QLabel*>("statusText");
    EXPECT_EQ(label->toolTip(), QString::fromStdString(platform::describeError(desktop.engine.scripted.downloadFailure)));
    // The menu keeps its fixed width, so the long line has to wrap rather than widen it.
    EXPECT_EQ(menu.view.width(), StatusMenuView::kWidth);
    // The label lies inside the menu and is tall enough for the whole text
    // wrapped at its width: nothing is cut.
    EXPECT_LE(label->geometry().right(), menu.view.width());
    // The rectangle the expected text needs when wrapped at the label's width; fitting it in both
    // directions means nothing is cut.
    const QRect needed = QFontMetrics(label->font()).boundingRect(QRect(0, 0, label->width(), 10000),
                                                                  Qt::TextWordWrap, expected);
    EXPECT_LE(needed.width(), label->width());
    EXPECT_LE(needed.height(), label->height());
    // More than two line spacings proves the text really wrapped, not just fitted on one line.
    EXPECT_GT(label->height(), 2 * QFontMetrics(label->font()).lineSpacing()) << "wrapped onto several lines";
    testing::saveScreenshot(menu.view, "status-menu-long-error");
}

TEST_F(StatusMenuViewTest, ALargerDesktopFontWidensTheMenuInsteadOfCuttingItsRows) {
    FakeDesktop desktop;
    desktop.accessibility.trusted = false;
    // Missing permissions add their rows, so the widest rows are included in the check.
    desktop.refreshPermissions();
    const QFont usual = QApplication::font();
    QFont large = usual;
    large.setPointSizeF(usual.pointSizeF() * 1.8);
    // Set before the Menu is built, so the view lays out with the larger font from the start.
    QApplication::setFont(large);
    {
        Menu menu(desktop);
        ASSERT_TRUE(spinUntil([&] { return desktop.model().isEngineLoaded(); }));
        menu.view.show();
        ASSERT_TRUE(spinUntil([&] { return menu.view.isVisible(); }));
        spinUntil([] { return false; }, 50);
        // At least kWidth: a larger font may widen the menu but never narrows it.
        EXPECT_GE(menu.view.width(), StatusMenuView::kWidth);
        for (QLabel* label : menu.view.findChildren<QLabel*>()) {
            // Wrapping labels are skipped because their size hint is not the width they need; each
            // other label must lie inside the menu at its full hinted width.
            if (label->isHidden() || label->text().isEmpty() || label->wordWrap()) continue;
            SCOPED_TRACE(label->text().toStdString());
            const QRect inMenu(label->mapTo(&menu.view, QPoint(0, 0)), label->size());
            EXPECT_TRUE(menu.view.rect().contains(inMenu));
            EXPECT_GE(label->width(), label->sizeHint().width()) << "not cut";
        }
        for (QPushButton* button : menu.view.findChildren<QPushButton*>()) {
            if (button->isHidden() || button->text().isEmpty()) continue;
            SCOPED_TRACE(button->text().toStdString());
            // Buttons must be at least as wide as their size hint, so no item text is cut.
            EXPECT_GE(button->width(), button->sizeHint().width()) << "not cut";
        }
        testing::saveScreenshot(menu.view, "status-menu-large-font");
    }
    QApplication::setFont(usual);
}

// popupPosition takes the icon rectangle, a cursor point, the popup size and the available area,
// and returns the popup's top-left corner.
TEST(StatusMenuPopupTest, OpensNextToTheTrayIconWhereverThePanelIs) {
    const QRect screen(0, 0, 1280, 800);
    const QSize popup(220, 300);
    struct Case {
        const char* panel;
        QRect icon;
        QRect available;
        QPoint at;
    };
    // Traced from the table: with the icon at x 1200, a 220 wide popup would pass 1280, so the top
    // case expects x 1060 = 1280 - 220 and y 24 below the icon; the bottom case expects y 476 =
    // 776 - 300, above the icon.
    const Case cases[] = {
        {"top", QRect(1200, 0, 24, 24), QRect(0, 24, 1280, 776), QPoint(1060, 24)},
        {"bottom", QRect(1200, 776, 24, 24), QRect(0, 0, 1280, 776), QPoint(1060, 476)},
        {"bottom, left end", QRect(4, 776, 24, 24), QRect(0, 0, 1280, 776), QPoint(4, 476)},
        {"left", QRect(0, 700, 32, 24), QRect(32, 0, 1248, 800), QPoint(32, 500)},
        {"right", QRect(1248, 100, 32, 24), QRect(0, 0, 1248, 800), QPoint(1028, 100)},
        {"unreserved bottom", QRect(600, 770, 24, 24), screen, QPoint(600, 470)},
        {"unreserved top", QRect(600, 2, 24, 24), screen, QPoint(600, 26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        const QPoint at = popupPosition(c.icon, QPoint(), popup, c.available);
        EXPECT_EQ(at, c.at);
        // Each position must keep clear of the icon and lie wholly inside the available area.
        EXPECT_FALSE(QRect(at, popup).intersects(c.icon)) << "never over the icon";
        EXPECT_TRUE(c.available.contains(QRect(at, popup))) << "never off the screen";
    }
    // No icon geometry: at the cursor, inside the screen.
    EXPECT_EQ(popupPosition(QRect(), QPoint(1270, 790), popup, screen), QPoint(1060, 490));
}

}  // namespace
}  // namespace velmorand::ui
