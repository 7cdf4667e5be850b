/*
 * Acts as a small X11 clipboard manager for tests. The constructor claims CLIPBOARD_MANAGER on its
 * own window and starts a thread that runs the event loop; a SAVE_TARGETS request makes it fetch
 * the clipboard owner's content with one MULTIPLE conversion, keep the bytes, take CLIPBOARD over
 * and record the UTF8_STRING text. It then serves those bytes to other clients until it loses
 * CLIPBOARD. The list of saved texts is guarded by mutex_ because the test thread reads it; the
 * destructor stops the thread through stopping_ and an eventfd before closing the display.
 */
#include "ClipboardManagerTestServer.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

#include "ChildProcess.h"

namespace velmorand_test {

namespace {

// Bound on each wait for a SelectionNotify during a save.
constexpr auto kStepTimeout = std::chrono::seconds(5);

// A property of `window`: its 32-bit items (atoms) or its bytes, by format.
struct Property {
    std::vector<unsigned long> items;
    std::vector<unsigned char> bytes;
};

// The length asked for is in 32-bit units; a property of format 16, or one that cannot be read,
// leaves both vectors empty.
Property readProperty(Display* display, Window window, Atom property, bool remove) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Property result;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, remove ? True : False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib widens them to long
            result.items.assign(items, items + count);
        } else if (format == 8) {
            result.bytes.assign(data, data + count);
        }
    }
    if (data != nullptr) XFree(data);
    return result;
}

}  // namespace

ClipboardManagerTestServer::ClipboardManagerTestServer() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw std::runtime_error("the clipboard manager cannot open the display");
    // A 1x1 window at -10,-10, never mapped here, used only as selection owner and property
    // holder.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    saveTargets_ = XInternAtom(display_, "SAVE_TARGETS", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    multiple_ = XInternAtom(display_, "MULTIPLE", False);
    atomPair_ = XInternAtom(display_, "ATOM_PAIR", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    pairs_ = XInternAtom(display_, "_TEST_MANAGER_PAIRS", False);
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    XSync(display_, False);
    // The owner read back after XSync must be this window, else construction fails.
    if (XGetSelectionOwner(display_, manager_) != window_) {
        // The destructor does not run after a throw, so the display is closed here.
        XCloseDisplay(display_);
        throw std::runtime_error("another clipboard manager runs");
    }
    // The destructor writes to this eventfd so the poll in run wakes at once rather than after up
    // to 200 ms.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

ClipboardManagerTestServer::~ClipboardManagerTestServer() {
    // Set before the write so the loop sees it when the poll wakes.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::vector<std::string> ClipboardManagerTestServer::savedTexts() {
    std::lock_guard lock(mutex_);
    return saved_;
}

bool ClipboardManagerTestServer::waitForSaves(std::size_t count, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return savedTexts().size() >= count; }, timeout);
}

void ClipboardManagerTestServer::run() {
    while (!stopping_) {
        // Events Xlib has already queued are handled before polling, since poll only sees data
        // still on the socket.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        // The 200 ms limit rechecks stopping_ even when no wake arrives.
        pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(descriptors, 2, 200);
    }
}

void ClipboardManagerTestServer::handle(XEvent& event) {
    if (event.type == SelectionRequest) {
        if (event.xselectionrequest.selection == manager_ && event.xselectionrequest.target == saveTargets_) {
            save(event.xselectionrequest);
        } else {
            serve(event.xselectionrequest);
        }
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
        // Losing CLIPBOARD drops the held content, so serve refuses everything until the next
        // save.
        held_.clear();
    }
}

bool ClipboardManagerTestServer::waitForNotify(XEvent& event) {
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    // Only the SelectionNotify for window_ is taken; other events stay queued for run, and the
    // socket is polled 50 ms at a time so the deadline is noticed.
    while (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&descriptor, 1, 50);
    }
    return true;
}

void ClipboardManagerTestServer::save(const XSelectionRequestEvent& request) {
    std::map<Atom, std::vector<unsigned char>> taken;
    // The targets to keep: the ones the requestor names, else all it offers.
    std::vector<unsigned long> wanted;
    // The requestor may name the targets as atoms in the request property; when it does not, or
    // the list is empty, the owner's TARGETS answer is read into pairs_ and deleted.
    if (request.property != None) wanted = readProperty(display_, request.requestor, request.property, false).items;
    if (wanted.empty()) {
        XConvertSelection(display_, clipboard_, targets_, pairs_, window_, CurrentTime);
        XEvent reply;
        if (waitForNotify(reply) && reply.xselection.property != None) {
            wanted = readProperty(display_, window_, pairs_, true).items;
        }
    }
    std::vector<unsigned long> pairs;
    for (const unsigned long target : wanted) {
        // TARGETS, MULTIPLE and SAVE_TARGETS name no content, so they are not fetched.
        if (target == targets_ || target == multiple_ || target == saveTargets_) continue;
        pairs.push_back(target);
        // The index is taken after the target is pushed: targets A and B give A, _TEST_MANAGER_0,
        // B, _TEST_MANAGER_1 (sizes 1 and 3, halved to 0 and 1).
        pairs.push_back(XInternAtom(display_, ("_TEST_MANAGER_" + std::to_string(pairs.size() / 2)).c_str(), False));
    }
    if (!pairs.empty()) {
        XChangeProperty(display_, window_, pairs_, atomPair_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
        // The ATOM_PAIR list written to pairs_ is the parameter of the MULTIPLE conversion.
        XConvertSelection(display_, clipboard_, multiple_, pairs_, window_, CurrentTime);
        XEvent reply;
        if (waitForNotify(reply) && reply.xselection.property != None) {
            const auto answered = readProperty(display_, window_, pairs_, false).items;
            // A None property in the answered list marks a target the owner did not convert; each
            // other property is read and deleted, and only 8-bit data keeps its bytes.
            for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
                if (answered[i + 1] == None) continue;
                taken[answered[i]] = readProperty(display_, window_, answered[i + 1], true).bytes;
            }
        }
    }
    std::string text;
    // Without UTF8_STRING the recorded text is empty but still recorded.
    if (const auto it = taken.find(utf8_); it != taken.end()) text.assign(it->second.begin(), it->second.end());
    // With nothing taken, the previous content and clipboard ownership stay as they were.
    if (!taken.empty()) {
        held_ = std::move(taken);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    }
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    // The reply reports success whatever was taken; with no property named, the target stands in
    // as the property, as the request itself does.
    notify.xselection.property = request.property != None ? request.property : request.target;
    notify.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &notify);
    XFlush(display_);
    // Recorded only after the reply is sent, so waitForSaves sees the count once the requestor has
    // been answered.
    std::lock_guard lock(mutex_);
    saved_.push_back(text);
}

void ClipboardManagerTestServer::serve(const XSelectionRequestEvent& request) {
    const Atom property = request.property != None ? request.property : request.target;
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.time = request.time;
    // None means refusal: for another selection, with nothing held, or for a target not held.
    notify.xselection.property = None;
    if (request.selection == clipboard_ && !held_.empty()) {
        if (request.target == targets_) {
            // TARGETS lists itself first, then every held target in the map's atom order.
            std::vector<unsigned long> atoms{targets_};
            for (const auto& [target, bytes] : held_) atoms.push_back(target);
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            notify.xselection.property = property;
        } else if (const auto it = held_.find(request.target); it != held_.end()) {
            XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace, it->second.data(),
                            static_cast<int>(it->second.size()));
            notify.xselection.property = property;
        }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &notify);
    XFlush(display_);
}

}  // namespace velmorand_test
