#pragma once

// Starting the application when the user logs in. Call from one thread at a
// time: an implementation may rewrite a file of the user's without a lock.

#include <string>

namespace platform::desktop {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // The real state, read back from the system (not a remembered flag).
    virtual bool isEnabled() = 0;
    // Answers an empty string on success, else the error's description.
    virtual std::string setEnabled(bool enabled) = 0;
};

}  // namespace platform::desktop
