#pragma once
// Quits the application once the X server is gone: from the main thread and
// the normal way, so the event loop returns and everything is torn down in
// order, the settings still due to be written included.
//
// Two kinds of connection see the loss. Those of the desktop services report
// it from their own threads (platform/desktop/linux/DisplayLoss.h) and wake
// the main loop. The toolkit's own connection would end the process where it
// stands, from inside its event processing, with no teardown at all. The
// watch is an event source of the main loop that outranks the toolkit's: once
// the server is gone it is the one dispatched, every time from then on, so
// the toolkit's own handling never runs. Should the toolkit still come first
// (an event loop without GLib, or a loss that arrives between the loop's
// checks), `lastChance` runs from the toolkit's warning on the main thread,
// right before the toolkit ends the process, and does not return.
//
// Main thread only; create it after the QApplication.

#include <functional>
#include <memory>

namespace velmorand::ui {

class DisplayLossWatch {
public:
    DisplayLossWatch(std::function<void()> quit, std::function<void()> lastChance);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    struct Source;
    Source* source_ = nullptr;
};

}  // namespace velmorand::ui
