#pragma once
// Real transport failures of the hub's HTTP client against 127.0.0.1, each
// wrapped as the hub client wraps a failed request (a download error whose
// cause is the transport's error), for the tests of what a person is told.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "Hub/HttpClient.h"
#include "Hub/HubClientError.h"
#include "Hub/Url.h"

namespace app::testing {

// A TCP socket on a free port of 127.0.0.1, listening or not; closed at the end.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && (!listening || ::listen(fd_, 4) == 0) &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~LoopbackPort() { ::close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int fd() const { return fd_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// What a GET of `url` throws, wrapped as the hub client wraps it.
inline std::exception_ptr hubRequestFailure(const std::string& url, std::chrono::milliseconds timeout) {
    try {
        hub::HttpRequest request;
        request.url = *hub::Url::parse(url);
        request.idleTimeout = timeout;
        std::string body;
        hub::HttpClient::fetch(request, body);
    } catch (const std::exception& error) {
        try {
            throw hub::HubClientError::downloadError(error.what(), std::current_exception());
        } catch (...) {
            return std::current_exception();
        }
    }
    return nullptr;
}

// The connection is refused: the port is bound, and nothing listens on it.
inline std::exception_ptr refusedFailure(const LoopbackPort& closed) {
    return hubRequestFailure("http://" + closed.address() + "/models/config.json", std::chrono::seconds(60));
}

// The server takes the connection and never answers.
inline std::exception_ptr timedOutFailure(const LoopbackPort& silent) {
    return hubRequestFailure("http://" + silent.address() + "/models/config.json", std::chrono::milliseconds(200));
}

// A secure connection to a server that answers in plain HTTP.
inline std::exception_ptr secureConnectionFailure(const LoopbackPort& plain) {
    std::thread server([&] {
        pollfd waiting{plain.fd(), POLLIN, 0};
        if (::poll(&waiting, 1, 60000) <= 0) return;
        const int client = ::accept4(plain.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char hello[512];
        [[maybe_unused]] const ssize_t got = ::recv(client, hello, sizeof hello, 0);
        const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t sent = ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(client);
    });
    std::exception_ptr failure =
        hubRequestFailure("https://" + plain.address() + "/models/config.json", std::chrono::seconds(60));
    server.join();
    return failure;
}

}  // namespace app::testing
