#pragma once

// Launch at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/velmorand.desktop, whose Exec= names this
// program's path, quoted as desktop entries require. The state is read back from
// the file each time: no file, Hidden=true or
// X-GNOME-Autostart-enabled=false reads as off. Turning it off removes our
// file; it writes Hidden=true instead when a system-wide entry of the same
// name would still start us. The entry is replaced whole (a temporary file
// made beside it, never through a link, synced, then renamed): a write that
// fails leaves the previous entry and is reported. Any thread may call it,
// one at a time.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/LoginItem.h"

namespace platform::desktop {

class XdgLoginItem final : public LoginItem {
public:
    // `configFolder` empty: $XDG_CONFIG_HOME (else ~/.config; with no home
    // folder at all, there is no entry and setEnabled says so). `command`
    // empty: this program's path.
    explicit XdgLoginItem(std::filesystem::path configFolder = {}, std::string command = {},
                          std::vector<std::filesystem::path> systemFolders = {"/etc/xdg"});
    bool isEnabled() override;
    std::string setEnabled(bool enabled) override;
    const std::filesystem::path& entryPath() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::string command_;
    std::vector<std::filesystem::path> systemEntries_;
};

// One argument of an Exec key, written as the desktop-entry rules want it:
// '%' doubled (it starts field codes); an argument with a space or another
// reserved character in double quotes, with '"', '`', '$' and '\' escaped
// by a backslash; then the string escapes of the value (a backslash doubled,
// so a literal backslash in a quoted argument takes four).
std::string execArgument(std::string_view argument);

// The keys of a desktop entry's [Desktop Entry] group (other groups,
// comments and malformed lines are skipped; a later key wins).
std::map<std::string, std::string> parseDesktopEntry(std::string_view text);

}  // namespace platform::desktop
