#pragma once

// Desktop notifications.

#include <functional>
#include <string>

namespace platform::desktop {

struct Notification {
    std::string identifier;          // unique per request
    std::string categoryIdentifier;  // "PASTE_FAILED" offers the "Copy" action
    std::string title;
    std::string body;                // plain text; the implementation escapes it
    std::string copyText;            // what the "Copy" action puts on the clipboard
    bool playDefaultSound = true;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Posts the notification at once and returns. When delivery fails,
    // `onError` (if set) is called with the error's description, on any thread.
    virtual void post(const Notification& notification,
                      std::function<void(const std::string& error)> onError) = 0;
};

}  // namespace platform::desktop
