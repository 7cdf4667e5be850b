/*
 * Checks for an update by fetching the feed address through the hub HTTP client, then passing the
 * body to ReleaseFeed::parse and newerThan. Failures surface as ReleaseFeedError: an address that
 * does not parse, or an exception from the transport, becomes unreachable with the cause nested; a
 * status other than 200 becomes badStatus; a bad body becomes malformed from the parser.
 */
#include "app/ui/update/ReleaseFeedChecker.h"

#include <cstdlib>
#include <exception>

#include "Hub/HttpClient.h"
#include "Hub/UrlError.h"

namespace velmorand::ui {

std::string ReleaseFeedChecker::configuredFeedAddress() {
    const char* configured = std::getenv("VELMORAND_UPDATE_FEED");
    // An empty variable counts as unset.
    return configured && *configured ? configured : defaultFeedAddress;
}

ReleaseFeedChecker::ReleaseFeedChecker(std::string feedAddress, std::chrono::milliseconds timeout)
    : feedAddress_(std::move(feedAddress)), timeout_(timeout) {}

UpdateCheckResult ReleaseFeedChecker::check(const std::string& currentVersion, std::stop_token stop) const {
    const std::optional<hub::Url> url = hub::Url::parse(feedAddress_);
    if (!url) {
        // As the transport would have refused it.
        try {
            // throw_with_nested nests the exception currently being handled, so the UrlError is
            // thrown and caught first to give the wrapper its cause.
            throw hub::UrlError(hub::UrlError::Code::badURL, "not an http(s) URL", feedAddress_);
        } catch (const hub::UrlError&) {
            std::throw_with_nested(ReleaseFeedError(ReleaseFeedError::Code::unreachable,
                                                    "The release feed address is not valid: " + feedAddress_));
        }
    }
    hub::HttpRequest request;
    request.url = *url;
    request.idleTimeout = timeout_;
    request.followRedirects = true;
    std::string body;
    hub::HttpResponse response;
    try {
        // The stop token is handed to fetch, and whatever fetch throws is wrapped below as
        // unreachable.
        response = hub::HttpClient::fetch(request, body, std::move(stop));
    } catch (const std::exception& error) {
        std::throw_with_nested(ReleaseFeedError(ReleaseFeedError::Code::unreachable,
                                                std::string("The release feed could not be read: ") + error.what()));
    }
    // Any other code is badStatus, 204 and other 2xx codes included.
    if (response.statusCode != 200) {
        throw ReleaseFeedError(ReleaseFeedError::Code::badStatus,
                               "The release feed answered with status " + std::to_string(response.statusCode),
                               response.statusCode);
    }
    // parse may throw malformed. The result pairs the caller's version string with the newest
    // release above it, if there is one.
    return UpdateCheckResult{currentVersion, ReleaseFeed::parse(body).newerThan(currentVersion)};
}

}  // namespace velmorand::ui
