#pragma once

// A clipboard manager as desktops run one, reduced to the hand-over at an
// application's exit (the freedesktop CLIPBOARD_MANAGER convention): it owns
// the CLIPBOARD_MANAGER selection and, asked to convert it to SAVE_TARGETS,
// fetches the targets the requestor names (or the clipboard owner's TARGETS)
// with one MULTIPLE request, as desktop managers do, takes the clipboard over
// with what it got, and then answers the requestor. It serves the clipboard
// from then on, and keeps each hand-over's text for the test to look at.
//
//     velmorand_test::ClipboardManagerTestServer manager;  // on $DISPLAY
//     ... an application quits ...
//     manager.waitForSaves(1, 10s);
//     EXPECT_EQ(manager.savedTexts().front(), "what the user copied");

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmorand_test {

class ClipboardManagerTestServer {
public:
    ClipboardManagerTestServer();  // throws when the display cannot be opened
    ~ClipboardManagerTestServer();
    ClipboardManagerTestServer(const ClipboardManagerTestServer&) = delete;
    ClipboardManagerTestServer& operator=(const ClipboardManagerTestServer&) = delete;

    // The UTF8_STRING text of each hand-over, in order ("" when it had none).
    std::vector<std::string> savedTexts();
    // Waits until at least `count` hand-overs were answered; false on time-out.
    bool waitForSaves(std::size_t count, std::chrono::milliseconds timeout);

private:
    void run();
    void handle(XEvent& event);
    void save(const XSelectionRequestEvent& request);
    void serve(const XSelectionRequestEvent& request);
    bool waitForNotify(XEvent& event);

    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None, manager_ = None, saveTargets_ = None, targets_ = None, multiple_ = None, atomPair_ = None,
         utf8_ = None, pairs_ = None;
    std::map<Atom, std::vector<unsigned char>> held_;  // the taken-over clipboard; the thread's own
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> saved_;
    std::thread thread_;
};

}  // namespace velmorand_test
