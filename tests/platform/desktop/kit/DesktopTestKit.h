#pragma once

// A private Linux desktop for tests: Xvfb on a display it picks itself,
// openbox (no key bindings), a private D-Bus session bus with the
// accessibility bus activated on it, and a private PulseAudio server with
// two null sinks: the virtual microphone, whose monitor is the default
// source, and the default output, the one output muting acts on (so muting
// never silences the microphone). While the kit lives, DISPLAY, DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR and PULSE_SERVER point at these servers, so every library
// in the test process finds them as it would on a real desktop; the previous
// values come back when the kit goes away.
//
//     velmorand_test::DesktopTestKit kit;                 // everything
//     auto editor = kit.startEditor("first");              // the paste target
//     kit.activate(editor->window());
//     kit.typeKeys({"ctrl+v"});
//     editor->waitForText("hello");
//
// Each test process makes at most one kit at a time. Servers are started in
// parallel-safe ways: Xvfb picks a free display, the buses and the sound
// server listen in the kit's own temporary folder.

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace velmorand_test {

class PulseAudioTestServer;

struct DesktopKitOptions {
    bool windowManager = true;
    bool sessionBus = true;
    bool accessibilityBus = true;  // needs sessionBus
    bool soundServer = true;
};

// The fixture editor: one Qt text field with accessibility forced on, which
// prints its whole text on every change.
class FixtureEditor {
public:
    FixtureEditor(const std::string& title, const std::vector<std::string>& environment);
    pid_t pid() const { return process_.pid(); }
    Window window() const { return window_; }
    // The last text the editor printed.
    const std::string& text() const { return text_; }
    // Waits until the editor's text contains the needle; false on time-out.
    bool waitForText(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // How often "Return" or "Escape" reached the field so far.
    int keyCount(const std::string& key);
    // Waits until the editor's window has (or has lost) the keyboard focus.
    bool waitForActive(bool active = true, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the editor says its accessibility bridge is up.
    bool waitForAccessible(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    void readPending(std::chrono::milliseconds timeout);
    ChildProcess process_;
    Window window_ = 0;
    std::string text_;
    bool accessible_ = false;
    bool active_ = false;
    std::vector<std::string> keys_;
};

class DesktopTestKit {
public:
    // Why the kit cannot run here (a missing program), or nothing.
    static std::optional<std::string> unavailableReason(const DesktopKitOptions& options = {});

    explicit DesktopTestKit(const DesktopKitOptions& options = {});
    ~DesktopTestKit();
    DesktopTestKit(const DesktopTestKit&) = delete;
    DesktopTestKit& operator=(const DesktopTestKit&) = delete;

    const std::string& displayName() const { return displayName_; }
    Display* display() const { return display_; }  // the kit's own connection
    const std::string& busAddress() const { return busAddress_; }
    const std::filesystem::path& folder() const { return folder_; }
    // The virtual microphone: a null sink whose monitor is the default source.
    static const char* sinkName();
    // The default output sink, separate from the microphone.
    static const char* outputSinkName();
    // Whether the default output is muted, as the sound server reports it.
    bool outputMuted();

    std::unique_ptr<FixtureEditor> startEditor(const std::string& title);

    // A plain top-level window owned by the kit (another application to the
    // code under test), mapped and managed by the window manager.
    Window createWindow(const std::string& title);

    // Makes the window active the way a pager would and waits until it is.
    bool activate(Window window, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Activates the editor and waits until it has the keyboard focus, so
    // typed keys reach it.
    bool activate(FixtureEditor& editor);
    Window activeWindow();

    // Key presses through XTest: "ctrl+v", "super+shift+d", "Escape".
    // Each combination is pressed and released in order.
    void typeKeys(const std::vector<std::string>& combinations);
    void pressKey(const std::string& keysym);
    void releaseKey(const std::string& keysym);
    // Releases every key XTest may still hold and turns Num Lock off.
    void resetKeyboard();
    void setNumLock(bool on);
    // A button click through XTest at a root position.
    void click(int x, int y, unsigned button = 1);

    // Ends the session bus (a desktop session whose bus went away); its
    // address stays in the environment.
    void stopSessionBus() { bus_.reset(); }
    // Ends the X server under every client (a display server that crashed,
    // or a logout that ends it first). The kit's own connection is closed
    // before; nothing that needs the display may be asked of the kit after.
    void stopXServer();

    // Runs a program with the kit's environment and answers its exit status.
    int run(const std::vector<std::string>& arguments);

private:
    void shutdown();
    void startX();
    void startWindowManager();
    void startSessionBus();
    void startAccessibilityBus();
    void addOutputSink();
    void setEnvironment(const char* name, const std::string& value);
    std::vector<std::string> environment() const;

    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    std::unique_ptr<ChildProcess> x_, windowManager_, bus_;
    std::unique_ptr<PulseAudioTestServer> sound_;
    std::string displayName_;
    std::string busAddress_;
    Display* display_ = nullptr;
    std::vector<Window> windows_;
};

}  // namespace velmorand_test

// Skips a test that needs the kit when its programs are missing, except under
// continuous integration (CI set), which installs them.
#define VELMORAND_NEEDS_DESKTOP_KIT(...)                                                           \
    do {                                                                                           \
        if (auto reason = velmorand_test::DesktopTestKit::unavailableReason(__VA_ARGS__)) {         \
            if (std::getenv("CI") != nullptr) FAIL() << *reason;                                   \
            GTEST_SKIP() << *reason;                                                               \
        }                                                                                          \
    } while (false)

// The same for one more program a test runs (from the Debian package named),
// which scripts/install-deps.sh installs for continuous integration.
#define VELMORAND_NEEDS_PROGRAM(program, package)                                                  \
    do {                                                                                           \
        if (!velmorand_test::ChildProcess::findProgram(program)) {                                 \
            const std::string reason = std::string(program) + " is not installed (Debian package " \
                                       package ")";                                                \
            if (std::getenv("CI") != nullptr) FAIL() << reason;                                    \
            GTEST_SKIP() << reason;                                                                \
        }                                                                                          \
    } while (false)
