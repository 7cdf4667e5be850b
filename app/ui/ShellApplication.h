#pragma once
// The running application: the desktop services, the application model,
// the tray icon with its status-menu popup (or, while no tray exists, a
// small status window), the indicator, and the history and preferences
// windows, built once and reused. Quitting (from the menu, or SIGTERM and
// SIGINT at logout) ends through the model's teardown, which restores a
// muted output first, and waits for the settings still due to be written
// (also when a session manager asks the application to save). A lost X
// server quits the same way, with exit status 1.
//
//   QApplication qt(argc, argv);
//   ShellApplication shell(ShellApplication::linuxDesktop(&instance));
//   return shell.run();
//
// The tray icon is made whatever the desktop has at start: a tray that comes
// later (a panel started after us at login) takes it, and the status window
// stands in for it whenever there is none. A later start of the program
// reaches this one through the single-instance guard and brings the menu
// (or the status window) forward.
//
// GUI thread only; create it after the QApplication.
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/SpeechEngine.h"
#include "platform/desktop/SettingsStore.h"
#include "platform/desktop/linux/LinuxDesktop.h"

class QSystemTrayIcon;
class QWidget;

namespace app {
class AppModel;
}

namespace velmorand::ui {

class SingleInstance;

class ShellApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "0.1.0";

    // What the shell runs on.
    struct Environment {
        // Builds the desktop services, given how to reach the main thread and
        // what a click on one of our notifications does.
        std::function<platform::desktop::LinuxDesktopServices(platform::desktop::MainThreadPost,
                                                              std::function<void()> onNotificationClicked)>
            desktop;
        std::unique_ptr<platform::desktop::SettingsStore> settings;
        std::unique_ptr<app::SpeechEngineProvider> engine;
        std::filesystem::path modelStorage{};  // empty: the model's default
        // The guard whose later starts this shell answers; may be null.
        SingleInstance* instance = nullptr;
    };
    // This session's desktop, the settings file and the speech engine.
    static Environment linuxDesktop(SingleInstance* instance);

    explicit ShellApplication(Environment environment);
    ~ShellApplication() override;

    // Runs the event loop until the application quits; answers the exit code.
    int run();

    // The model name the setup will load: the stored one, else this
    // machine's recommendation. Needs no display.
    static std::string chosenModelName();
    // Why the X display named by DISPLAY cannot be used, or nothing. Asked
    // before the toolkit starts, which would abort instead.
    static std::optional<std::string> displayUnavailable();

    // The tray icon's image: the filled bubble in red while recording, else
    // the outlined one in the tray's foreground colour when the tray names
    // one, or dark with a light rim that shows on any panel.
    static QPixmap trayIconPixmap(bool recording, std::optional<QColor> trayForeground, int size);

    // Brings the shell forward: the status menu at the tray icon, or the
    // status window (restored when minimised) where no tray shows the icon.
    void bringForward();
    void showHistory();
    void showPreferences();

    app::AppModel& model();
    QSystemTrayIcon* trayIcon() const;
    QWidget* statusWindow() const;
    QWidget* statusMenuPopup() const;
    QWidget* historyWindow() const;
    QWidget* preferencesWindow() const;
    // Whether a tray shows the icon (checked every few seconds).
    bool trayShown() const;

private:
    struct Parts;
    void showStatusMenuPopup(bool toggle);
    void refreshTrayIcon();
    void followTray();
    void logStatus();
    void installSignalHandlers();
    [[noreturn]] void finishAfterDisplayLoss();

    std::unique_ptr<Parts> parts_;
};

}  // namespace velmorand::ui
