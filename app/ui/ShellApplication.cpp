#include "app/ui/ShellApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/ZazizirOdaEngine.h"
#include "app/ui/DisplayLossWatch.h"
#include "app/ui/HistoryWindow.h"
#include "app/ui/IndicatorWindow.h"
#include "app/ui/ModelObserver.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/QtMainQueue.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/StatusMenuView.h"
#include "app/ui/UpdaterManager.h"
#include "app/ui/ViewStyle.h"

namespace velmorand::ui {

namespace {

// How often the shell looks whether a tray came or went.
constexpr int kTrayCheckMs = 1000;

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The window that holds the status menu where no tray shows it, and the
// task-bar entry while "Show in Task Bar" is on. It never takes the focus, so
// "Start Dictation" leaves the paste target where it was. While it is the
// only way to the application, the user's closing it minimises it to the
// task bar instead of hiding it.
class StatusWindow : public QWidget {
public:
    // As large as the menu and no larger: not resizable, and no maximise
    // button (it can be minimised to the task bar and closed).
    explicit StatusWindow(QWidget* menu)
        : QWidget(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
        setObjectName("statusWindow");
        setWindowTitle(QStringLiteral("Velmorand"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(menu);
    }
    void setOnlyWayBack(bool only) { onlyWayBack_ = only; }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Only the user's close (from the window manager) is turned into
        // minimising: quitting closes every window and must not be refused.
        if (!onlyWayBack_ || !event->spontaneous()) return QWidget::closeEvent(event);
        event->ignore();
        showMinimized();
    }

private:
    bool onlyWayBack_ = false;
};

// The task-bar entry behind "Show in Task Bar": the status window, shown
// minimised while the setting is on, and always shown while no tray shows
// the icon.
class TaskBarEntry final : public platform::desktop::TaskBarPresence {
public:
    void setShown(bool shown) override {
        shown_ = shown;
        apply();
    }
    void attach(StatusWindow* window, bool alwaysShown) {
        const bool changed = window_ != window || alwaysShown_ != alwaysShown;
        window_ = window;
        alwaysShown_ = alwaysShown;
        if (changed) apply();
    }

private:
    void apply() {
        if (!window_) return;
        window_->setOnlyWayBack(alwaysShown_);
        if (alwaysShown_) {
            style::presentWindow(*window_);
        } else if (shown_) {
            window_->showMinimized();
        } else {
            window_->hide();
        }
    }
    QPointer<StatusWindow> window_;
    bool shown_ = false;
    bool alwaysShown_ = false;
};

xcb_connection_t* xcbConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// The foreground colour the tray asks its icons to use
// (_NET_SYSTEM_TRAY_COLORS on the tray's manager window: foreground, error,
// warning and success, each as 16-bit red, green, blue), when it names one.
// The tray of the first X screen: the one every panel of a usual desktop
// (one screen, several monitors) uses.
std::optional<QColor> trayForegroundColour() {
    xcb_connection_t* connection = xcbConnection();
    if (!connection) return std::nullopt;
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t tray = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    free(owner);
    if (tray == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_atom_t colours = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, tray, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::optional<QColor> colour;
    if (property && property->format == 32 && xcb_get_property_value_length(property) >= 12) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property));
        colour = QColor::fromRgba64(quint16(values[0]), quint16(values[1]), quint16(values[2]));
    }
    free(property);
    return colour;
}

}  // namespace

struct ShellApplication::Parts {
    explicit Parts(Environment environment) : env(std::move(environment)) {}
    Environment env;
    QtMainQueue queue;
    platform::desktop::LinuxDesktopServices desktop;
    TaskBarEntry taskBar;
    IndicatorWindow indicator;
    std::unique_ptr<app::AppModel> model;
    std::unique_ptr<UpdaterManager> updater;
    std::unique_ptr<ModelObserver> observer;
    StatusMenuMemory menuMemory;  // shared by the status window's menu and every popup
    QSystemTrayIcon* tray = nullptr;
    bool trayShown = false;
    QTimer trayCheck;
    QPointer<QWidget> popup;
    std::unique_ptr<StatusWindow> statusWindow;
    std::unique_ptr<HistoryWindow> history;
    std::unique_ptr<PreferencesWindow> preferences;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    std::unique_ptr<QSocketNotifier> requestNotifier;
    std::unique_ptr<DisplayLossWatch> displayLossWatch;
};

ShellApplication::Environment ShellApplication::linuxDesktop(SingleInstance* instance) {
    Environment environment;
    environment.desktop = [](platform::desktop::MainThreadPost post, std::function<void()> onNotificationClicked) {
        return platform::desktop::makeLinuxDesktopServices(std::move(post), std::move(onNotificationClicked));
    };
    environment.settings = std::make_unique<app::JsonSettingsStore>(app::JsonSettingsStore::defaultPath());
    environment.engine = std::make_unique<app::ZazizirOdaEngineProvider>();
    environment.instance = instance;
    return environment;
}

