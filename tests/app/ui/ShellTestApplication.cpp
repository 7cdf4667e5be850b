/*
 * Sets up one shared desktop for a shell test process and provides the helpers its tests use on
 * it. A desktop kit and a QApplication on the xcb platform are each built once, on first use, and
 * the kit is always built before the application. Helpers that need either one reach it through
 * shellDesktop or shellApplication. SelectionClaim acts as a separate X client on its own
 * connection, while allowedActions reads window-manager state through Qt's own connection. The
 * other helpers save screenshots under the build folder, close a forgotten modal dialog after a
 * delay, and put the focus in another window.
 */
#include "ShellTestApplication.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "DesktopTestKit.h"

// The font library keeps caches for the life of the process, and so does
// the D-Bus library the Qt D-Bus thread reads with (its read buffer).
extern "C" const char* __lsan_default_suppressions() {
    // The returned text is read by LeakSanitizer, with one suppression pattern per line.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace velmorand::ui::testing {

namespace {

// shellDesktop and shellDesktopUnavailable share this single object, so the availability check
// uses the same options the kit is built with.
const velmorand_test::DesktopKitOptions& shellKitOptions() {
    // A session bus for the notification server of the shell's tests.
    static const velmorand_test::DesktopKitOptions options{true, true, false, false};
    return options;
}

velmorand_test::DesktopTestKit& shellDesktop() {
    // The kit is built on the first call and lives until the process exits.
    static velmorand_test::DesktopTestKit kit(shellKitOptions());
    return kit;
}

}  // namespace

std::optional<std::string> shellDesktopUnavailable() {
    // Passes the shared options but does not call shellDesktop, so it never constructs the kit
    // itself.
    return velmorand_test::DesktopTestKit::unavailableReason(shellKitOptions());
}

void workInAnotherApplication() {
    // Makes sure the kit and the application exist before a window is made on that desktop.
    shellApplication();
    velmorand_test::DesktopTestKit& kit = shellDesktop();
    // This window is made once per process, so later calls reuse it and only activate it and type
    // into it again.
    static const Window other = kit.createWindow("Another application");
    // Throwing here makes the test fail at setup, instead of running on with the focus still in
    // the application under test.
    if (!kit.activate(other)) throw std::runtime_error("the other application's window cannot be activated");
    kit.typeKeys({"a"});
}

QApplication& shellApplication() {
    // The kit first: it sets DISPLAY for the application that follows.
    shellDesktop();
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals.
    static int argc = 1;
    static char name[] = "velmorand_shell_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals are already gone, and a
    // QApplication torn down after them crashes. The pointer keeps it reachable.
    static QApplication* const application = [] {
        // Set before construction, because the platform plugin is chosen in the QApplication
        // constructor; the xcb helpers below rely on it.
        qputenv("QT_QPA_PLATFORM", "xcb");
        auto* app = new QApplication(argc, argv);
        // Keeps the application running when a test closes its last window, so later tests in the
        // same process can still use it.
        app->setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *application;
}

namespace {

// Blocks for one round trip to the server. With only_if_exists set to 0, a new name is created; a
// missing reply gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

}  // namespace

SelectionClaim::SelectionClaim(const char* selection, const char* property, std::vector<std::uint32_t> values)
    : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // A 1×1 input-only child of the root that is never mapped; it exists only to own the selection
    // and carry the property.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (property) {
        // Written before the selection is claimed, so a client that reacts to the announcement
        // already finds the property.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, internAtom(connection_, property),
                            XCB_ATOM_CARDINAL, 32, uint32_t(values.size()), values.data());
    }
    const xcb_atom_t selectionAtom = internAtom(connection_, selection);
    xcb_set_selection_owner(connection_, window_, selectionAtom, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = internAtom(connection_, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selectionAtom;
    manager.data.data32[2] = window_;
    // The announcement goes to the root window with the StructureNotify mask; data32 holds the
    // timestamp, the selection atom and the owner window.
    xcb_send_event(connection_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    // Answered only once the server has made the claim.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

SelectionClaim::~SelectionClaim() {
    // Destroying the owner window gives up the selection; the round trip that follows ensures the
    // server has done this before the connection closes.
    xcb_destroy_window(connection_, window_);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
}

std::filesystem::path screenshotFolder() {
    const std::filesystem::path folder = std::filesystem::path(VELMORAND_BINARY_DIR) / "screenshots";
    // Does nothing if the folder already exists; it throws std::filesystem::filesystem_error if
    // the folder cannot be made.
    std::filesystem::create_directories(folder);
    return folder;
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const std::filesystem::path file = screenshotFolder() / (name.toStdString() + ".png");
    // grab renders only the widget's own contents, without the window manager's frame.
    widget.grab().save(QString::fromStdString(file.string()));
}

void saveFramedScreenshot(QWidget& window, const QString& name) {
    const std::filesystem::path file = screenshotFolder() / (name.toStdString() + ".png");
    const QRect frame = window.frameGeometry();
    // Falls back to the primary screen when the window has not been given a screen yet.
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // Window id 0 grabs the root, so this captures whatever lies inside the frame rectangle on
    // screen, including decorations and anything on top.
    screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(QString::fromStdString(file.string()));
}

std::vector<std::string> allowedActions(QWidget& window) {
    // Uses Qt's own X connection, which is valid only because shellApplication forces the xcb
    // platform.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    auto* reply = xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0, xcb_window_t(window.winId()),
                                                          internAtom(connection, "_NET_WM_ALLOWED_ACTIONS"),
                                                          XCB_ATOM_ATOM, 0, 64),
                                         nullptr);
    std::vector<std::string> names;
    if (reply) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes; for example, 28 bytes of 32-bit atoms give 7 atoms.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) {
            // Each atom costs one round trip; an atom whose name cannot be fetched is skipped.
            auto* name = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atoms[i]), nullptr);
            if (!name) continue;
            // Atom names are not NUL-terminated, so the string is built from an explicit length.
            names.emplace_back(xcb_get_atom_name_name(name), std::size_t(xcb_get_atom_name_name_length(name)));
            free(name);
        }
        free(reply);
    }
    return names;
}

ModalDialogDeadline::ModalDialogDeadline(int milliseconds) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
        // Closes whichever modal widget is active when the timer fires, which need not be the one
        // open when the deadline was made.
        if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
    });
    // The timer is a member, so destroying the deadline stops it before it fires.
    timer_.start(milliseconds);
}

bool maximisable(QWidget& window) {
    for (const std::string& action : allowedActions(window)) {
        // A prefix match, so both _NET_WM_ACTION_MAXIMIZE_HORZ and _NET_WM_ACTION_MAXIMIZE_VERT
        // count.
        if (action.starts_with("_NET_WM_ACTION_MAXIMIZE")) return true;
    }
    return false;
}

}  // namespace velmorand::ui::testing
