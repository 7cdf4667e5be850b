/*
 * Builds the what() text of a UrlError from its code and an optional detail, and keeps the code
 * and URL beside it. describe maps each code to a fixed sentence, and message appends the detail
 * in parentheses.
 */
#include "Hub/UrlError.h"

namespace hub {
namespace {

const char* describe(UrlError::Code code) {
    switch (code) {
    case UrlError::Code::cancelled: return "cancelled";
    case UrlError::Code::badURL: return "bad URL";
    case UrlError::Code::timedOut: return "The request timed out.";
    case UrlError::Code::unsupportedURL: return "unsupported URL";
    case UrlError::Code::cannotFindHost: return "A server with the specified hostname could not be found.";
    case UrlError::Code::cannotConnectToHost: return "Could not connect to the server.";
    case UrlError::Code::networkConnectionLost: return "The network connection was lost.";
    case UrlError::Code::httpTooManyRedirects: return "too many HTTP redirects";
    case UrlError::Code::resourceUnavailable: return "The requested resource is unavailable.";
    case UrlError::Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case UrlError::Code::badServerResponse: return "bad server response";
    case UrlError::Code::secureConnectionFailed: return "A TLS error caused the secure connection to fail.";
    case UrlError::Code::cannotDecodeContentData: return "cannot decode raw data";
    // The unknown code uses the fallback text after the switch, as does any value outside the
    // enumerators.
    case UrlError::Code::unknown: break;
    }
    return "An unknown network error occurred.";
}

std::string message(UrlError::Code code, const std::string& detail) {
    std::string text = describe(code);
    // An empty detail adds nothing; timedOut with detail "GET" reads "The request timed out.
    // (GET)".
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

}  // namespace

// The detail lives only inside the message text, not as a field of its own.
UrlError::UrlError(Code code, std::string detail, std::string url)
    : std::runtime_error(message(code, detail)), code_(code), url_(std::move(url)) {}

}  // namespace hub
