#pragma once

// Opens an address with the user's preferred handler by starting xdg-open
// (or another opener program) without waiting for it. Safe from any thread.
//
// The dictation core's two settings addresses are no addresses any handler
// knows, so they are mapped here:
// - "settings:microphone" starts the desktop's sound settings, where the
//   input device is chosen: GNOME's or KDE's when that desktop runs
//   ($XDG_CURRENT_DESKTOP), else a mixer (pavucontrol, pavucontrol-qt), else
//   whichever of those is installed. None installed: open() answers false.
// - "settings:accessibility" has nothing to open on X11 (sending keys needs
//   the X server's XTest extension, not a permission): open() answers false.

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/UrlOpener.h"

namespace platform::desktop {

class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    // True when a program could be started; its own outcome is not awaited.
    bool open(std::string_view url) override;
    // The program and arguments open() starts for the address, looked up in
    // $PATH now; none when nothing can open it.
    std::optional<std::vector<std::string>> commandFor(std::string_view url) const;

private:
    std::string program_;
};

}  // namespace platform::desktop
