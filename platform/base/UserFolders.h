#pragma once

// The user's base folders, by the freedesktop base-directory rules: where
// settings, data and state of this user belong. Every part of the program
// that keeps a file for the user asks here, so they all agree, and none
// falls back to a folder other users can write to.
//
//   const platform::UserFolders folders = platform::userFolders();
//   if (folders.config.empty()) keepInMemory();  // no home at all
//   else use(folders.config / "velmorand" / "settings.json");
//
// The home folder is $HOME when it is an absolute path, else the one the
// password database gives the user (as the desktop libraries do: a service,
// a stripped environment or `env -i` has no HOME). XDG_CONFIG_HOME,
// XDG_DATA_HOME and XDG_STATE_HOME replace their default under the home
// folder when they hold an absolute path; a relative one is ignored, as the
// rules require. XDG_DATA_DIRS lists further data folders (its relative
// entries ignored), /usr/local/share and /usr/share when it names none.
//
// A folder is empty when there is nothing to base it on: no home folder and
// no variable for it. Safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct UserFolders {
    std::filesystem::path home;
    std::filesystem::path config;  // $XDG_CONFIG_HOME, else <home>/.config
    std::filesystem::path data;    // $XDG_DATA_HOME, else <home>/.local/share
    std::filesystem::path state;   // $XDG_STATE_HOME, else <home>/.local/state
    std::vector<std::filesystem::path> dataDirs;  // $XDG_DATA_DIRS

    // Where data files are looked for, most important first: `data` (when
    // there is one), then `dataDirs`.
    std::vector<std::filesystem::path> dataSearchPath() const;
};

// The folders of the user running this process, from the environment and
// the password database.
UserFolders userFolders();

// The same rules over a given environment (none: unset) and a given home
// from the password database (called only when HOME gives none).
UserFolders userFolders(const std::function<std::optional<std::string>(const char* name)>& environment,
                        const std::function<std::optional<std::string>()>& passwordDatabaseHome);

// The home folder the password database gives the real user of this
// process, or none (no entry, or no absolute folder in it).
std::optional<std::string> passwordDatabaseHome();

// "~" or "~/..." with the home folder in place of the tilde; any other text,
// or a tilde when there is no home folder, as it is.
std::string expandHome(const std::string& path);

}  // namespace platform
