#include "ShellTestApplication.h"

#include <QWidget>

#include <memory>
#include <stdexcept>

#include "DesktopTestKit.h"

// The font library keeps caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace velmorand::ui::testing {

namespace {

const velmorand_test::DesktopKitOptions& shellKitOptions() {
    // A session bus for the notification server of the shell's tests.
    static const velmorand_test::DesktopKitOptions options{true, true, false, false};
    return options;
}

velmorand_test::DesktopTestKit& shellDesktop() {
    static velmorand_test::DesktopTestKit kit(shellKitOptions());
    return kit;
}

}  // namespace

std::optional<std::string> shellDesktopUnavailable() {
    return velmorand_test::DesktopTestKit::unavailableReason(shellKitOptions());
}

void workInAnotherApplication() {
    shellApplication();
    velmorand_test::DesktopTestKit& kit = shellDesktop();
    static const Window other = kit.createWindow("Another application");
    if (!kit.activate(other)) throw std::runtime_error("the other application's window cannot be activated");
    kit.typeKeys({"a"});
}

QApplication& shellApplication() {
    // The kit first: it sets DISPLAY for the application that follows.
    shellDesktop();
    static int argc = 1;
    static char name[] = "velmorand_shell_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals are already gone, and a
    // QApplication torn down after them crashes. The pointer keeps it reachable.
    static QApplication* const application = [] {
        qputenv("QT_QPA_PLATFORM", "xcb");
        auto* app = new QApplication(argc, argv);
        app->setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *application;
}

std::filesystem::path screenshotFolder() {
    const std::filesystem::path folder = std::filesystem::path(VELMORAND_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    return folder;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const std::filesystem::path file = screenshotFolder() / (name.toStdString() + ".png");
    widget.grab().save(QString::fromStdString(file.string()));
}

}  // namespace velmorand::ui::testing
