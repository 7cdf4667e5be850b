#include "Hub/HttpClient.h"

#include "Hub/UrlError.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace hub {
namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw TransferSetupError("libcurl failed to initialise");
    });
}

// Sorts every libcurl result into one of the two classes of failure: the
// network's (UrlError, which a streaming transfer may retry, carrying `url`)
// and our own (TransferSetupError, never retried).
[[noreturn]] void throwForCurlCode(CURLcode code, const char* detail, const std::string& url = {}) {
    using C = UrlError::Code;
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FUNCTION_NOT_FOUND:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_RECURSIVE_API_CALL:
    case CURLE_SETOPT_OPTION_SYNTAX:
        throw TransferSetupError("HTTP transfer could not run: " + text);
    case CURLE_UNSUPPORTED_PROTOCOL: throw UrlError(C::unsupportedURL, text, url);
    case CURLE_URL_MALFORMAT: throw UrlError(C::badURL, text, url);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: throw UrlError(C::cannotFindHost, text, url);
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED: throw UrlError(C::cannotConnectToHost, text, url);
    case CURLE_OPERATION_TIMEDOUT: throw UrlError(C::timedOut, text, url);
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_AGAIN: throw UrlError(C::networkConnectionLost, text, url);
    case CURLE_TOO_MANY_REDIRECTS: throw UrlError(C::httpTooManyRedirects, text, url);
    case CURLE_ABORTED_BY_CALLBACK: throw UrlError(C::cancelled, text, url);
    case CURLE_BAD_CONTENT_ENCODING: throw UrlError(C::cannotDecodeContentData, text, url);
    case CURLE_FILESIZE_EXCEEDED: throw UrlError(C::resourceUnavailable, text, url);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: throw UrlError(C::secureConnectionFailed, text, url);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR: throw UrlError(C::badServerResponse, text, url);
    default:
        // Everything else libcurl reports concerns the peer or the path to it.
        throw UrlError(C::unknown, text, url);
    }
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State shared by libcurl's callbacks during one transfer.
struct TransferContext {
    CURL* easy = nullptr;
    HttpBodySink* sink = nullptr;
    bool followRedirects = false;
    HttpResponse current;
    bool inHeaderBlock = false;
    size_t headerBytes = 0;  // of the current response's header block
    bool delivered = false;
    bool stoppedBySink = false;
    std::exception_ptr sinkError;
    Clock::time_point lastActivity = Clock::now();
    // The answer's headers must be complete by then (set before the
    // transfer starts); `headersLate` when they were not.
    Clock::time_point headerDeadline = Clock::time_point::max();
    bool headersLate = false;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;

    // Hands the response to the sink once; false when the transfer must stop.
    bool deliver() {
        if (delivered) return !stoppedBySink;
        delivered = true;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            current.url = effective;
        }
        try {
            if (!sink->onResponse(current)) stoppedBySink = true;
        } catch (...) {
            sinkError = std::current_exception();
            return false;
        }
        return !stoppedBySink;
    }

    bool isFinalHeaderBlock() const {
        int status = current.statusCode;
        if (status >= 100 && status < 200) return false;
        if (followRedirects && status >= 300 && status < 400 && current.headers.value("Location")) return false;
        return true;
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<TransferContext*>(user);
    size_t length = size * count;
    ctx->lastActivity = Clock::now();
    std::string_view line(data, length);
    if (auto status = parseStatusLine(line)) {
        ctx->current.statusCode = *status;
        ctx->current.headers.clear();
        ctx->inHeaderBlock = true;
        ctx->headerBytes = length;
        return length;
    }
    ctx->headerBytes += length;
    if (ctx->headerBytes > HttpClient::kMaxHeaderBlock) {
        // Each line is bounded by libcurl; the number of lines only by us.
        ctx->sinkError = std::make_exception_ptr(
            UrlError(UrlError::Code::badServerResponse,
                     "the server sent more than " + std::to_string(HttpClient::kMaxHeaderBlock / 1024) +
                         " KiB of header lines"));
        return 0;
    }
    if (line == "\r\n" || line == "\n") {
        if (ctx->inHeaderBlock && ctx->isFinalHeaderBlock()) {
            // Judged by when the block is complete, not by when the loop
            // next looks: bytes read late in one go still came late.
            if (!ctx->delivered && ctx->lastActivity >= ctx->headerDeadline) {
                ctx->headersLate = true;
                return 0;
            }
            if (!ctx->deliver()) return 0;
        }
        ctx->inHeaderBlock = false;
        return length;
    }
    ctx->current.headers.addLine(line);
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<TransferContext*>(user);
    size_t length = size * count;
    ctx->lastActivity = Clock::now();
    if (!ctx->deliver()) return 0;
    try {
        ctx->sink->onData(data, length);
    } catch (...) {
        ctx->sinkError = std::current_exception();
        return 0;
    }
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* ctx = static_cast<TransferContext*>(user);
    if (downloaded != ctx->lastDownloaded || uploaded != ctx->lastUploaded) {
        ctx->lastDownloaded = downloaded;
        ctx->lastUploaded = uploaded;
        ctx->lastActivity = Clock::now();
    }
    return 0;
}