std::string ShellApplication::chosenModelName() {
    app::JsonSettingsStore settings(app::JsonSettingsStore::defaultPath());
    if (const auto stored = settings.value(app::kModelNameKey)) {
        if (const auto* name = std::get_if<std::string>(&*stored)) return *name;
    }
    return app::ZazizirOdaEngineProvider().recommendedModel();
}

std::optional<std::string> ShellApplication::displayUnavailable() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::string("no X display (DISPLAY is not set)");
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) return std::nullopt;
    return "cannot open the X display \"" + std::string(name) + "\"" +
           (error == XCB_CONN_CLOSED_PARSE_ERR ? std::string(" (not a display name)") : std::string());
}

ShellApplication::ShellApplication(Environment environment)
    : parts_(std::make_unique<Parts>(std::move(environment))) {
    Parts& p = *parts_;
    QApplication::setQuitOnLastWindowClosed(false);
    style::registerResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmorand/velmorand.svg")));
    p.desktop = p.env.desktop([this](std::function<void()> job) { parts_->queue.post(std::move(job)); },
                              [this] { showHistory(); });

    app::AppServices services{p.queue,
                              *p.env.settings,
                              *p.desktop.hotKeys,
                              *p.desktop.modifierMonitor,
                              *p.desktop.mouseMonitor,
                              *p.desktop.pasteboard,
                              *p.desktop.pasteKeys,
                              *p.desktop.windowSystem,
                              *p.desktop.accessibility,
                              *p.desktop.outputVolume,
                              *p.desktop.notifier,
                              *p.desktop.soundPlayer,
                              *p.desktop.microphonePermission,
                              *p.desktop.captureSource,
                              p.taskBar,
                              *p.desktop.urlOpener,
                              *p.env.engine};
    services.modelStorage = p.env.modelStorage;
    services.indicatorPanel = &p.indicator;
    p.model = std::make_unique<app::AppModel>(services);
    p.indicator.attach(*p.model);
    p.updater = std::make_unique<UpdaterManager>(
        std::make_shared<ReleaseFeedChecker>(ReleaseFeedChecker::configuredFeedAddress()), kVersion);

    const StatusMenuView::Actions actions{[this] { showHistory(); }, [this] { showPreferences(); },
                                          [] { QApplication::quit(); }, {}, {}};
    p.statusWindow = std::make_unique<StatusWindow>(new StatusMenuView(*p.model, *p.updater, actions, &p.menuMemory));
    // The icon is made whether or not a tray exists yet: one that appears
    // later (a panel started after us) takes it.
    p.tray = new QSystemTrayIcon(this);
    p.tray->setToolTip(QStringLiteral("Velmorand"));
    connect(p.tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showStatusMenuPopup(true);
    });
    refreshTrayIcon();
    p.tray->show();
    p.trayShown = QSystemTrayIcon::isSystemTrayAvailable();
    p.taskBar.attach(p.statusWindow.get(), !p.trayShown);
    if (!p.trayShown) {
        std::fprintf(stderr, "[Velmorand] No system tray on this desktop: the status menu is shown in a window.\n");
    }
    p.trayCheck.setInterval(kTrayCheckMs);
    connect(&p.trayCheck, &QTimer::timeout, this, [this] { followTray(); });
    p.trayCheck.start();

    p.observer = std::make_unique<ModelObserver>(*p.model, [this](app::AppModelProperty property) {
        if (property == app::AppModelProperty::isRecording) refreshTrayIcon();
        if (property == app::AppModelProperty::status) logStatus();
    });
    if (SingleInstance* instance = p.env.instance; instance && instance->requestDescriptor() >= 0) {
        p.requestNotifier = std::make_unique<QSocketNotifier>(instance->requestDescriptor(), QSocketNotifier::Read);
        connect(p.requestNotifier.get(), &QSocketNotifier::activated, this, [this, instance] {
            instance->answerRequests([this] {
                std::fprintf(stderr, "[Velmorand] Started again: bringing the menu forward.\n");
                bringForward();
            });
        });
    }
    installSignalHandlers();
    p.displayLossWatch = std::make_unique<DisplayLossWatch>([] { QApplication::exit(1); },
                                                            [this] { finishAfterDisplayLoss(); });
    // A session manager may end the process after asking it to save, with
    // no quit: the settings still due are written then.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { parts_->env.settings->flush(); });
}

ShellApplication::~ShellApplication() {
    Parts& p = *parts_;
    // Windows first, then the model (its teardown ends a muting still in
    // force), then the desktop services it used.
    p.displayLossWatch.reset();
    p.requestNotifier.reset();
    p.trayCheck.stop();
    p.observer.reset();
    delete p.popup.data();
    p.preferences.reset();
    p.history.reset();
    p.statusWindow.reset();
    p.indicator.detach();
    p.model.reset();
    // The settings still due reach the file before the process ends.
    p.env.settings->flush();
}

int ShellApplication::run() {
    return QApplication::exec();
}

