#include "Hub/HubClientError.h"

#include "platform/base/ErrorDescription.h"

namespace hub {

HubClientError HubClientError::httpStatusCode(int status) {
    HubClientError e(Case::httpStatusCode, "HTTP error with status code: " + std::to_string(status));
    e.status_ = status;
    return e;
}

HubClientError HubClientError::jsonSerialization(std::filesystem::path fileURL, std::string message) {
    HubClientError e(Case::jsonSerialization, message);
    e.detail_ = std::move(message);
    e.fileURL_ = std::move(fileURL);
    return e;
}

HubClientError HubClientError::downloadError(std::string detail) {
    HubClientError e(Case::downloadError, "Download failed: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

HubClientError HubClientError::fileNotFound(std::string detail) {
    HubClientError e(Case::fileNotFound, "File not found: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

HubClientError HubClientError::networkError(std::exception_ptr error) {
    HubClientError e(Case::networkError, "Network error: " + platform::describeError(error));
    e.underlying_ = std::move(error);
    return e;
}

HubClientError HubClientError::resourceNotFound(std::string detail) {
    HubClientError e(Case::resourceNotFound, "Resource not found: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

HubClientError HubClientError::configurationMissing(std::string fileName) {
    HubClientError e(Case::configurationMissing, "Required configuration file missing: " + fileName);
    e.detail_ = std::move(fileName);
    return e;
}

HubClientError HubClientError::fileSystemError(std::exception_ptr error) {
    HubClientError e(Case::fileSystemError, "File system error: " + platform::describeError(error));
    e.underlying_ = std::move(error);
    return e;
}

HubClientError HubClientError::parseError(std::string detail) {
    HubClientError e(Case::parseError, "Parse error: " + detail);
    e.detail_ = std::move(detail);
    return e;
}

HubClientError HubClientError::authorizationRequired() {
    return HubClientError(Case::authorizationRequired,
                          "Authentication required. Please provide a valid hub token.");
}

HubClientError HubClientError::parse() {
    return HubClientError(Case::parse, "Failed to parse server response.");
}

HubClientError HubClientError::unexpectedError() {
    return HubClientError(Case::unexpectedError, "An unexpected error occurred.");
}

}  // namespace hub
