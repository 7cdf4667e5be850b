/*
 * Builds and tears down the private desktop behind DesktopTestKit and drives the fixture editor
 * child process. The constructor makes a temporary folder, points the XDG variables into it, then
 * starts Xvfb, openbox, the session bus, the accessibility bus and the sound server in that order,
 * each waiting up to kStartTimeout. If any step throws, shutdown() undoes whatever was started.
 * setEnvironment records every previous value so shutdown can restore them. FixtureEditor learns
 * its window, text, keys, focus and accessibility state only by parsing the lines the child
 * prints, and XTest input goes through the kit's own display connection.
 */
#include "DesktopTestKit.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/desktop/linux/X11Display.h"
#include "tests/platform/audio/PulseAudioTestServer.h"

namespace velmorand_test {

namespace {

// The single deadline used for every server start, the editor's first window line and each wait
// for a window to be mapped.
constexpr auto kStartTimeout = std::chrono::seconds(60);  // a slow, shared CI machine

// New windows take no focus on their own: a late-mapped window must never
// steal the focus from the one a test just activated.
const char* const kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>no</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
)";

// Modifier aliases map to their left-hand keys. Any other name goes to XStringToKeysym, which
// takes keysym names such as "Return", "v" or "plus". An empty or unknown name throws
// invalid_argument.
KeySym keysymFor(const std::string& name) {
    if (name == "ctrl" || name == "control") return XK_Control_L;
    if (name == "shift") return XK_Shift_L;
    if (name == "alt") return XK_Alt_L;
    if (name == "super") return XK_Super_L;
    if (name == "altgr") return XK_ISO_Level3_Shift;
    const KeySym keysym = XStringToKeysym(name.c_str());
    if (keysym == NoSymbol) throw std::invalid_argument("unknown key " + name);
    return keysym;
}

// Splits on every '+': "super+shift+d" gives {"super", "shift", "d"}, and a name without '+' gives
// one part. "ctrl+" gives {"ctrl", ""}, and the empty part later throws in keysymFor, so the '+'
// key itself must be written as "plus".
std::vector<std::string> splitPlus(const std::string& combination) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = combination.find('+', start);
        parts.push_back(combination.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) return parts;
        start = plus + 1;
    }
}

// Sends a method call with no arguments and blocks up to timeoutMs for the reply. No reply throws,
// with the D-Bus error text or "no reply". A reply whose first argument is not a string yields "",
// which the caller treats as failure.
std::string callBusForString(DBusConnection* connection, const char* service, const char* path, const char* interface,
                             const char* method, int timeoutMs) {
    DBusMessage* call = dbus_message_new_method_call(service, path, interface, method);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &error);
    dbus_message_unref(call);
    if (reply == nullptr) {
        std::string message = error.message ? error.message : "no reply";
        dbus_error_free(&error);
        throw std::runtime_error(std::string(method) + " failed: " + message);
    }
    const char* text = nullptr;
    std::string result;
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) result = text;
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return result;
}

}  // namespace

// --- FixtureEditor ---------------------------------------------------------

FixtureEditor::FixtureEditor(const std::string& title, const std::vector<std::string>& environment)
    : process_({VELMORAND_FIXTURE_EDITOR, title}, ChildOptions{environment, true, std::nullopt, {}}) {
    // Polls the child's output in 200 ms slices until a "window" line arrives, the deadline passes
    // or the child exits. An early exit stops the wait at once rather than running out the clock.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (window_ == 0 && std::chrono::steady_clock::now() < deadline) {
        readPending(std::chrono::milliseconds(200));
        if (process_.exited()) break;
    }
    if (window_ == 0) throw std::runtime_error("the fixture editor did not show its window");
}

// Only the first read waits the full timeout. Each line handled sets the timeout to zero, so the
// loop drains lines already printed and returns as soon as none is waiting.
void FixtureEditor::readPending(std::chrono::milliseconds timeout) {
    while (auto line = process_.readLine(timeout)) {
        if (line->rfind("window ", 0) == 0) {
            // The id arrives in decimal: "window 4194307" sets window_ to 4194307.
            window_ = std::stoul(line->substr(7));
        } else if (line->rfind("text ", 0) == 0) {
            text_.clear();
            const std::string escaped = line->substr(5);
            // Undoes the editor's escaping. Backslash-n becomes a newline, and a backslash before
            // any other character yields that character, so "\\" becomes one backslash. A lone
            // backslash at the end is kept as it is.
            for (std::size_t i = 0; i < escaped.size(); ++i) {
                if (escaped[i] == '\\' && i + 1 < escaped.size()) {
                    ++i;
                    text_ += escaped[i] == 'n' ? '\n' : escaped[i];
                } else {
                    text_ += escaped[i];
                }
            }
        } else if (*line == "text") {
            // A bare "text" line, with no space after it, stands for an empty field.
            text_.clear();
        } else if (line->rfind("key ", 0) == 0) {
            keys_.push_back(line->substr(4));
        } else if (line->rfind("active ", 0) == 0) {
            // Any "active" line other than "active 1" counts as having lost the focus.
            active_ = *line == "active 1";
        } else if (*line == "accessible") {
            accessible_ = true;
        }
        timeout = std::chrono::milliseconds(0);
    }
}

