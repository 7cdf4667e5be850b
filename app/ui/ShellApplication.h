#pragma once
// The running application: the desktop services, the application model,
// the tray icon with its status-menu popup (or, where no tray exists, a
// small status window), the indicator, and the history and preferences
// windows, built once and reused. Quitting (from the menu, or SIGTERM and
// SIGINT at logout) ends through the model's teardown, which restores a
// muted output first.
//
//   QApplication qt(argc, argv);
//   ShellApplication shell;
//   return shell.run();
//
// GUI thread only; create it after the QApplication.
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

namespace app {
class AppModel;
}

namespace velmorand::ui {

class ShellApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "0.1.0";

    ShellApplication();
    ~ShellApplication() override;

    // Runs the event loop until the application quits; answers the exit code.
    int run();

    // The model name the setup will load: the stored one, else this
    // machine's recommendation. Needs no display.
    static std::string chosenModelName();

private:
    struct Parts;
    void showStatusMenuPopup();
    void showHistory();
    void showPreferences();
    void refreshTrayIcon();
    void logStatus();
    void installSignalHandlers();

    std::unique_ptr<Parts> parts_;
};

}  // namespace velmorand::ui
