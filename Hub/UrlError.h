#pragma once

// The transport error of the hub client's HTTP layer: what went wrong on the
// way to the server or while a response was streaming (a refused connection,
// an idle time-out, a dropped connection, a cancellation). Transfers retry
// only this class of error, and only once a response has begun to stream.
// Local failures (writing a file, running out of memory) are other error
// types and are never retried.

#include <stdexcept>
#include <string>

namespace hub {

class UrlError : public std::runtime_error {
public:
    enum class Code {
        unknown,
        cancelled,
        badURL,
        timedOut,
        unsupportedURL,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        httpTooManyRedirects,
        resourceUnavailable,
        notConnectedToInternet,
        badServerResponse,
        secureConnectionFailed,
        cannotDecodeContentData,
    };

    // `url`: where the request was going when it failed (after any
    // redirects), when known; it takes no part in the description.
    explicit UrlError(Code code, std::string detail = {}, std::string url = {});

    Code code() const { return code_; }
    // The human-readable description; what() returns the same text.
    std::string localizedDescription() const { return what(); }
    // The URL of the failed request, or empty.
    const std::string& url() const { return url_; }

private:
    Code code_;
    std::string url_;
};

// A failure of the transfer machinery itself rather than of the network:
// libcurl could not be set up, ran out of memory or was misused. Never retried.
class TransferSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace hub
