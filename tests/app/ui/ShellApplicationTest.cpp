// The shell as a whole: the application's wiring of model, tray icon,
// status window, notifications and later starts, on the private desktop
// with the core's doubles for the services the model drives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstring>
#include <future>
#include <random>

#include "ChildProcess.h"
#include "FakeDesktop.h"
#include "NotificationTestServer.h"
#include "ShellTestApplication.h"
#include "app/core/JsonSettingsStore.h"
#include "app/ui/HistoryWindow.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/ShellApplication.h"
#include "app/ui/SingleInstance.h"
#include "platform/desktop/linux/DBusNotifier.h"
#include "tests/app/core/Fakes.h"

namespace velmorand::ui {
namespace {

namespace fs = std::filesystem;
namespace fakes = app::testing;
using testing::spinUntil;

// A shell over the core's doubles, with its settings, models and lock in a
// folder of its own; the notifier is the real one when asked for.
class Shell {
public:
    explicit Shell(bool realNotifier = false)
        : folder_(fs::temp_directory_path() / ("velmorand-shell-app-" + std::to_string(std::random_device()()))),
          instance_(SingleInstance::acquire(folder_ / "velmorand.lock")) {  // makes the folder, private
        ShellApplication::Environment environment;
        environment.desktop = [this, realNotifier](platform::desktop::MainThreadPost post,
                                                   std::function<void()> clicked) {
            platform::desktop::LinuxDesktopServices desktop;
            desktop.windowSystem = std::make_unique<fakes::FakeWindowSystem>();
            desktop.pasteKeys = std::make_unique<fakes::FakePasteKeys>();
            auto pasteboard = std::make_unique<fakes::FakePasteboard>();
            pasteboard_ = pasteboard.get();
            desktop.pasteboard = std::move(pasteboard);
            desktop.hotKeys = std::make_unique<fakes::FakeHotKeys>();
            desktop.modifierMonitor = std::make_unique<fakes::FakeModifierMonitor>();
            desktop.mouseMonitor = std::make_unique<fakes::FakeMouseMonitor>();
            desktop.accessibility = std::make_unique<fakes::FakeAccessibility>();
            desktop.outputVolume = std::make_unique<fakes::FakeOutputVolume>(log_);
            if (realNotifier) {
                auto notifier =
                    std::make_unique<platform::desktop::DBusNotifier>(*pasteboard_, std::move(post), std::move(clicked));
                notifier_ = notifier.get();
                desktop.notifier = std::move(notifier);
            } else {
                desktop.notifier = std::make_unique<fakes::FakeNotifier>();
            }
            desktop.soundPlayer = std::make_unique<fakes::FakeSoundPlayer>(log_);
            desktop.microphonePermission = std::make_unique<fakes::FakeMicrophone>();
            desktop.captureSource = std::make_unique<fakes::FakeCapture>();
            desktop.loginItem = std::make_unique<testing::FakeLoginItem>();
            desktop.urlOpener = std::make_unique<fakes::FakeUrlOpener>();
            return desktop;
        };
        environment.settings = std::make_unique<app::JsonSettingsStore>(folder_ / "settings.json");
        environment.engine = std::make_unique<fakes::ScriptedProvider>();
        environment.modelStorage = folder_ / "Models";
        environment.instance = &instance_;
        shell_ = std::make_unique<ShellApplication>(std::move(environment));
    }
    ~Shell() {
        shell_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ShellApplication& operator*() { return *shell_; }
    ShellApplication* operator->() { return shell_.get(); }
    fs::path lockPath() const { return folder_ / "velmorand.lock"; }
    platform::desktop::DBusNotifier& notifier() { return *notifier_; }
    // Asks as a later start of the program would, turning the event loop meanwhile.
    bool askAsALaterStart() {
        auto asked = std::async(std::launch::async, [path = lockPath()] { return SingleInstance::askToShow(path); });
        spinUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        return asked.get();
    }

private:
    fs::path folder_;
    SingleInstance instance_;
    fakes::EventLog log_;
    fakes::FakePasteboard* pasteboard_ = nullptr;
    platform::desktop::DBusNotifier* notifier_ = nullptr;
    std::unique_ptr<ShellApplication> shell_;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

// A panel's tray, docking nothing, that may name the colours it wants its
// icons in.
struct TrayClaim : testing::SelectionClaim {
    explicit TrayClaim(std::optional<QColor> foreground = std::nullopt)
        : SelectionClaim("_NET_SYSTEM_TRAY_S0", foreground ? "_NET_SYSTEM_TRAY_COLORS" : nullptr,
                         foreground ? std::vector<std::uint32_t>{std::uint32_t(foreground->red()) * 257,
                                                                 std::uint32_t(foreground->green()) * 257,
                                                                 std::uint32_t(foreground->blue()) * 257, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0}
                                    : std::vector<std::uint32_t>{}) {}
};

// How many pixels of an icon stand out against a plain background.
int pixelsStandingOutOn(const QPixmap& icon, const QColor& background) {
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(background);
    QPainter(&image).drawPixmap(0, 0, icon);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::abs(c.lightness() - background.lightness()) > 100;
        }
    }
    return count;
}

int redPixels(const QPixmap& icon) {
    const QImage image = icon.toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() > 200 && c.red() > 200 && c.green() < 100 && c.blue() < 100;
        }
    }
    return count;
}

