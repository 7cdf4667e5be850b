#pragma once
// The one QApplication of a shell test process, on the xcb platform of a
// private desktop (the desktop test kit's Xvfb and window manager), made on
// first use and kept until the process ends. Screenshots go to the build
// folder, where a person can look at them.
#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace velmorand::ui::testing {

QApplication& shellApplication();
// The user works in another application: its window has the focus and a
// key was typed into it, so a window manager that keeps the focus where the
// user works refuses an activation asked by a program in the background.
void workInAnotherApplication();
// Folder for screenshots: <build>/screenshots.
std::filesystem::path screenshotFolder();
// Saves a widget's rendering as <name>.png there.
void saveScreenshot(class QWidget& widget, const QString& name);
// Saves a top-level window as the user sees it, inside the window manager's
// frame with its buttons, as <name>.png there.
void saveFramedScreenshot(class QWidget& window, const QString& name);
// The actions the window manager allows on a top-level window
// (_NET_WM_ALLOWED_ACTIONS, by name); empty until it manages the window.
std::vector<std::string> allowedActions(class QWidget& window);
// Whether the window manager offers to maximise the window, either way.
bool maximisable(class QWidget& window);

// Closes the modal dialog open when `milliseconds` have passed, so that a
// test whose dialog was not answered ends instead of waiting for a click;
// does nothing once it is destroyed.
class ModalDialogDeadline {
public:
    explicit ModalDialogDeadline(int milliseconds);

private:
    QTimer timer_;
};

// Processes events until `done` holds or the time-out passes.
template <typename Done>
bool spinUntil(Done done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Another client that owns a manager selection of the first screen, as a
// panel's tray ("_NET_SYSTEM_TRAY_S0") or a compositor ("_NET_WM_CM_S0")
// does, with an optional CARDINAL property on its window, and announces it
// with a MANAGER message. It does nothing else; the selection goes with it.
class SelectionClaim {
public:
    explicit SelectionClaim(const char* selection, const char* property = nullptr, std::vector<std::uint32_t> values = {});
    ~SelectionClaim();
    SelectionClaim(const SelectionClaim&) = delete;
    SelectionClaim& operator=(const SelectionClaim&) = delete;

private:
    xcb_connection_t* connection_;
    std::uint32_t window_ = 0;
};

// Why the private desktop cannot run here, or nothing.
std::optional<std::string> shellDesktopUnavailable();

}  // namespace velmorand::ui::testing

// Lets test failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Skips (or, under CI, fails) a test when the private desktop cannot run.
#define VELMORAND_NEEDS_SHELL_DESKTOP()                                                  \
    do {                                                                                 \
        if (auto reason = ::velmorand::ui::testing::shellDesktopUnavailable()) {         \
            if (std::getenv("CI") != nullptr) FAIL() << *reason;                         \
            GTEST_SKIP() << *reason;                                                     \
        }                                                                                \
    } while (false)
