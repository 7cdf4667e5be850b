/*
 * Reads and writes one autostart desktop entry in the user's config folder. When the user has
 * none, it falls back to the first existing system-wide entry of the same name. isEnabled parses
 * the entry's main group and reads it as on unless Hidden is exactly "true" or
 * X-GNOME-Autostart-enabled is exactly "false". setEnabled either deletes the user's entry or
 * writes a whole new one whose Exec line is the program path passed through execArgument.
 */
#include "platform/desktop/linux/XdgLoginItem.h"

#include <system_error>

#include "platform/base/RegularFile.h"
#include "platform/base/UserFolders.h"

namespace platform::desktop {

namespace {

std::string trimmed(std::string_view text) {
    // CR is trimmed too, so files with CRLF endings parse like plain ones: "Hidden=true\r" gives
    // the value "true".
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}


// Empty when there is no folder for it (no home folder at all).
std::filesystem::path entryIn(const std::filesystem::path& configFolder) {
    return configFolder.empty() ? configFolder : configFolder / "autostart/velmorand.desktop";
}

std::string ownProgram() {
    std::error_code error;
    // If /proc cannot tell the executable's path, a bare program name goes into Exec.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("velmorand") : path.string();
}

// Desktop entries are a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

bool entryEnabled(const std::filesystem::path& path) {
    // A FIFO or a device at the entry's name must not hang the preferences.
    const platform::FileRead read = platform::readRegularFile(path, kMaxEntryBytes);
    // Missing, unreadable, oversized or non-regular files all read as disabled.
    if (read.outcome != platform::FileRead::Outcome::read) return false;
    const auto keys = parseDesktopEntry(read.content);
    const auto value = [&](const char* key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    // Absent keys count as enabled; the comparisons are exact, so "True" does not hide the entry.
    return value("Hidden") != "true" && value("X-GNOME-Autostart-enabled") != "false";
}

}  // namespace

std::string execArgument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // Only arguments with a reserved character, or empty ones, are quoted. For example, 50%
    // becomes 50%%, /opt/my app becomes "/opt/my app" with the quotes, and an empty argument
    // becomes "".
    const bool quoted = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string quoting;  // the argument by the quoting rules
    for (const char c : argument) {
        if (c == '%') {
            quoting += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) quoting += '\\';
        quoting += c;
    }
    if (quoted) quoting = '"' + quoting + '"';
    std::string value;  // then as a string value
    // Second pass: a\b was quoted to "a\\b", and this pass doubles each backslash again, giving
    // "a\\\\b"; a newline inside an argument is written as the two characters \n.
    for (const char c : quoting) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::map<std::string, std::string> parseDesktopEntry(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool inMainGroup = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string line = trimmed(text.substr(0, newline));
        // The last line needs no trailing newline: npos takes the rest of the text and leaves
        // nothing after it.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            // Any other header, even a malformed one, closes the main group, so keys before the
            // first header or in other groups are dropped.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        // A line starting with '=' has an empty key and is skipped; keys keep any bracketed locale
        // suffix, so Name and Name[de] are separate.
        if (!inMainGroup || equals == std::string::npos || equals == 0) continue;
        keys[trimmed(std::string_view(line).substr(0, equals))] = trimmed(std::string_view(line).substr(equals + 1));
    }
    return keys;
}

XdgLoginItem::XdgLoginItem(std::filesystem::path configFolder, std::string command,
                           std::vector<std::filesystem::path> systemFolders)
    : entry_(entryIn(configFolder.empty() ? platform::userFolders().config : configFolder)),
      command_(command.empty() ? ownProgram() : std::move(command)) {
    for (const auto& folder : systemFolders) systemEntries_.push_back(folder / "autostart/velmorand.desktop");
}

bool XdgLoginItem::isEnabled() {
    std::error_code error;
    // exists answers false when it fails, so an entry that cannot be checked counts as absent.
    if (!entry_.empty() && std::filesystem::exists(entry_, error)) return entryEnabled(entry_);  // ours overrides the system's
    for (const auto& system : systemEntries_) {
        if (std::filesystem::exists(system, error)) return entryEnabled(system);
    }
    return false;
}

std::string XdgLoginItem::setEnabled(bool enabled) {
    if (entry_.empty()) {
        return "Cannot change the launch at login: there is no home folder for its entry (set HOME, or "
               "XDG_CONFIG_HOME)";
    }
    std::error_code error;
    bool systemEntry = false;
    for (const auto& system : systemEntries_) systemEntry = systemEntry || std::filesystem::exists(system, error);
    if (!enabled && !systemEntry) {
        // Removing an entry that is not there reports no error, so turning off twice succeeds.
        std::filesystem::remove(entry_, error);
        return error ? "Cannot remove " + entry_.string() + ": " + error.message() : std::string();
    }
    std::string entry = "[Desktop Entry]\nType=Application\nName=Velmorand\nComment=Dictation\nExec=" +
                        execArgument(command_) + "\nTerminal=false\nX-GNOME-Autostart-enabled=" +
                        (enabled ? "true" : "false") + "\n";
    // Reached only when a system entry exists: Hidden=true in the user's file masks it, because
    // isEnabled reads the user's file first.
    if (!enabled) entry += "Hidden=true\n";
    try {
        // A write that fails (a full disk) leaves the entry as it was.
        platform::replaceFileAtomically(entry_, entry);
    } catch (const std::system_error& failure) {
        return "Cannot write " + entry_.string() + ": " + failure.code().message();
    }
    return {};
}

}  // namespace platform::desktop