// Whether the window manager shows the window as a normal one (WM_STATE
// NormalState), as the user sees it, not only as the toolkit believes.
bool shownByTheWindowManager(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t wmState = internAtom(connection, "WM_STATE");
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window->winId()), wmState, wmState, 0, 2), nullptr);
    const bool normal = reply && xcb_get_property_value_length(reply) >= 4 &&
                        *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == 1;
    free(reply);
    return normal;
}

// Whether the window has on the X server the size the toolkit gave it: no
// resize of it is still on its way through the window manager.
bool atItsSizeOnTheServer(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    auto* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, xcb_window_t(window->winId())), nullptr);
    const bool same = reply && reply->width == window->width() && reply->height == window->height();
    free(reply);
    return same;
}

// Closes a window the way its close button in the window manager's frame
// does: WM_DELETE_WINDOW.
void closeAsTheUserWould(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = internAtom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

QPixmap trayImage(ShellApplication& shell) { return shell.trayIcon()->icon().pixmap(44, 44); }

class ShellApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_SHELL_DESKTOP();
        testing::shellApplication();
        // The toolkit learns that an earlier test's tray went away from an event.
        ASSERT_TRUE(spinUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    }
};

TEST_F(ShellApplicationTest, TheTrayIconTurnsRedWhileRecordingAndShowsOnLightAndDarkPanels) {
    Shell shell;
    app::AppModel& model = shell->model();
    ASSERT_TRUE(spinUntil([&] { return model.isEngineLoaded() && model.allPermissionsGranted(); }));
    ASSERT_NE(shell->trayIcon(), nullptr) << "the icon exists even before a tray does";
    const QPixmap idle = trayImage(*shell);
    EXPECT_GT(pixelsStandingOutOn(idle, Qt::white), 60);
    EXPECT_GT(pixelsStandingOutOn(idle, QColor(0x20, 0x20, 0x20)), 60);
    EXPECT_EQ(redPixels(idle), 0);

    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return model.isRecording(); }));
    EXPECT_GT(redPixels(trayImage(*shell)), 44 * 44 / 3);
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return !model.isRecording(); }));
    EXPECT_EQ(redPixels(trayImage(*shell)), 0) << "back as soon as the recording ends, transcribing or not";
    EXPECT_EQ(trayImage(*shell).toImage(), idle.toImage());
    spinUntil([&] { return !model.isTranscribing(); });

    idle.save(QString::fromStdString((testing::screenshotFolder() / "tray-idle.png").string()));
}

TEST_F(ShellApplicationTest, ATrayThatNamesItsColoursGetsTheIconInItsForeground) {
    const QColor foreground(0xE0, 0xE0, 0x40);
    TrayClaim tray(foreground);
    Shell shell;
    app::AppModel& model = shell->model();
    ASSERT_TRUE(spinUntil([&] { return model.isEngineLoaded() && model.allPermissionsGranted(); }));
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return model.isRecording(); }));
    model.toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return !model.isRecording(); }));
    const QImage idle = trayImage(*shell).toImage();
    int inForeground = 0, other = 0;
    for (int y = 0; y < idle.height(); ++y) {
        for (int x = 0; x < idle.width(); ++x) {
            const QColor c = idle.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            // Edge pixels are partly transparent: their colour is rounded.
            const bool near = std::abs(c.red() - foreground.red()) <= 8 && std::abs(c.green() - foreground.green()) <= 8 &&
                              std::abs(c.blue() - foreground.blue()) <= 8;
            (near ? inForeground : other)++;
        }
    }
    EXPECT_GT(inForeground, 60);
    EXPECT_EQ(other, 0);
    spinUntil([&] { return !model.isTranscribing(); });
}