curl_slist* buildHeaderList(const HttpRequest& request) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            curl_slist_free_all(list);
            throw TransferSetupError("out of memory building request headers");
        }
        list = next;
    };
    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" is libcurl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would add "Expect" and "Accept" on its own; the hub needs neither.
    if (!request.headers.value("Accept")) append("Accept: */*");
    return list;
}

void checkHeaders(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers.fields()) {
        if (!isSafeHeaderValue(value) || !isSafeHeaderValue(name) || name.find(':') != std::string::npos) {
            throw std::invalid_argument("the header \"" + name +
                                        "\" holds a line break or a NUL and cannot be sent");
        }
    }
}

template <typename T>
void setOption(CURL* easy, CURLoption option, T value) {
    if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) throwForCurlCode(code, nullptr);
}

class StringSink final : public HttpBodySink {
public:
    StringSink(std::string& body, size_t maxBytes, std::string origin)
        : body_(body), maxBytes_(maxBytes), origin_(std::move(origin)) {}
    bool onResponse(const HttpResponse& response) override {
        // An announced length within the bound is allocated once, instead of
        // the buffer doubling (and copying itself) as the body arrives.
        if (auto text = response.headers.value("Content-Length")) {
            auto length = parseDecimalInt64(*text);
            if (length && *length > 0 && static_cast<uint64_t>(*length) <= maxBytes_) {
                body_.reserve(static_cast<size_t>(*length));
            }
        }
        return true;
    }
    void onData(const char* data, size_t size) override {
        if (size > maxBytes_ - std::min(maxBytes_, body_.size())) {
            throw UrlError(UrlError::Code::badServerResponse,
                           "the answer from " + origin_ + " is longer than " + std::to_string(maxBytes_) + " bytes");
        }
        body_.append(data, size);
    }

private:
    std::string& body_;
    size_t maxBytes_;
    std::string origin_;
};

