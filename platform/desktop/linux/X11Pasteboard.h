#pragma once

// The CLIPBOARD selection as a pasteboard. A snapshot asks the owner for its
// TARGETS and then for every target except the meta targets (TARGETS,
// TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE), large (INCR) transfers
// included, each with a time-out; an X clipboard holds one item. Restoring
// or setting text makes us the owner: a worker thread with its own
// connection serves the selection (INCR for large data), so pastes never
// wait for the application's main loop. Transient text is offered with one
// more target, "x-kde-passwordManagerHint" holding "secret": the convention
// by which password managers ask clipboard histories not to record an
// entry. A restore offers exactly what the snapshot held. Requests for
// several targets at once (MULTIPLE) are served too.
//
// When the pasteboard goes (the application quits) while it owns the
// clipboard, it hands the content to a running clipboard manager first (the
// freedesktop CLIPBOARD_MANAGER selection, converted to SAVE_TARGETS, as
// toolkit applications do at exit), waiting a few seconds at most, so the
// user's clipboard outlives the application.
//
// Safe from any thread. Without a display the pasteboard is empty and
// stays so; the constructor logs why.

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/linux/X11Display.h"

namespace platform::desktop {

class X11Pasteboard final : public Pasteboard, private x11::X11EventThread {
public:
    X11Pasteboard();
    ~X11Pasteboard() override;

    PasteboardSnapshot snapshot() override;
    void restore(const PasteboardSnapshot& snapshot) override;
    void setString(std::string_view text) override;
    void setTransientString(std::string_view text) override;
    std::uint64_t changeCount() const override { return changeCount_.load(); }
    // The UTF8_STRING target only: no other representation is fetched.
    std::optional<std::string> plainText() override;

private:
    using Offer = std::vector<std::pair<Atom, std::vector<std::uint8_t>>>;
    struct Transfer {
        Atom type = None;
        const std::vector<std::uint8_t>* data = nullptr;  // into offer_, kept while transfers run
        std::size_t offset = 0;
    };
    struct Property {
        Atom type = None;
        std::vector<std::uint8_t> bytes;
    };

    void onStart(Display* display) override;
    void handleEvent(Display* display, XEvent& event) override;
    void onStop(Display* display) override;

    PasteboardSnapshot takeSnapshot(Display* display);
    std::optional<std::vector<std::uint8_t>> convert(Display* display, Atom target);
    std::optional<Property> readProperty(Display* display, bool remove);
    std::optional<std::vector<std::uint8_t>> readIncremental(Display* display);
    void ownText(std::string_view text, bool transient);
    bool own(Display* display, Offer offer);
    void dropOffer();  // keeps data that running transfers still read
    void serve(Display* display, const XSelectionRequestEvent& request);
    bool answer(Display* display, const XSelectionRequestEvent& request, Atom property);
    bool answerTarget(Display* display, Window requestor, Atom target, Atom property);
    bool answerMultiple(Display* display, Window requestor, Atom property);
    void handOverToManager(Display* display);
    void continueTransfer(Display* display, const XPropertyEvent& event);

    std::atomic<std::uint64_t> changeCount_{0};
    // Event thread only.
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, property_ = None, utf8_ = None,
         multiple_ = None;
    Time ownedSince_ = CurrentTime;
    Offer offer_;
    std::vector<Offer> retired_;  // offers that running transfers still read
    std::map<std::pair<Window, Atom>, Transfer> transfers_;
    int fixesEventBase_ = -1;
    std::size_t chunk_ = 0;
};

}  // namespace platform::desktop