TEST_F(ShellApplicationTest, ANotificationClickOpensHistoryAlsoWhenMinimised) {
    velmorand_test::NotificationTestServer server;
    Shell shell(true);
    shell.notifier().post({"id-1", "PASTE_FAILED", "Paste may have failed", "hello", "hello", true}, nullptr);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 1; }, 10000));
    EXPECT_EQ(shell->historyWindow(), nullptr);
    server.invokeAction(server.received()[0].id, "default");
    ASSERT_TRUE(spinUntil([&] { return shell->historyWindow() && shownByTheWindowManager(shell->historyWindow()); }, 10000));

    QWidget* history = shell->historyWindow();
    ASSERT_TRUE(spinUntil([&] { return history->isActiveWindow(); }));
    history->showMinimized();
    ASSERT_TRUE(spinUntil([&] { return history->isMinimized() && !shownByTheWindowManager(history); }));
    testing::workInAnotherApplication();
    shell.notifier().post({"id-2", "PASTE_FAILED", "Paste may have failed", "again", "again", true}, nullptr);
    ASSERT_TRUE(spinUntil([&] { return server.received().size() == 2; }, 10000));
    server.invokeAction(server.received()[1].id, "default");
    EXPECT_TRUE(spinUntil([&] { return shownByTheWindowManager(history) && !history->isMinimized(); }, 10000));
    EXPECT_EQ(shell->historyWindow(), history);
}