// Each check first reads for up to 50 ms, so the loop stays paced by the editor's output and text_
// stays current.
bool FixtureEditor::waitForText(const std::string& needle, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            readPending(std::chrono::milliseconds(50));
            return text_.find(needle) != std::string::npos;
        },
        timeout);
}

// Reads for up to 100 ms first, so keys printed just before the call are counted. keys_ keeps
// every key since the editor started, so the count only grows.
int FixtureEditor::keyCount(const std::string& key) {
    readPending(std::chrono::milliseconds(100));
    int count = 0;
    for (const auto& k : keys_) count += k == key ? 1 : 0;
    return count;
}

bool FixtureEditor::waitForActive(bool active, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            readPending(std::chrono::milliseconds(50));
            return active_ == active;
        },
        timeout);
}

bool FixtureEditor::waitForAccessible(std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            readPending(std::chrono::milliseconds(50));
            return accessible_;
        },
        timeout);
}

// --- DesktopTestKit --------------------------------------------------------

const char* DesktopTestKit::sinkName() { return PulseAudioTestServer::kSinkName; }

const char* DesktopTestKit::outputSinkName() { return "velmorand_output"; }

// Adds a second null sink (48 kHz, stereo) and makes it the default sink. The microphone sink's
// monitor becomes the default source. The first pactl command with a nonzero status stops the
// chain and throws.
void DesktopTestKit::addOutputSink() {
    const std::string output = outputSinkName();
    const std::string microphone = std::string(sinkName()) + ".monitor";
    if (run({"pactl", "load-module", "module-null-sink", "sink_name=" + output, "rate=48000", "channels=2"}) != 0 ||
        run({"pactl", "set-default-sink", output}) != 0 || run({"pactl", "set-default-source", microphone}) != 0) {
        throw std::runtime_error("cannot add the output sink to the test sound server");
    }
}

// Only pactl's first output line is read, and it must start with "Mute: ". "Mute: yes" means muted
// and any other "Mute: " line means not muted. No line at all throws.
bool DesktopTestKit::outputMuted() {
    ChildOptions options;
    options.environment = environment();
    options.captureOutput = true;
    options.log = folder_ / "commands.log";
    ChildProcess pactl({"pactl", "get-sink-mute", outputSinkName()}, options);
    const auto line = pactl.readLine(std::chrono::seconds(60));
    pactl.wait(std::chrono::seconds(10));
    if (!line || line->rfind("Mute: ", 0) != 0) throw std::runtime_error("pactl did not report the output's mute state");
    return *line == "Mute: yes";
}

// Xvfb is always required. The other programs are added per option and checked in order, and only
// the first missing one is reported. The accessibility bus launcher is looked up at its fixed
// libexec path.
std::optional<std::string> DesktopTestKit::unavailableReason(const DesktopKitOptions& options) {
    std::vector<std::pair<const char*, const char*>> programs{{"Xvfb", "xvfb"}};
    if (options.windowManager) programs.emplace_back("openbox", "openbox");
    if (options.sessionBus) programs.emplace_back("dbus-daemon", "dbus-daemon");
    if (options.accessibilityBus) programs.emplace_back("/usr/libexec/at-spi-bus-launcher", "at-spi2-core");
    if (options.soundServer) {
        programs.emplace_back("pulseaudio", "pulseaudio");
        programs.emplace_back("paplay", "pulseaudio-utils");
        programs.emplace_back("pactl", "pulseaudio-utils");
    }
    for (const auto& [program, package] : programs) {
        if (!ChildProcess::findProgram(program)) {
            return std::string(program) + " is not installed (Debian package " + package + ")";
        }
    }
    return std::nullopt;
}