using CurlHandle = std::unique_ptr<CURL, EasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Sets every option of one transfer on `h`: the callbacks report to `ctx`,
// libcurl's own message lands in `errorBuffer`.
void configure(CURL* h, const HttpRequest& request, const std::string& url, curl_slist* headerList, TransferContext& ctx,
               char* errorBuffer, std::chrono::milliseconds idleTimeout) {
    setOption(h, CURLOPT_URL, url.c_str());
    setOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setOption(h, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(h, CURLOPT_NOSIGNAL, 1L);
    setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(h, CURLOPT_HTTPHEADER, headerList);
    setOption(h, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(h, CURLOPT_HEADERDATA, &ctx);
    setOption(h, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(h, CURLOPT_WRITEDATA, &ctx);
    setOption(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(h, CURLOPT_XFERINFODATA, &ctx);
    setOption(h, CURLOPT_NOPROGRESS, 0L);
    setOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout.count()));
    setOption(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    if (request.method == "HEAD") {
        setOption(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        setOption(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.followRedirects) {
        // libcurl drops "Authorization" when a redirect leaves the original
        // host, port or scheme (CURLOPT_UNRESTRICTED_AUTH stays off).
        setOption(h, CURLOPT_FOLLOWLOCATION, 1L);
        setOption(h, CURLOPT_MAXREDIRS, 10L);
    }
}

struct TransferEnd {
    CURLcode result = CURLE_OK;
    bool timedOut = false;
    bool headersLate = false;  // timed out waiting for a complete header block
};

// Drives the transfer until libcurl finishes it, `cancelled` is set, the
// connection stays idle for `idleTimeout`, or the answer's headers are not
// complete by `ctx.headerDeadline`. A header block is a few KiB: one that
// arrives a byte at a time keeps the connection busy but is no answer. The
// deadline is never later than the idle limit, so until the headers are
// complete every time-out is theirs, however late this loop wakes.
TransferEnd drive(CURLM* multi, CURL* h, const TransferContext& ctx, const std::atomic<bool>& cancelled,
                  std::chrono::milliseconds idleTimeout) {
    TransferEnd end;
    const Clock::time_point headerDeadline = ctx.headerDeadline;
    for (;;) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) {
            curl_multi_remove_handle(multi, h);
            throw TransferSetupError(std::string("libcurl: ") + curl_multi_strerror(code));
        }
        int queued = 0;
        bool done = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                end.result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (cancelled) {
            end.result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        const auto now = Clock::now();
        if (!ctx.delivered && now >= headerDeadline) {
            end.timedOut = end.headersLate = true;
            break;
        }
        auto idle = now - ctx.lastActivity;
        if (idle >= idleTimeout) {
            end.timedOut = true;
            break;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout - idle);
        if (!ctx.delivered) {
            remaining = std::min(remaining, std::chrono::ceil<std::chrono::milliseconds>(headerDeadline - now));
        }
        int waitMs = static_cast<int>(std::clamp<int64_t>(remaining.count(), 1, 250));
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    curl_multi_remove_handle(multi, h);
    return end;
}

// Turns how the transfer ended into the caller's answer: the first failure
// that applies is thrown, in order of precedence (the sink's own error,
// cancellation, idleness, then libcurl's result).
HttpResponse conclude(CURL* h, TransferContext& ctx, TransferEnd end, bool cancelled, const char* errorBuffer,
                      const HttpRequest& request, std::chrono::milliseconds idleTimeout) {
    CURLcode result = end.result;
    if (ctx.sinkError) std::rethrow_exception(ctx.sinkError);
    // Where the transfer was going when it ended: the last redirect's target.
    std::string url = request.url.string();
    if (char* effective = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        url = effective;
    }
    if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) throw UrlError(UrlError::Code::cancelled, {}, url);
    if (end.timedOut || ctx.headersLate) {
        throw UrlError(UrlError::Code::timedOut,
                       (end.headersLate || ctx.headersLate ? "no complete answer headers within " : "no data for ") +
                           std::to_string(idleTimeout.count()) + " ms from " + request.url.origin(),
                       url);
    }
    if (result == CURLE_WRITE_ERROR && ctx.stoppedBySink) result = CURLE_OK;
    if (result == CURLE_OUT_OF_MEMORY &&
        (ctx.inHeaderBlock || std::string_view(errorBuffer).find("header") != std::string_view::npos)) {
        // libcurl reports a header line beyond its limit this way; the
        // memory is fine, the answer is not.
        throw UrlError(UrlError::Code::badServerResponse,
                       "the server at " + request.url.origin() + " sent a header line longer than " +
                           std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB",
                       url);
    }
    if (result != CURLE_OK) throwForCurlCode(result, errorBuffer, url);
    if (!ctx.delivered && ctx.inHeaderBlock) {
        // libcurl takes a connection closed inside the header block for the
        // end of a header-only answer; the fields that never came would read
        // as absent.
        throw UrlError(UrlError::Code::networkConnectionLost,
                       "the connection to " + request.url.origin() +
                           " closed before the answer's headers were complete",
                       url);
    }
    if (!ctx.delivered) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (ctx.current.statusCode == 0) ctx.current.statusCode = static_cast<int>(status);
        ctx.deliver();
        if (ctx.sinkError) std::rethrow_exception(ctx.sinkError);
    }
    return ctx.current;
}

}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& request, HttpBodySink& sink, std::stop_token stop) {
    checkHeaders(request);
    initialiseCurlOnce();
    CurlHandle easy(curl_easy_init());
    CurlMulti multi(curl_multi_init());
    if (!easy || !multi) throw TransferSetupError("libcurl handles could not be created");
    HeaderList headerList(buildHeaderList(request));

    TransferContext ctx;
    ctx.easy = easy.get();
    ctx.sink = &sink;
    ctx.followRedirects = request.followRedirects;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string url = request.url.string();
    const auto idleTimeout = std::max(request.idleTimeout, std::chrono::milliseconds(1));
    configure(easy.get(), request, url, headerList.get(), ctx, errorBuffer, idleTimeout);
    // From the same instant as the idle time, so never later than its limit.
    ctx.headerDeadline = ctx.lastActivity + idleTimeout;

    if (CURLMcode code = curl_multi_add_handle(multi.get(), easy.get()); code != CURLM_OK) {
        throw TransferSetupError(std::string("libcurl: ") + curl_multi_strerror(code));
    }
    // Stays registered until the answer is concluded: a stop that arrives
    // after the last byte still cancels.
    std::atomic<bool> cancelled{false};
    std::stop_callback onStop(stop, [&] {
        cancelled = true;
        curl_multi_wakeup(multi.get());
    });
    const TransferEnd end = drive(multi.get(), easy.get(), ctx, cancelled, idleTimeout);
    return conclude(easy.get(), ctx, end, cancelled, errorBuffer, request, idleTimeout);
}

HttpResponse HttpClient::fetch(const HttpRequest& request, std::string& body, std::stop_token stop,
                               size_t maxBytes) {
    StringSink sink(body, maxBytes, request.url.origin());
    return perform(request, sink, std::move(stop));
}

}  // namespace hub
