#include "platform/desktop/linux/XdgUrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

extern char** environ;

namespace platform::desktop {

bool XdgUrlOpener::open(std::string_view url) {
    std::string address(url);
    std::vector<char*> argv{program_.data(), address.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reaped in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace platform::desktop
