#include "app/ui/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmorand::ui {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";
// How long the holder waits for a connected asker to say what it wants.
constexpr int kRequestReadMs = 500;

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until the descriptor is readable; false on time-out or error.
bool waitReadable(int descriptor, int milliseconds) {
    pollfd entry{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Reads one short line (up to and with its newline) within the time-out.
std::string readLine(int descriptor, int milliseconds) {
    std::string line;
    char buffer[32];
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        if (!waitReadable(descriptor, milliseconds)) break;
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, std::size_t(got));
    }
    return line;
}

void writeAll(int descriptor, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::send(descriptor, text, left, MSG_NOSIGNAL);
        if (written <= 0) return;
        text += written;
        left -= std::size_t(written);
    }
}

}  // namespace

std::filesystem::path SingleInstance::defaultLockPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::filesystem::path(runtime) / "velmorand.lock";
    }
    return std::filesystem::temp_directory_path() / ("velmorand-" + std::to_string(::getuid()) + ".lock");
}

std::filesystem::path SingleInstance::requestSocketPath(const std::filesystem::path& lockPath) {
    return std::filesystem::path(lockPath).replace_extension(".socket");
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& lockPath) {
    const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return SingleInstance(-1, true);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return SingleInstance(-1, false);
    }
    SingleInstance instance(descriptor, false);
    // Only the lock's holder binds the socket, so a file left by a holder that
    // died is stale and can go.
    sockaddr_un address;
    const std::filesystem::path socketPath = requestSocketPath(lockPath);
    if (!socketAddress(socketPath, address)) return instance;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return instance;
    ::unlink(socketPath.c_str());
    // Only this user may ask (the runtime folder is private already; the
    // temporary folder is not).
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::chmod(socketPath.c_str(), 0600) == 0;
    if (!bound || ::listen(listener, 8) != 0) {
        ::close(listener);
        return instance;
    }
    instance.listener_ = listener;
    instance.socketPath_ = socketPath;
    return instance;
}

bool SingleInstance::askToShow(const std::filesystem::path& lockPath, std::chrono::milliseconds timeout) {
    sockaddr_un address;
    if (!socketAddress(requestSocketPath(lockPath), address)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return false;
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            writeAll(connection, kShowRequest);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::string answer = readLine(connection, int(std::max<long long>(left.count(), 1)));
            ::close(connection);
            return answer == kShownAnswer;
        }
        ::close(connection);
        // The holder may be starting and not listening yet.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::answerRequests(const std::function<void()>& show) {
    if (listener_ < 0) return;
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // none waiting
        if (readLine(connection, kRequestReadMs) == kShowRequest) {
            if (show) show();
            writeAll(connection, kShownAnswer);
        }
        ::close(connection);
    }
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : descriptor_(other.descriptor_),
      unusable_(other.unusable_),
      listener_(other.listener_),
      socketPath_(std::move(other.socketPath_)) {
    other.descriptor_ = -1;
    other.listener_ = -1;
    other.socketPath_.clear();
}

SingleInstance::~SingleInstance() {
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(socketPath_.c_str());
    }
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace velmorand::ui
