/*
 * Checks that each HubClientError factory yields the matching case and a fixed description that
 * what() also returns, and that errors keep their payloads. Payloads are the status code, the file
 * URL with its detail, or a wrapped exception that can be rethrown with its own type and message.
 * One table-driven test walks all twelve factories. A second test reads the payloads back and
 * throws an error through a std::exception handler.
 */
#include "Hub/HubClientError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hub {
namespace {

using Case = HubClientError::Case;

TEST(HubClientErrorTest, EveryCaseDescribesItself) {
    // One wrapped exception serves both networkError and fileSystemError, so its message "d" must
    // appear after each of their prefixes.
    const std::runtime_error wrapped("d");
    // Each row pairs a built error with the case and text it must report; jsonSerialization alone
    // reports its detail with no prefix.
    const struct {
        HubClientError error;
        Case kind;
        const char* description;
    } cases[] = {
        {HubClientError::httpStatusCode(404), Case::httpStatusCode, "HTTP error with status code: 404"},
        {HubClientError::jsonSerialization("/tmp/x.json", "x"), Case::jsonSerialization, "x"},
        {HubClientError::downloadError("cut"), Case::downloadError, "Download failed: cut"},
        {HubClientError::fileNotFound("a.bin"), Case::fileNotFound, "File not found: a.bin"},
        {HubClientError::networkError(wrapped), Case::networkError, "Network error: d"},
        {HubClientError::resourceNotFound("org/m"), Case::resourceNotFound, "Resource not found: org/m"},
        {HubClientError::configurationMissing("tokenizer.json"), Case::configurationMissing,
         "Required configuration file missing: tokenizer.json"},
        {HubClientError::fileSystemError(wrapped), Case::fileSystemError, "File system error: d"},
        {HubClientError::parseError("bad"), Case::parseError, "Parse error: bad"},
        {HubClientError::authorizationRequired(), Case::authorizationRequired,
         "Authentication required. Please provide a valid hub token."},
        {HubClientError::parse(), Case::parse, "Failed to parse server response."},
        {HubClientError::unexpectedError(), Case::unexpectedError, "An unexpected error occurred."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        // what() must give the same characters as errorDescription(), so a caller holding only a
        // std::exception still sees the full text.
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

TEST(HubClientErrorTest, KeepsPayloads) {
    EXPECT_EQ(HubClientError::httpStatusCode(503).statusCode(), 503);
    const HubClientError json = HubClientError::jsonSerialization("/tmp/x.json", "message");
    EXPECT_EQ(json.fileURL(), "/tmp/x.json");
    EXPECT_EQ(json.detail(), "message");
    const HubClientError wrapped = HubClientError::fileSystemError(std::out_of_range("gone"));
    try {
        // The out_of_range handler below matches only if the wrapped exception kept its dynamic
        // type through the copy into the error.
        std::rethrow_exception(wrapped.underlyingError());
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "gone");
    }
    // Thrown and caught as a std::exception, the description is what() shows.
    try {
        throw HubClientError::configurationMissing("tokenizer.json");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Required configuration file missing: tokenizer.json");
    }
}

}  // namespace
}  // namespace hub