app::AppModel& ShellApplication::model() { return *parts_->model; }
QSystemTrayIcon* ShellApplication::trayIcon() const { return parts_->tray; }
QWidget* ShellApplication::statusWindow() const { return parts_->statusWindow.get(); }
QWidget* ShellApplication::statusMenuPopup() const { return parts_->popup.data(); }
QWidget* ShellApplication::historyWindow() const { return parts_->history.get(); }
QWidget* ShellApplication::preferencesWindow() const { return parts_->preferences.get(); }
bool ShellApplication::trayShown() const { return parts_->trayShown; }

QPixmap ShellApplication::trayIconPixmap(bool recording, std::optional<QColor> trayForeground, int size) {
    if (recording) return style::tintedSymbol(QStringLiteral(":/velmorand/captions-bubble-fill.svg"), style::kRed, size);
    const QString outline = QStringLiteral(":/velmorand/captions-bubble.svg");
    if (trayForeground) return style::tintedSymbol(outline, *trayForeground, size);
    // No word from the tray on its colours: a dark bubble inside a light rim
    // reads on a light panel (the bubble) and on a dark one (the rim).
    const int rim = std::max(1, size / 22);
    const int inner = size - 2 * rim;
    const QPixmap light = style::tintedSymbol(outline, QColor(255, 255, 255, 235), inner);
    const QPixmap dark = style::tintedSymbol(outline, QColor(0x2E, 0x34, 0x36), inner);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (int dx = -rim; dx <= rim; ++dx) {
        for (int dy = -rim; dy <= rim; ++dy) {
            if (dx != 0 || dy != 0) painter.drawPixmap(rim + dx, rim + dy, light);
        }
    }
    painter.drawPixmap(rim, rim, dark);
    return pixmap;
}

void ShellApplication::refreshTrayIcon() {
    Parts& p = *parts_;
    if (!p.tray) return;
    // Only the recording flag (and the tray's own colours) change the image.
    p.tray->setIcon(QIcon(trayIconPixmap(p.model->isRecording(), trayForegroundColour(), 44)));
}

void ShellApplication::followTray() {
    Parts& p = *parts_;
    const bool shown = QSystemTrayIcon::isSystemTrayAvailable();
    if (shown == p.trayShown) return;
    p.trayShown = shown;
    std::fprintf(stderr, shown ? "[Velmorand] A system tray appeared: the status menu moves to its icon.\n"
                               : "[Velmorand] The system tray went away: the status menu is shown in a window.\n");
    // A new tray may ask for other colours.
    refreshTrayIcon();
    if (!shown && p.popup) p.popup->close();
    p.taskBar.attach(p.statusWindow.get(), !shown);
}

void ShellApplication::bringForward() {
    Parts& p = *parts_;
    if (p.trayShown) {
        showStatusMenuPopup(false);
    } else {
        style::presentWindow(*p.statusWindow);
    }
}

void ShellApplication::showStatusMenuPopup(bool toggle) {
    Parts& p = *parts_;
    if (p.popup) {
        if (toggle) p.popup->close();
        return;
    }
    // A popup is override-redirect: the window manager's active window (the
    // paste target) stays as it is while the menu is open.
    auto* popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName("statusMenuPopup");
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* menu = new StatusMenuView(*p.model, *p.updater,
                                    {[this] { showHistory(); }, [this] { showPreferences(); },
                                     [] { QApplication::quit(); }, {}, {}},
                                    &p.menuMemory);
    layout->addWidget(menu);
    connect(menu, &StatusMenuView::itemChosen, popup, &QWidget::close);
    popup->adjustSize();
    const QRect icon = p.tray->geometry();
    const QPoint cursor = QCursor::pos();
    QPoint at = icon.isValid() ? icon.topLeft() : cursor;
    if (const QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : cursor)) {
        at = popupPosition(icon, cursor, popup->size(), screen->availableGeometry());
    }
    popup->move(at);
    popup->show();
    p.popup = popup;
}

void ShellApplication::showHistory() {
    Parts& p = *parts_;
    if (!p.history) p.history = std::make_unique<HistoryWindow>(*p.model);
    p.history->present();
}

void ShellApplication::showPreferences() {
    Parts& p = *parts_;
    if (!p.preferences) p.preferences = std::make_unique<PreferencesWindow>(*p.model, *p.desktop.loginItem);
    p.preferences->present();
}

void ShellApplication::logStatus() {
    // One line per status change with its time: the record of a session.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    std::fprintf(stderr, "[Velmorand] %s status: %s\n", now.toUtf8().constData(), parts_->model->status().c_str());
    std::fflush(stderr);
}

void ShellApplication::finishAfterDisplayLoss() {
    // The toolkit ends the process right after this, from inside its event
    // processing: what the quit does beyond the process (ending a muting,
    // writing the settings still due) is done now, without the windows.
    Parts& p = *parts_;
    p.observer.reset();
    p.indicator.detach();
    p.model.reset();
    p.env.settings->flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

void ShellApplication::installSignalHandlers() {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    parts_->signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(parts_->signalNotifier.get(), &QSocketNotifier::activated, this, [] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
        }
        QApplication::quit();
    });
}

}  // namespace velmorand::ui
