/*
 * Turns a caught exception into a short sentence for a person and the error's full technical text.
 * classify rethrows the exception, reads its kind from its type and case, and follows the cause it
 * carries through fromCause, to at most about eight levels down; a cause's kind replaces the outer
 * one unless the cause's kind is other. classifyFailure adds the technical text, and
 * failureSentence turns the result into words that name the service chosen by FailureSubject.
 * describeFailure runs both, using the given address only when the error named no server.
 */
#include "app/core/FailureText.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "Hub/EnvironmentError.h"
#include "Hub/HubClientError.h"
#include "Hub/Url.h"
#include "Hub/UrlError.h"
#include "platform/base/ErrorDescription.h"

namespace app {
namespace {

// Longer own descriptions of unknown failures go to the tooltip and the log
// only: the status line would wrap them over many lines.
constexpr std::size_t kLongestOwnSentence = 100;

// Each transport code maps to one kind; unknown, and any value outside the listed cases, falls
// through to other.
FailureKind kindOf(hub::UrlError::Code code) {
    using C = hub::UrlError::Code;
    switch (code) {
    case C::cannotConnectToHost: return FailureKind::refused;
    case C::timedOut: return FailureKind::timedOut;
    case C::cannotFindHost: return FailureKind::nameNotFound;
    case C::notConnectedToInternet: return FailureKind::offline;
    case C::networkConnectionLost: return FailureKind::connectionLost;
    case C::secureConnectionFailed: return FailureKind::secureConnection;
    case C::badServerResponse:
    case C::cannotDecodeContentData:
    case C::httpTooManyRedirects:
    case C::resourceUnavailable: return FailureKind::badAnswer;
    case C::badURL:
    case C::unsupportedURL: return FailureKind::badAddress;
    case C::cancelled: return FailureKind::cancelled;
    case C::unknown: break;
    }
    return FailureKind::other;
}

// Only errno-style codes are read, so a code from any other category, even with a matching number,
// stays other.
FailureKind kindOf(const std::error_code& code) {
    if (code.category() != std::generic_category() && code.category() != std::system_category()) {
        return FailureKind::other;
    }
    switch (code.value()) {
    case ENOSPC:
    // A used-up quota reads to the user the same as a full disk.
    case EDQUOT: return FailureKind::diskFull;
    case EACCES:
    case EPERM:
    case EROFS: return FailureKind::noPermission;
    case ENOMEM: return FailureKind::outOfMemory;
    default: return FailureKind::other;
    }
}

// The kind of `error` alone, or of the cause it carries when that says more.
Failure classify(const std::exception_ptr& error, int depth);

// The cause wins only when it says something: a cause classified as other keeps the outer failure.
// The winning inner Failure replaces the outer one whole, so the outer server and status are
// dropped. A missing cause, or a depth past 8, returns the outer failure unchanged, which ends a
// long or looping chain of causes.
Failure fromCause(const std::exception_ptr& cause, int depth, Failure own) {
    if (!cause || depth > 8) return own;
    Failure inner = classify(cause, depth + 1);
    if (inner.kind == FailureKind::other) return own;
    return inner;
}

// The first catch that matches sets the kind; the second pass below exists because a catch on a
// concrete type hides any nested cause the same object carries.
Failure classify(const std::exception_ptr& error, int depth) {
    Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const hub::UrlError& e) {
        failure.kind = kindOf(e.code());
        failure.server = serverOf(e.url());
    } catch (const hub::HubClientError& e) {
        using C = hub::HubClientError::Case;
        switch (e.kind()) {
        case C::httpStatusCode:
            failure.kind = FailureKind::httpStatus;
            failure.httpStatus = e.statusCode();
            break;
        case C::authorizationRequired: failure.kind = FailureKind::accessRefused; break;
        case C::fileNotFound:
        case C::resourceNotFound:
        case C::configurationMissing: failure.kind = FailureKind::notFound; break;
        case C::jsonSerialization:
        case C::parseError:
        case C::parse: failure.kind = FailureKind::badAnswer; break;
        case C::downloadError:
        case C::networkError:
        case C::fileSystemError:
        // These cases set no kind of their own and stay other, so only their cause can name them:
        // a networkError whose cause is a UrlError with cannotConnectToHost becomes refused, with
        // that UrlError's server.
        case C::unexpectedError: break;
        }
        // A download or network error is what its cause is: the transport's.
        failure = fromCause(e.underlyingError(), depth, failure);
    } catch (const hub::EnvironmentError& e) {
        using C = hub::EnvironmentError::Case;
        // Every other environment case stays other.
        if (e.errorCase() == C::fileIntegrityError) failure.kind = FailureKind::damagedDownload;
        if (e.errorCase() == C::offlineModeError) failure.kind = FailureKind::offline;
    } catch (const std::system_error& e) {  // std::filesystem's errors too
        failure.kind = kindOf(e.code());
    } catch (const std::bad_alloc&) {
        failure.kind = FailureKind::outOfMemory;
    } catch (const std::nested_exception& e) {
        // Reached only when the thrown type matches none of the catches above but derives from
        // std::nested_exception.
        failure = fromCause(e.nested_ptr(), depth, failure);
    } catch (...) {
    }
    // Example: an exception thrown with std::throw_with_nested around a UrlError is read here
    // through its cause; a std::system_error carrying a nested cause is retried here too when its
    // own code gave other.
    if (failure.kind == FailureKind::other) {
        // Errors of the kinds above may carry a nested cause too.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
                failure = fromCause(nested->nested_ptr(), depth, failure);
            }
        } catch (...) {
        }
    }
    return failure;
}

struct SubjectWords {
    const char* name;          // "the model hub"
    const char* addressHint;   // where its address is set
    const char* addressVariable;
    const char* wanted;        // what was asked of it
};

