/*
 * Builds every HubClientError through static factories that all end in one private constructor
 * taking a case and a finished description. The description is that case's fixed text from a table
 * indexed by the enum's numeric value, with the payload's text appended. Each factory then fills
 * in its own payload fields (status, detail, file or wrapped error) on the object it returns.
 */
#include "Hub/HubClientError.h"

#include <iterator>
#include <string_view>

#include "platform/base/ErrorDescription.h"

namespace hub {

namespace {

// The description of each case, in the order of HubClientError::Case: the
// fixed text, followed by the payload's text for the cases that carry one.
constexpr std::string_view kDescriptions[] = {
    "HTTP error with status code: ",
    "",
    "Download failed: ",
    "File not found: ",
    "Network error: ",
    "Resource not found: ",
    "Required configuration file missing: ",
    "File system error: ",
    "Parse error: ",
    "Authentication required. Please provide a valid hub token.",
    "Failed to parse server response.",
    "An unexpected error occurred.",
};
// This stops the build if a case is added or removed without its text, because describe indexes
// the table by the enum's value. It holds only while unexpectedError stays the last case.
static_assert(std::size(kDescriptions) == std::size_t(HubClientError::Case::unexpectedError) + 1,
              "one description per case");

// Example: describe(Case::httpStatusCode, "404") gives "HTTP error with status code: 404". Cases
// without a payload pass the empty default and get the fixed text alone.
std::string describe(HubClientError::Case errorCase, std::string_view payload = {}) {
    return std::string(kDescriptions[std::size_t(errorCase)]) + std::string(payload);
}

}  // namespace

HubClientError HubClientError::httpStatusCode(int status) {
    // The status is kept twice: as text in the description and as an int for statusCode().
    HubClientError e(Case::httpStatusCode, describe(Case::httpStatusCode, std::to_string(status)));
    e.status_ = status;
    return e;
}

HubClientError HubClientError::jsonSerialization(std::filesystem::path fileURL, std::string message) {
    // This case's fixed text is empty, so the description is the message itself.
    HubClientError e(Case::jsonSerialization, describe(Case::jsonSerialization, message));
    e.detail_ = std::move(message);
    e.fileURL_ = std::move(fileURL);
    return e;
}

HubClientError HubClientError::withDetail(Case errorCase, std::string detail) {
    HubClientError e(errorCase, describe(errorCase, detail));
    e.detail_ = std::move(detail);
    return e;
}

HubClientError HubClientError::wrapping(Case errorCase, std::exception_ptr error) {
    // The description uses platform::describeError's text for the wrapped error, and underlying_
    // keeps the error itself.
    HubClientError e(errorCase, describe(errorCase, platform::describeError(error)));
    e.underlying_ = std::move(error);
    return e;
}

HubClientError HubClientError::downloadError(std::string detail) { return withDetail(Case::downloadError, std::move(detail)); }
HubClientError HubClientError::downloadError(std::string detail, std::exception_ptr cause) {
    // The plain downloadError is built first, so the description shows only the detail. The cause
    // is stored but not described.
    HubClientError e = withDetail(Case::downloadError, std::move(detail));
    e.underlying_ = std::move(cause);
    return e;
}
HubClientError HubClientError::fileNotFound(std::string detail) { return withDetail(Case::fileNotFound, std::move(detail)); }
HubClientError HubClientError::networkError(std::exception_ptr error) { return wrapping(Case::networkError, std::move(error)); }
HubClientError HubClientError::resourceNotFound(std::string detail) {
    return withDetail(Case::resourceNotFound, std::move(detail));
}
HubClientError HubClientError::configurationMissing(std::string fileName) {
    return withDetail(Case::configurationMissing, std::move(fileName));
}
HubClientError HubClientError::fileSystemError(std::exception_ptr error) {
    return wrapping(Case::fileSystemError, std::move(error));
}
HubClientError HubClientError::parseError(std::string detail) { return withDetail(Case::parseError, std::move(detail)); }
HubClientError HubClientError::authorizationRequired() {
    return HubClientError(Case::authorizationRequired, describe(Case::authorizationRequired));
}
HubClientError HubClientError::parse() { return HubClientError(Case::parse, describe(Case::parse)); }
HubClientError HubClientError::unexpectedError() {
    return HubClientError(Case::unexpectedError, describe(Case::unexpectedError));
}

}  // namespace hub
