#pragma once

// Opens an address with the user's preferred handler by starting xdg-open
// (or another opener program) without waiting for it. Safe from any thread.

#include <string>

#include "platform/desktop/UrlOpener.h"

namespace platform::desktop {

class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    // True when the opener could be started; its own outcome is not awaited.
    bool open(std::string_view url) override;

private:
    std::string program_;
};

}  // namespace platform::desktop