// updateFeed gets its own words; modelHub and any unlisted value get the hub's. addressHint is the
// readable form for sentences, and addressVariable is the bare name used when the address itself
// is invalid.
SubjectWords wordsFor(FailureSubject subject) {
    switch (subject) {
    case FailureSubject::updateFeed:
        return {"the update server", "the feed's address (VELMORAND_UPDATE_FEED)", "VELMORAND_UPDATE_FEED",
                "the list of releases"};
    case FailureSubject::modelHub: break;
    }
    return {"the model hub", "the hub's address (HF_ENDPOINT)", "HF_ENDPOINT", "the speech model's files"};
}

// Only an ASCII lowercase first byte is raised, so text starting with a digit, a capital or a
// multi-byte character is left as it is.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// The length is counted in bytes. Any control character, including a newline or a tab, rejects the
// text, because it would break the status line.
bool fitsOneShortLine(const std::string& text) {
    if (text.empty() || text.size() > kLongestOwnSentence) return false;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

// Returns empty when the text does not parse or has no host; when the parsed URL has a port, the
// result is host:port.
std::string serverOf(std::string_view url) {
    const auto parsed = hub::Url::parse(url);
    if (!parsed || parsed->host().empty()) return {};
    return parsed->port().empty() ? parsed->host() : parsed->host() + ":" + parsed->port();
}

Failure classifyFailure(const std::exception_ptr& error) {
    Failure failure = classify(error, 0);
    // The technical text comes from the whole exception, not from the cause that decided the kind,
    // so the log keeps every level.
    failure.technical = platform::describeError(error);
    return failure;
}

std::string failureSentence(const Failure& given, FailureSubject subject) {
    // A copy, so the remapping below leaves the caller's Failure unchanged.
    Failure failure = given;
    // A status that says more than that the request failed.
    if (failure.kind == FailureKind::httpStatus && (failure.httpStatus == 404 || failure.httpStatus == 410)) {
        // 404 and 410 read as a missing item and 401 and 403 as a sign-in request. The status
        // number is still shown in the sentence, because httpStatus stays above 0.
        failure.kind = FailureKind::notFound;
    } else if (failure.kind == FailureKind::httpStatus && (failure.httpStatus == 401 || failure.httpStatus == 403)) {
        failure.kind = FailureKind::accessRefused;
    }
    const SubjectWords words = wordsFor(subject);
    const std::string service = std::string(words.name) + (failure.server.empty() ? "" : " at " + failure.server);
    // Empty when no answer came (status 0), so kinds other than the HTTP ones usually get no
    // status suffix.
    const std::string status = failure.httpStatus > 0 ? " (status " + std::to_string(failure.httpStatus) + ")" : "";
    switch (failure.kind) {
    case FailureKind::refused: return "Cannot reach " + service + ". Check the network, then try again.";
    case FailureKind::timedOut:
        return capitalised(service) + " did not answer in time. Check the network, then try again.";
    case FailureKind::nameNotFound:
        return "Cannot find " + service + ". Check the network and " + words.addressHint + ", then try again.";
    case FailureKind::offline: return "There is no network connection. Connect to a network, then try again.";
    case FailureKind::connectionLost: return "The connection to " + service + " broke off. Try again.";
    case FailureKind::secureConnection:
        return "Cannot make a secure connection to " + service +
               ". Check the system's date and time, then try again.";
    case FailureKind::httpStatus:
        // Example: status 503 gives "… has a problem of its own (status 503). Try again later.";
        // 400 falls to the final line and reads "… refused the request (status 400)."
        if (failure.httpStatus == 429) return capitalised(service) + " is busy" + status + ". Try again later.";
        if (failure.httpStatus >= 500) {
            return capitalised(service) + " has a problem of its own" + status + ". Try again later.";
        }
        return capitalised(service) + " refused the request" + status + ". Check " + words.addressHint + ".";
    case FailureKind::accessRefused:
        return capitalised(service) + " asks for a sign-in" + status + ". Check " + words.addressHint + ".";
    case FailureKind::notFound:
        return capitalised(service) + " does not have " + words.wanted + status + ". Check " + words.addressHint + ".";
    case FailureKind::badAnswer:
        return capitalised(service) + " sent an answer Velmorand cannot read. Try again later.";
    case FailureKind::badAddress:
        // Uses the bare name and not the service, because a server read from an invalid address
        // would not help the user.
        return std::string("The address of ") + words.name + " is not valid. Check " + words.addressVariable + ".";
    case FailureKind::diskFull: return "The disk is full. Free some space, then try again.";
    case FailureKind::noPermission:
        return "Velmorand may not write its files there (permission denied). Check the folder's permissions, "
               "then try again.";
    case FailureKind::damagedDownload: return "A downloaded file arrived damaged. Try again.";
    case FailureKind::outOfMemory: return "There is not enough memory. Close other programs, then try again.";
    case FailureKind::cancelled: return "It was cancelled. Try again.";
    case FailureKind::other: break;
    }
    // For a failure of kind other, the technical text itself is shown when it is one short
    // printable line, with a full stop added unless it already ends in . ! or ?; back() is safe
    // here because the text is non-empty.
    if (fitsOneShortLine(failure.technical)) {
        std::string own = failure.technical;
        if (own.back() != '.' && own.back() != '!' && own.back() != '?') own += '.';
        return capitalised(own);
    }
    return "Something unexpected went wrong. The log has the details.";
}

// A server named by the error itself takes precedence over the one read from address.
FailureText describeFailure(const std::exception_ptr& error, FailureSubject subject, std::string_view address) {
    Failure failure = classifyFailure(error);
    if (failure.server.empty()) failure.server = serverOf(address);
    return {failureSentence(failure, subject), failure.technical};
}

}  // namespace app
