#pragma once

// HubClientError: every failure that the hub client detects itself. It
// passes unchanged through every layer of the hub code; what() is the
// description that logs and callers show.

#include <exception>
#include <filesystem>
#include <string>
#include <utility>

namespace hub {

class HubClientError : public std::exception {
public:
    // The cases in their fixed order.
    enum class Case {
        httpStatusCode,         // "HTTP error with status code: <status>"
        jsonSerialization,      // <message>, unchanged
        downloadError,          // "Download failed: <detail>"
        fileNotFound,           // "File not found: <detail>"
        networkError,           // "Network error: <description of the wrapped error>"
        resourceNotFound,       // "Resource not found: <detail>"
        configurationMissing,   // "Required configuration file missing: <file name>"
        fileSystemError,        // "File system error: <description of the wrapped error>"
        parseError,             // "Parse error: <detail>"
        authorizationRequired,  // "Authentication required. Please provide a valid hub token."
        parse,                  // "Failed to parse server response."
        unexpectedError,        // "An unexpected error occurred."
    };

    static HubClientError httpStatusCode(int status);
    static HubClientError jsonSerialization(std::filesystem::path fileURL, std::string message);
    static HubClientError downloadError(std::string detail);
    // The same, keeping the error that caused it (a transport error), so a
    // caller can tell an unreachable hub from other failures.
    static HubClientError downloadError(std::string detail, std::exception_ptr cause);
    static HubClientError fileNotFound(std::string detail);
    // Wraps the transport's error; the description uses its what(). The
    // error itself stays available through underlyingError().
    static HubClientError networkError(std::exception_ptr error);
    template <typename Error>
    static HubClientError networkError(const Error& error) {
        return networkError(std::make_exception_ptr(error));
    }
    static HubClientError resourceNotFound(std::string detail);
    static HubClientError configurationMissing(std::string fileName);
    static HubClientError fileSystemError(std::exception_ptr error);
    template <typename Error>
    static HubClientError fileSystemError(const Error& error) {
        return fileSystemError(std::make_exception_ptr(error));
    }
    static HubClientError parseError(std::string detail);
    static HubClientError authorizationRequired();
    static HubClientError parse();
    static HubClientError unexpectedError();

    Case kind() const noexcept { return case_; }
    // The description, present for every case.
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Payloads: the HTTP status (httpStatusCode, else 0); the string payload
    // (jsonSerialization's message, or the detail / file name of the string
    // cases); the file of jsonSerialization; the wrapped error of
    // networkError and fileSystemError, or the cause a downloadError was
    // given (else null).
    int statusCode() const noexcept { return status_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    const std::exception_ptr& underlyingError() const noexcept { return underlying_; }

private:
    HubClientError(Case c, std::string description) : case_(c), description_(std::move(description)) {}
    // The cases whose payload is a text, and those that wrap an error.
    static HubClientError withDetail(Case errorCase, std::string detail);
    static HubClientError wrapping(Case errorCase, std::exception_ptr error);

    Case case_;
    std::string description_;
    int status_ = 0;
    std::string detail_;
    std::filesystem::path fileURL_;
    std::exception_ptr underlying_;
};

}  // namespace hub
