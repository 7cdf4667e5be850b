#pragma once

// Opening an address with the user's preferred handler. Safe to call from
// any thread; open() never waits for the handler itself.

#include <string_view>

namespace platform::desktop {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Answers whether the request could be handed over.
    virtual bool open(std::string_view url) = 0;
};

}  // namespace platform::desktop
