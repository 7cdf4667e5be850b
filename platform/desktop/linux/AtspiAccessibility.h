#pragma once

// Other applications' accessibility trees over AT-SPI. Every AT-SPI call
// is a synchronous D-Bus round trip to the target, so all of them run on a
// worker thread of our own with short time-outs: a target that waits for
// our clipboard while we wait for its answer cannot deadlock the main
// thread, which gets an absent answer after the time-out instead.
//
// The worker thread speaks the protocol itself over a private connection to
// the accessibility bus that it alone opens, uses and closes, attached to no
// main loop. The client library of the protocol is not used: it attaches
// its connections to the process's default GLib main context, which the
// toolkit's event loop runs on the interface thread, so that thread would
// dispatch the connection's messages and change the library's unlocked
// state while the worker calls into it.
//
// AT-SPI has no desktop-wide focused element: the focused element is
// searched in the application of the active window. A password field's
// value is never read. Without an accessibility bus every answer is absent
// (logged once), so pastes count as unverified and dictation still works.
// "Trusted" means we can send keys (the display has XTest).
//
// Safe from any thread; elements may be used from any thread too.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop/Accessibility.h"

namespace platform::desktop {

class AtspiWorker;

class AtspiAccessibility final : public Accessibility {
public:
    AtspiAccessibility(WindowSystem& windows, std::function<bool()> canSendKeys);
    ~AtspiAccessibility() override;

    bool isTrusted() override;
    bool isTrustedWithPrompt() override;
    AccessibleElementRef focusedElement() override;
    AccessibleElementRef focusedElement(ProcessId pid) override;

private:
    WindowSystem& windows_;
    std::function<bool()> canSendKeys_;
    std::shared_ptr<AtspiWorker> worker_;
};

}  // namespace platform::desktop