TEST_F(ShellApplicationTest, OpeningTwiceShowsOneWindow) {
    Shell shell;
    const auto topLevels = [](const char* name) {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->objectName() == name;
        return count;
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> window;
    };
    const Case cases[] = {
        {"historyWindow", [&] { shell->showHistory(); }, [&] { return shell->historyWindow(); }},
        {"preferencesWindow", [&] { shell->showPreferences(); }, [&] { return shell->preferencesWindow(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.window(), nullptr) << "built on first request only";
        c.open();
        QWidget* first = c.window();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(spinUntil([&] { return shownByTheWindowManager(first); }));
        c.open();
        EXPECT_EQ(c.window(), first);
        EXPECT_EQ(topLevels(c.name), 1);

        first->close();  // closing only hides it
        ASSERT_TRUE(spinUntil([&] { return !first->isVisible(); }));
        c.open();
        EXPECT_TRUE(spinUntil([&] { return shownByTheWindowManager(first); }));
        EXPECT_EQ(c.window(), first);

        // Minimised once the window manager is done with the activation (it
        // would bring the window back).
        ASSERT_TRUE(spinUntil([&] { return first->isActiveWindow(); }));
        first->showMinimized();  // a minimised window comes back
        ASSERT_TRUE(spinUntil([&] { return first->isMinimized() && !shownByTheWindowManager(first); }));
        testing::workInAnotherApplication();
        c.open();
        EXPECT_TRUE(spinUntil([&] { return shownByTheWindowManager(first) && !first->isMinimized(); }));
        EXPECT_EQ(c.window(), first);
        EXPECT_EQ(topLevels(c.name), 1);
    }
}

TEST_F(ShellApplicationTest, WithoutATrayTheStatusWindowCannotBeLostAndALaterStartBringsItBack) {
    Shell shell;
    EXPECT_FALSE(shell->trayShown());
    QWidget* status = shell->statusWindow();
    // The user closes a window that has settled: the start-up's status lines
    // no longer resize it (a resize crossing the minimise request at the
    // window manager within milliseconds of the first map can undo it).
    ASSERT_TRUE(spinUntil(
        [&] { return shownByTheWindowManager(status) && shell->model().isEngineLoaded() && atItsSizeOnTheServer(status); },
        10000));
    testing::saveScreenshot(*status, "status-window");
    // Fixed content: the window manager offers no maximising.
    ASSERT_TRUE(spinUntil([&] { return !testing::allowedActions(*status).empty(); }));
    EXPECT_FALSE(testing::maximisable(*status));
    testing::saveFramedScreenshot(*status, "status-window-framed");
    closeAsTheUserWould(status);  // the only way back: it goes to the task bar instead
    ASSERT_TRUE(spinUntil([&] { return status->isMinimized() && !shownByTheWindowManager(status); }));
    EXPECT_TRUE(status->isVisible());
    testing::workInAnotherApplication();

    EXPECT_TRUE(shell.askAsALaterStart());
    EXPECT_TRUE(spinUntil([&] { return shownByTheWindowManager(status) && !status->isMinimized(); }));
    EXPECT_EQ(shell->statusMenuPopup(), nullptr);

    // Quitting (the menu's Quit, or SIGTERM at logout) is not refused.
    QTimer refused;  // a refused quit ends here instead
    refused.setSingleShot(true);
    QObject::connect(&refused, &QTimer::timeout, [] { QApplication::exit(7); });
    refused.start(10000);
    QTimer::singleShot(0, [] { QApplication::quit(); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(ShellApplicationTest, ATrayThatAppearsLaterTakesOverFromTheStatusWindow) {
    Shell shell;
    QWidget* status = shell->statusWindow();
    ASSERT_TRUE(spinUntil([&] { return status->isVisible(); }));
    {
        TrayClaim tray;
        ASSERT_TRUE(spinUntil([&] { return shell->trayShown(); }, 10000));
        EXPECT_TRUE(spinUntil([&] { return !status->isVisible(); }));
        // With a tray, a later start opens the menu at the icon.
        EXPECT_TRUE(shell.askAsALaterStart());
        EXPECT_TRUE(spinUntil([&] { return shell->statusMenuPopup() && shell->statusMenuPopup()->isVisible(); }));
        shell->statusMenuPopup()->close();
        status->close();  // with a tray it may go
    }
    ASSERT_TRUE(spinUntil([&] { return !shell->trayShown(); }, 10000));
    EXPECT_TRUE(spinUntil([&] { return status->isVisible() && !status->isMinimized(); }))
        << "the tray went away: the window stands in again";
}

// A panel's tray (trayer), its background tinted dark or light.
std::unique_ptr<velmorand_test::ChildProcess> startTrayer(const char* tint) {
    return std::make_unique<velmorand_test::ChildProcess>(std::vector<std::string>{
        "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32",
        "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", tint});
}

// What the screen shows of the tray icon and around it, and how many of its
// pixels stand out against the panel's colour (read at the panel's edge).
int iconPixelsStandingOut(ShellApplication& shell, const QString& screenshot) {
    const QRect icon = shell.trayIcon()->geometry();
    const QImage area = QGuiApplication::primaryScreen()
                            ->grabWindow(0, icon.x() - 8, icon.y() - 4, icon.width() + 16, icon.height() + 8)
                            .toImage();
    area.scaled(area.size() * 4).save(QString::fromStdString((testing::screenshotFolder() / screenshot.toStdString()).string()));
    const QColor panel = area.pixelColor(1, area.height() / 2);
    int count = 0;
    for (int y = 4; y < area.height() - 4; ++y) {
        for (int x = 8; x < area.width() - 8; ++x) count += std::abs(area.pixelColor(x, y).lightness() - panel.lightness()) > 100;
    }
    return count;
}

// A real tray, started after the application as at a login where the panel
// comes late, docks the icon, and the icon shows on a dark panel and on a
// light one.
TEST_F(ShellApplicationTest, APanelTrayStartedLaterDocksTheIconWhichShowsOnDarkAndLightPanels) {
    if (!velmorand_test::ChildProcess::findProgram("trayer")) {
        if (std::getenv("CI") != nullptr) FAIL() << "trayer is not installed (Debian package trayer)";
        GTEST_SKIP() << "trayer is not installed (Debian package trayer)";
    }
    Shell shell;
    EXPECT_FALSE(shell->trayIcon()->geometry().isValid());
    struct Panel {
        const char* tint;
        const char* screenshot;
    };
    for (const Panel& panel : {Panel{"0x202020", "tray-on-dark-panel.png"}, Panel{"0xF0F0F0", "tray-on-light-panel.png"}}) {
        SCOPED_TRACE(panel.tint);
        auto trayer = startTrayer(panel.tint);
        ASSERT_TRUE(spinUntil([&] { return shell->trayShown() && shell->trayIcon()->geometry().isValid(); }, 15000));
        EXPECT_TRUE(spinUntil([&] { return !shell->statusWindow()->isVisible(); }));
        EXPECT_TRUE(spinUntil([&] { return iconPixelsStandingOut(*shell, panel.screenshot) > 40; }, 5000))
            << iconPixelsStandingOut(*shell, panel.screenshot);
        trayer->stop();
        EXPECT_TRUE(spinUntil([&] { return !shell->trayShown() && shell->statusWindow()->isVisible(); }, 10000));
    }
}

}  // namespace
}  // namespace velmorand::ui