DesktopTestKit::DesktopTestKit(const DesktopKitOptions& options) {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
    char pattern[] = "/tmp/velmorand-desktop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create the kit's folder");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "runtime");
    // Owner-only access, as XDG_RUNTIME_DIR requires of its folder.
    std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "config");
    setEnvironment("XDG_RUNTIME_DIR", (folder_ / "runtime").string());
    setEnvironment("XDG_CONFIG_HOME", (folder_ / "config").string());
    // The saved output state lives here: tests running side by side must
    // never repair or remove each other's.
    setEnvironment("XDG_STATE_HOME", (folder_ / "state").string());
    // An empty value unsets the variable, so nothing inherited from the host points the test's
    // libraries at another accessibility bus or a Wayland display.
    setEnvironment("AT_SPI_BUS_ADDRESS", "");
    setEnvironment("WAYLAND_DISPLAY", "");
    try {
        startX();
        if (options.windowManager) startWindowManager();
        // Without a bus of its own the kit names one that is not there: the
        // D-Bus library would otherwise try to launch one for the display,
        // forking inside a threaded test and leaking its buffers when it fails.
        if (options.sessionBus) startSessionBus();
        else setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "runtime" / "no-session-bus").string());
        // The accessibility bus is reached only through the session bus, so it is skipped without
        // one.
        if (options.sessionBus && options.accessibilityBus) startAccessibilityBus();
        if (options.soundServer) {
            sound_ = std::make_unique<PulseAudioTestServer>();
            addOutputSink();
        }
    } catch (...) {
        // Safe on a half-built kit: each part is reset only if it was made, and every environment
        // change recorded so far is restored.
        shutdown();
        throw;
    }
}

DesktopTestKit::~DesktopTestKit() { shutdown(); }

// The sound server, bus and window manager go first. The kit's X connection is closed before the X
// server ends. Entries are restored newest first, so a variable set more than once ends with the
// value it had before the kit. Errors while removing the folder are ignored.
void DesktopTestKit::shutdown() {
    sound_.reset();
    bus_.reset();
    windowManager_.reset();
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    x_.reset();
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    savedEnvironment_.clear();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

void DesktopTestKit::stopXServer() {
    // Closing the connection first means display_ is null once the server is gone, so shutdown()
    // later does not touch it again.
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    x_.reset();
}

void DesktopTestKit::setEnvironment(const char* name, const std::string& value) {
    const char* previous = std::getenv(name);
    // A record is kept on every call, even for a name already set, and the reverse restore in
    // shutdown() makes the oldest record win.
    savedEnvironment_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
}

std::vector<std::string> DesktopTestKit::environment() const {
    // The environment handed to child processes: a private home, Qt on X11 and accessibility
    // forced on. DISPLAY and the bus address reach the children through the process environment
    // that setEnvironment changed.
    return {"HOME=" + (folder_ / "home").string(), "QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
            "QT_ACCESSIBILITY=1", "NO_AT_BRIDGE=0"};
}

void DesktopTestKit::startX() {
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of other children. keepDescriptors passes only the write end to
    // Xvfb, which with -displayfd picks a free display and writes its number there, followed by a
    // newline.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ChildOptions options;
    options.log = folder_ / "xvfb.log";
    options.keepDescriptors = {pipeFds[1]};
    x_ = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen",
                                                                 "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                        options);
    ::close(pipeFds[1]);
    std::string number;
    pollfd descriptor{pipeFds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&descriptor, 1, 200) <= 0) continue;
        char chunk[32];
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        number.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    // Output "3\n" gives ":3".
    displayName_ = ":" + number.substr(0, number.find('\n'));
    setEnvironment("DISPLAY", displayName_);
    display_ = XOpenDisplay(displayName_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open the test display " + displayName_);
}

void DesktopTestKit::startWindowManager() {
    const auto config = folder_ / "openbox-rc.xml";
    std::ofstream(config) << kOpenboxConfig;
    ChildOptions options;
    options.environment = environment();
    options.log = folder_ / "openbox.log";
    windowManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--config-file", config.string(), "--sm-disable"}, options);
    const Window root = DefaultRootWindow(display_);
    // Openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen, so its
    // presence marks the start.
    if (!waitUntil([&] { return platform::desktop::x11::cardinalValue(display_, root, "_NET_SUPPORTING_WM_CHECK").has_value(); }, kStartTimeout)) {
        throw std::runtime_error("the window manager did not start");
    }
}

void DesktopTestKit::startSessionBus() {
    ChildOptions options;
    options.environment = environment();
    options.captureOutput = true;
    options.log = folder_ / "dbus.log";
    const auto socket = folder_ / "runtime" / "bus";
    // --print-address=1 writes the listening address to standard output, which is captured and
    // read as the first line.
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                                   "--address=unix:path=" + socket.string(), "--print-address=1"},
                                          options);
    const auto address = bus_->readLine(kStartTimeout);
    if (!address || address->empty()) throw std::runtime_error("the session bus did not start");
    busAddress_ = *address;
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", busAddress_);
}

