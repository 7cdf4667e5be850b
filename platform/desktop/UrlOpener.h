#pragma once

// Opening an address with the user's preferred handler.

#include <string_view>

namespace platform::desktop {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Answers whether the request could be handed over.
    virtual bool open(std::string_view url) = 0;
};

}  // namespace platform::desktop
