#pragma once

// The hub client's HTTP layer over libcurl. Requests speak HTTP/1.1 (header
// names keep their case), time out only when the connection stays idle for
// the request's idle time-out (a long transfer that keeps moving is never
// cut), stop promptly when their stop token is triggered, and follow
// redirects only when asked; when libcurl follows, credentials go to the
// original host only.

#include "Hub/HttpHeaders.h"
#include "Hub/Url.h"

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

namespace hub {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "HEAD"
    Url url;
    HttpHeaders headers;
    std::chrono::milliseconds idleTimeout{60'000};
    bool followRedirects = false;
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    std::string url;  // the URL that answered (after followed redirects)
};

// Receives the final response and its body.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Called once, when the final response's header block is complete and
    // before any body byte. Returning false ends the transfer at once, without
    // an error (the body is not wanted).
    virtual bool onResponse(const HttpResponse& response) = 0;
    // Called with each block of the body. An exception ends the transfer and
    // is rethrown by perform().
    virtual void onData(const char* data, size_t size) = 0;
};

class HttpClient {
public:
    // Runs the request to its end and returns the final response. Throws
    // UrlError for transport failures (UrlError::Code::cancelled when `stop`
    // is triggered, timedOut after the idle time-out), TransferSetupError for
    // local libcurl failures, and whatever the sink threw. Every header value
    // must be safe (no CR/LF); a request with an unsafe value is refused with
    // std::invalid_argument before anything is sent.
    static HttpResponse perform(const HttpRequest& request, HttpBodySink& sink, std::stop_token stop = {});

    // perform() collecting the whole body; a body longer than `maxBytes`
    // ends the transfer with UrlError::badServerResponse.
    static HttpResponse fetch(const HttpRequest& request, std::string& body, std::stop_token stop = {},
                              size_t maxBytes = kMaxFetchedBody);

    // The most header bytes one response may send; real ones send a few KiB.
    static constexpr size_t kMaxHeaderBlock = 256 * 1024;

    // The default bound of fetch(): far beyond any answer read into memory.
    static constexpr size_t kMaxFetchedBody = 64 * 1024 * 1024;
};

}  // namespace hub
