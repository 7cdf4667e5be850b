/*
 * Maps an address to a command line and starts it with posix_spawnp, reaping the child on a
 * detached thread. Ordinary addresses go to program_ with the address as its one argument. The
 * microphone settings address searches $PATH for the first installed sound-settings program, in a
 * desktop-dependent order. The accessibility address yields no command.
 */
#include "platform/desktop/linux/XdgUrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/base/Logger.h"
#include "platform/base/TextSplit.h"

extern char** environ;

namespace platform::desktop {

namespace {

bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset or empty PATH uses a fixed default list; empty entries are skipped instead of
    // meaning the current folder.
    for (const std::string_view folder : platform::splitText(path && *path ? path : "/usr/local/bin:/usr/bin:/bin", ":")) {
        if (folder.empty()) continue;
        const auto candidate = std::filesystem::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool desktopIs(const char* name) {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");  // "ubuntu:GNOME", "KDE"
    if (desktops == nullptr) return false;
    for (const std::string_view desktop : platform::splitText(desktops, ":")) {
        // Exact, case-sensitive match of one colon-separated entry: "ubuntu:GNOME" matches GNOME,
        // but "gnome" would not.
        if (desktop == name) return true;
    }
    return false;
}

using Command = std::vector<std::string>;

// The sound settings' input page, in the order they are tried.
std::vector<Command> soundSettings() {
    const Command gnome{"gnome-control-center", "sound"};
    const std::vector<Command> kde{{"systemsettings", "kcm_pulseaudio"}, {"systemsettings5", "kcm_pulseaudio"}};
    const std::vector<Command> mixers{{"pavucontrol", "--tab=4"}, {"pavucontrol-qt"}};
    std::vector<Command> order;
    if (desktopIs("GNOME")) order.push_back(gnome);
    if (desktopIs("KDE")) order.insert(order.end(), kde.begin(), kde.end());
    // Another desktop's settings program works only half outside its own
    // session: a mixer comes first there.
    order.insert(order.end(), mixers.begin(), mixers.end());
    // On GNOME the order is gnome-control-center, pavucontrol, pavucontrol-qt, then
    // gnome-control-center and both KDE programs again; the repeats are harmless because
    // commandFor takes the first installed one.
    order.push_back(gnome);
    order.insert(order.end(), kde.begin(), kde.end());
    return order;
}

}  // namespace

std::optional<std::vector<std::string>> XdgUrlOpener::commandFor(std::string_view url) const {
    if (url == "settings:accessibility") return std::nullopt;
    if (url == "settings:microphone") {
        for (const auto& command : soundSettings()) {
            if (installed(command.front())) return command;
        }
        return std::nullopt;
    }
    // The opener program is not looked up in PATH here; if it is missing, open() fails at the
    // spawn.
    return Command{program_, std::string(url)};
}

bool XdgUrlOpener::open(std::string_view url) {
    auto command = commandFor(url);
    if (!command) {
        Logger("com.harmelund.velmorand", "settings")
            .info("Nothing on this desktop opens " + std::string(url) +
                  (url == "settings:microphone" ? " (install pavucontrol to choose the microphone)" : ""));
        return false;
    }
    std::vector<char*> argv;
    // argv points into command's strings, so command must stay alive until the spawn returns.
    for (auto& argument : *command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reaped in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace platform::desktop
