/*
 * Resolves the user's base folders from two injected sources, an environment lookup and a
 * password-database home, so tests can drive the same rules that userFolders() applies to the real
 * process. The home is settled first, because every default folder is built under it. The password
 * database is asked only when HOME is missing or not absolute.
 */
#include "platform/base/UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/TextSplit.h"

namespace platform {
namespace {

// Absent, empty or relative values all count as unset: "~/x" or "conf" is rejected.
bool isAbsolute(const std::optional<std::string>& value) { return value && !value->empty() && value->front() == '/'; }

}  // namespace

std::vector<std::filesystem::path> UserFolders::dataSearchPath() const {
    std::vector<std::filesystem::path> folders;
    if (!data.empty()) folders.push_back(data);
    folders.insert(folders.end(), dataDirs.begin(), dataDirs.end());
    return folders;
}

UserFolders userFolders(const std::function<std::optional<std::string>(const char* name)>& environment,
                        const std::function<std::optional<std::string>()>& passwordDatabaseHome) {
    UserFolders folders;
    if (auto home = environment("HOME"); isAbsolute(home)) {
        folders.home = *home;
    } else if (auto entry = passwordDatabaseHome(); isAbsolute(entry)) {
        folders.home = *entry;
    }
    const auto baseFolder = [&](const char* variable, const char* underHome) -> std::filesystem::path {
        if (auto value = environment(variable); isAbsolute(value)) return *value;
        // With no home, a folder without its variable stays empty instead of becoming a relative
        // path such as ".config".
        return folders.home.empty() ? std::filesystem::path() : folders.home / underHome;
    };
    folders.config = baseFolder("XDG_CONFIG_HOME", ".config");
    folders.data = baseFolder("XDG_DATA_HOME", ".local/share");
    folders.state = baseFolder("XDG_STATE_HOME", ".local/state");
    if (auto dirs = environment("XDG_DATA_DIRS")) {
        // Empty entries (from "::" or a leading colon) are dropped along with relative ones; a
        // list made only of these falls back to the defaults below.
        for (const std::string_view folder : splitText(*dirs, ":")) {
            if (!folder.empty() && folder.front() == '/') folders.dataDirs.emplace_back(folder);
        }
    }
    if (folders.dataDirs.empty()) folders.dataDirs = {"/usr/local/share", "/usr/share"};
    return folders;
}

std::optional<std::string> passwordDatabaseHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // A non-positive answer from sysconf (no suggested size) falls back to 16 KiB.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) continue;
        // An entry with very long fields: more room, up to a bound.
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

UserFolders userFolders() {
    return userFolders(
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        [] { return passwordDatabaseHome(); });
}

std::string expandHome(const std::string& path) {
    // Only "~" alone or a "~/" prefix is expanded; "~other/x" comes back unchanged.
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
    const auto home = userFolders().home;
    if (home.empty()) return path;
    // "~/notes" with home /h gives "/h/notes"; the home is resolved again on each call.
    return home.string() + path.substr(1);
}

}  // namespace platform