void DesktopTestKit::startAccessibilityBus() {
    DBusError error;
    dbus_error_init(&error);
    // A private connection, so closing it affects no shared connection the process may hold.
    DBusConnection* connection = dbus_connection_open_private(busAddress_.c_str(), &error);
    if (connection == nullptr || !dbus_bus_register(connection, &error)) {
        std::string message = error.message ? error.message : "";
        dbus_error_free(&error);
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        throw std::runtime_error("cannot reach the test session bus: " + message);
    }
    std::string address;
    try {
        // Asking org.a11y.Bus for its address makes the session bus start the launcher. The
        // connection is closed on every path.
        address = callBusForString(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                   static_cast<int>(std::chrono::milliseconds(kStartTimeout).count()));
    } catch (...) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        throw;
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    if (address.empty()) throw std::runtime_error("the accessibility bus did not start");
}

std::unique_ptr<FixtureEditor> DesktopTestKit::startEditor(const std::string& title) {
    auto editor = std::make_unique<FixtureEditor>(title, environment());
    const Window window = editor->window();
    XWindowAttributes attributes{};
    // The editor has already printed its window id; this waits until that window is actually
    // viewable.
    if (!waitUntil(
            [&] {
                return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
            },
            kStartTimeout)) {
        throw std::runtime_error("the fixture editor's window was not mapped");
    }
    return editor;
}

Window DesktopTestKit::createWindow(const std::string& title) {
    const Window root = DefaultRootWindow(display_);
    // A 300×200 white window at (600, 400). _NET_WM_PID names the test process, so the window is
    // tied to the kit's own process.
    const Window window = XCreateSimpleWindow(display_, root, 600, 400, 300, 200, 0, 0, WhitePixel(display_, 0));
    XStoreName(display_, window, title.c_str());
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display_, window);
    XSync(display_, False);
    XWindowAttributes attributes{};
    waitUntil(
        [&] {
            return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
        },
        kStartTimeout);
    windows_.push_back(window);
    return window;
}

Window DesktopTestKit::activeWindow() {
    return platform::desktop::x11::cardinalValue(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW").value_or(0);
}

bool DesktopTestKit::activate(Window window, std::chrono::milliseconds timeout) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // The window and timestamp follow the EWMH _NET_ACTIVE_WINDOW request. The request goes to the
    // root window with the substructure masks so the window manager receives it.
    event.xclient.data.l[0] = 2;  // a pager: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return waitUntil([&] { return activeWindow() == window; }, timeout);
}

bool DesktopTestKit::activate(FixtureEditor& editor) {
    // The focus wait runs only if the window manager reports the window active first.
    return activate(editor.window()) && editor.waitForActive(true);
}

void DesktopTestKit::pressKey(const std::string& keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysymFor(keysym)), True, CurrentTime);
    XSync(display_, False);
}

void DesktopTestKit::releaseKey(const std::string& keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysymFor(keysym)), False, CurrentTime);
    XSync(display_, False);
}

void DesktopTestKit::typeKeys(const std::vector<std::string>& combinations) {
    for (const auto& combination : combinations) {
        const auto keys = splitPlus(combination);
        // Keys go down in the order written and come up in reverse. "ctrl+shift+v" presses ctrl,
        // shift, v and releases v, shift, ctrl, with one XSync per combination.
        for (const auto& key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysymFor(key)), True, CurrentTime);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysymFor(*key)), False, CurrentTime);
        }
        XSync(display_, False);
    }
}

void DesktopTestKit::resetKeyboard() {
    char keys[32];
    // XQueryKeymap fills a 256-bit vector holding keycode c in bit c%8 of byte c/8, so keycode 37
    // is bit 5 of byte 4. Keycodes below 8 are never used by X.
    XQueryKeymap(display_, keys);
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display_, static_cast<unsigned>(code), False, CurrentTime);
    }
    // setNumLock's XSync also flushes the releases queued above.
    setNumLock(false);
}

void DesktopTestKit::setNumLock(bool on) {
    // XkbKeysymToModifiers gives the modifier mask Num Lock is bound to. Locking that mask to
    // itself turns it on, and locking it to 0 turns it off.
    const unsigned mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
    XkbLockModifiers(display_, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(display_, False);
}

void DesktopTestKit::click(int x, int y, unsigned button) {
    // Screen -1 means the current screen, so x and y are root coordinates.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

int DesktopTestKit::run(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.environment = environment();
    options.log = folder_ / "commands.log";
    // The program's output goes to commands.log, and the call waits up to 60 seconds for its exit
    // status.
    ChildProcess process(arguments, options);
    return process.wait(std::chrono::seconds(60));
}

}  // namespace velmorand_test
