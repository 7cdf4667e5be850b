#include "app/ui/ShellApplication.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/ZazizirOdaEngine.h"
#include "app/ui/HistoryWindow.h"
#include "app/ui/IndicatorWindow.h"
#include "app/ui/ModelObserver.h"
#include "app/ui/PreferencesWindow.h"
#include "app/ui/QtMainQueue.h"
#include "app/ui/StatusMenuView.h"
#include "app/ui/UpdaterManager.h"
#include "app/ui/ViewStyle.h"
#include "platform/desktop/linux/LinuxDesktop.h"

namespace velmorand::ui {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The window that holds the status menu where no tray shows it, and the
// task-bar entry while "Show Dock Icon" is on. It never takes the focus, so
// "Start Dictation" leaves the paste target where it was.
class StatusWindow : public QWidget {
public:
    explicit StatusWindow(QWidget* menu) : QWidget(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus) {
        setObjectName("statusWindow");
        setWindowTitle(QStringLiteral("Velmorand"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(menu);
    }
};

// The task-bar entry behind "Show Dock Icon": the status window, shown
// minimised while the setting is on (always shown where there is no tray).
class TaskBarEntry final : public platform::desktop::TaskBarPresence {
public:
    void setShown(bool shown) override {
        shown_ = shown;
        apply();
    }
    void attach(QWidget* window, bool alwaysShown) {
        window_ = window;
        alwaysShown_ = alwaysShown;
        apply();
    }

private:
    void apply() {
        if (!window_) return;
        if (alwaysShown_) {
            window_->show();
        } else if (shown_) {
            window_->showMinimized();
        } else {
            window_->hide();
        }
    }
    QPointer<QWidget> window_;
    bool shown_ = false;
    bool alwaysShown_ = false;
};

}  // namespace

struct ShellApplication::Parts {
    QtMainQueue queue;
    platform::desktop::LinuxDesktopServices desktop;
    app::JsonSettingsStore settings{app::JsonSettingsStore::defaultPath()};
    TaskBarEntry taskBar;
    app::ZazizirOdaEngineProvider engine;
    IndicatorWindow indicator;
    std::unique_ptr<app::AppModel> model;
    std::unique_ptr<UpdaterManager> updater;
    std::unique_ptr<ModelObserver> observer;
    QSystemTrayIcon* tray = nullptr;
    QPointer<QWidget> popup;
    std::unique_ptr<StatusWindow> statusWindow;
    std::unique_ptr<HistoryWindow> history;
    std::unique_ptr<PreferencesWindow> preferences;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    bool lastRecording = false;
};

std::string ShellApplication::chosenModelName() {
    app::JsonSettingsStore settings(app::JsonSettingsStore::defaultPath());
    if (const auto stored = settings.value(app::kModelNameKey)) {
        if (const auto* name = std::get_if<std::string>(&*stored)) return *name;
    }
    return app::ZazizirOdaEngineProvider().recommendedModel();
}

ShellApplication::ShellApplication() : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    QApplication::setQuitOnLastWindowClosed(false);
    style::registerResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmorand/velmorand.svg")));
    p.desktop = platform::desktop::makeLinuxDesktopServices(
        [this](std::function<void()> job) { parts_->queue.post(std::move(job)); }, [this] { showHistory(); });

    app::AppServices services{p.queue,
                              p.settings,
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
                              p.engine};
    services.indicatorPanel = &p.indicator;
    p.model = std::make_unique<app::AppModel>(services);
    p.indicator.attach(*p.model);
    p.updater = std::make_unique<UpdaterManager>(
        std::make_shared<ReleaseFeedChecker>(ReleaseFeedChecker::configuredFeedAddress()), kVersion);

    const StatusMenuView::Actions actions{[this] { showHistory(); }, [this] { showPreferences(); },
                                          [] { QApplication::quit(); }, {}, {}};
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    p.statusWindow = std::make_unique<StatusWindow>(new StatusMenuView(*p.model, *p.updater, actions));
    p.taskBar.attach(p.statusWindow.get(), !trayAvailable);
    if (trayAvailable) {
        p.tray = new QSystemTrayIcon(this);
        p.tray->setToolTip(QStringLiteral("Velmorand"));
        connect(p.tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) showStatusMenuPopup();
        });
        refreshTrayIcon();
        p.tray->show();
    } else {
        std::fprintf(stderr, "[Velmorand] No system tray on this desktop: the status menu is shown in a window.\n");
    }
    p.observer = std::make_unique<ModelObserver>(*p.model, [this](app::AppModelProperty property) {
        if (property == app::AppModelProperty::isRecording) refreshTrayIcon();
        if (property == app::AppModelProperty::status) logStatus();
    });
    installSignalHandlers();
}

ShellApplication::~ShellApplication() {
    Parts& p = *parts_;
    // Windows first, then the model (its teardown ends a muting still in
    // force), then the desktop services it used.
    p.observer.reset();
    delete p.popup.data();
    p.preferences.reset();
    p.history.reset();
    p.statusWindow.reset();
    p.indicator.detach();
    p.model.reset();
}

int ShellApplication::run() {
    return QApplication::exec();
}

void ShellApplication::refreshTrayIcon() {
    Parts& p = *parts_;
    if (!p.tray) return;
    // Only the recording flag changes the symbol.
    const bool recording = p.model->isRecording();
    const QColor colour = recording ? style::kRed : QApplication::palette().color(QPalette::WindowText);
    const QString symbol = recording ? QStringLiteral(":/velmorand/captions-bubble-fill.svg")
                                     : QStringLiteral(":/velmorand/captions-bubble.svg");
    p.tray->setIcon(QIcon(style::tintedSymbol(symbol, colour, 44)));
}

void ShellApplication::showStatusMenuPopup() {
    Parts& p = *parts_;
    if (p.popup) {
        p.popup->close();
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
                                     [] { QApplication::quit(); }, {}, {}});
    layout->addWidget(menu);
    connect(menu, &StatusMenuView::itemChosen, popup, &QWidget::close);
    popup->adjustSize();
    QPoint at = QCursor::pos();
    if (const QRect icon = p.tray->geometry(); icon.isValid()) at = icon.bottomLeft();
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), area.right() - popup->width()));
        at.setY(at.y() + popup->height() > area.bottom() ? at.y() - popup->height() : at.y());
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
