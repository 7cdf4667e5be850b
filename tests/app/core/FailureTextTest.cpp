/*
 * Checks that describeFailure turns each kind of thrown failure into one short sentence for the
 * user, that classifyFailure sorts the same errors into FailureKind values, and that the technical
 * text always equals platform::describeError's output. Failures are built as std::exception_ptr in
 * three ways: straight from an error value through thrown, from a real failed write to /dev/full,
 * or wrapped with std::throw_with_nested so an update-feed error carries a transport cause. A
 * table test runs every row through both functions and checks that no transport wording leaks into
 * the sentence. Two smaller tests check a refused connection's technical text and how a passed
 * address names the server.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Hub/EnvironmentError.h"
#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"
#include "app/core/FailureText.h"
#include "platform/base/ErrorDescription.h"
#include "tests/app/core/TransportFailures.h"

namespace app::testing {
namespace {

// Deduces Error from the argument's static type, so make_exception_ptr stores an object of exactly
// that type and a table row can hold its failure as data without a try/catch.
template <typename Error>
std::exception_ptr thrown(const Error& error) {
    return std::make_exception_ptr(error);
}

// What writing to a full disk throws, as the download's file writer and the
// hub client report it: /dev/full answers every write with ENOSPC.
std::exception_ptr diskFullFailure() {
    // Opens /dev/full and writes one byte to it; the test relies on that write failing with
    // ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, "x", 1) == 1;
    // errno is read right after the failed open or write and before close, because close could
    // overwrite it; a write that succeeded would leave code 0 in the error instead of ENOSPC.
    const int error = written ? 0 : errno;
    if (fd >= 0) ::close(fd);
    // The ENOSPC code sits inside a std::system_error with generic_category, which sits inside the
    // hub client's fileSystemError; the table still expects classifyFailure to give diskFull.
    return thrown(hub::HubClientError::fileSystemError(
        std::system_error(error, std::generic_category(), "cannot write /models/weights.bin.incomplete")));
}

// The same failure wrapped with std::throw_with_nested, as the update
// check's error carries the transport's.
std::exception_ptr nestedIn(const std::exception_ptr& cause, const std::string& message) {
    // The cause is rethrown so that throw_with_nested, called inside the catch, records it as the
    // nested exception of the new runtime_error; the inner catch then returns that combined
    // exception as a pointer.
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        try {
            std::throw_with_nested(std::runtime_error(message));
        } catch (...) {
            // With a non-null cause both throws always happen, so this return is the only way out
            // of the function.
            return std::current_exception();
        }
    }
}

// One short sentence of what went wrong and what to do, for each kind of
// failure, read from the error and the cause it carries; the technical
// text stays whole beside it.
TEST(FailureText, EachKindOfFailureIsToldInOneShortSentence) {
    const LoopbackPort closed(false);
    const LoopbackPort silent(true);
    const LoopbackPort plain(true);
    // Each port must be non-zero before its address is written into the expected sentences; an
    // ASSERT stops the whole test here.
    ASSERT_NE(closed.port(), 0);
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(plain.port(), 0);
    // The same refused address serves the update-check row, so the hub and the update feed are
    // described against one server.
    const std::string refusedAt = closed.address();
    const std::string refusedHub =
        "Cannot reach the model hub at " + refusedAt + ". Check the network, then try again.";
    // One row: the failure, the subject it is described for, the kind classifyFailure must give,
    // and the exact sentence describeFailure must give.
    struct Case {
        const char* name;
        std::exception_ptr error;
        FailureSubject subject;
        FailureKind kind;
        std::string sentence;
    };
    using K = FailureKind;
    const auto hubSubject = FailureSubject::modelHub;
    // The three httpStatus rows share one kind, yet their sentences differ by code: 503 is the
    // hub's own problem, 429 busy, and 400 a refused request. The short unknown message comes back
    // capitalized with a full stop, while the 200-character one is replaced by the generic
    // sentence. The two update-check rows expect their causes' kinds through the nesting, but say
    // "update server".
    const Case cases[] = {
        {"connection refused", refusedFailure(closed), hubSubject, K::refused, refusedHub},
        {"timed out", timedOutFailure(silent), hubSubject, K::timedOut,
         "The model hub at " + silent.address() + " did not answer in time. Check the network, then try again."},
        {"name not found",
         thrown(hub::HubClientError::downloadError(
             "A server with the specified hostname could not be found. (Could not resolve host: hub.invalid)",
             thrown(hub::UrlError(hub::UrlError::Code::cannotFindHost, "Could not resolve host: hub.invalid",
                                  "https://hub.invalid/dorezirur/zaziziroda-coreml/resolve/main/config.json")))),
         hubSubject, K::nameNotFound,
         "Cannot find the model hub at hub.invalid. Check the network and the hub's address (HF_ENDPOINT), then try "
         "again."},
        {"no network", thrown(hub::UrlError(hub::UrlError::Code::notConnectedToInternet)), hubSubject, K::offline,
         "There is no network connection. Connect to a network, then try again."},
        {"secure connection failed", secureConnectionFailure(plain), hubSubject, K::secureConnection,
         "Cannot make a secure connection to the model hub at " + plain.address() +
             ". Check the system's date and time, then try again."},
        {"server error status", thrown(hub::HubClientError::httpStatusCode(503)), hubSubject, K::httpStatus,
         "The model hub has a problem of its own (status 503). Try again later."},
        {"too many requests", thrown(hub::HubClientError::httpStatusCode(429)), hubSubject, K::httpStatus,
         "The model hub is busy (status 429). Try again later."},
        {"request refused", thrown(hub::HubClientError::httpStatusCode(400)), hubSubject, K::httpStatus,
         "The model hub refused the request (status 400). Check the hub's address (HF_ENDPOINT)."},
        {"not found", thrown(hub::HubClientError::fileNotFound("config.json")), hubSubject, K::notFound,
         "The model hub does not have the speech model's files. Check the hub's address (HF_ENDPOINT)."},
        {"sign-in wanted", thrown(hub::HubClientError::authorizationRequired()), hubSubject, K::accessRefused,
         "The model hub asks for a sign-in. Check the hub's address (HF_ENDPOINT)."},
        {"disk full", diskFullFailure(), hubSubject, K::diskFull, "The disk is full. Free some space, then try again."},
        {"disk full, from the file system library",
         thrown(std::filesystem::filesystem_error("cannot copy", "/models/a",
                                                  std::make_error_code(std::errc::no_space_on_device))),
         hubSubject, K::diskFull, "The disk is full. Free some space, then try again."},
        {"a damaged download", thrown(hub::EnvironmentError::fileIntegrity("Hash mismatch for weights.bin")),
         hubSubject, K::damagedDownload, "A downloaded file arrived damaged. Try again."},
        {"an unknown short failure", thrown(std::runtime_error("the model folder holds no weights")), hubSubject,
         K::other, "The model folder holds no weights."},
        {"an unknown long failure", thrown(std::runtime_error(std::string(200, 'x'))), hubSubject, K::other,
         "Something unexpected went wrong. The log has the details."},
        {"update check, refused", nestedIn(refusedFailure(closed), "The release feed could not be read"),
         FailureSubject::updateFeed, K::refused,
         "Cannot reach the update server at " + refusedAt + ". Check the network, then try again."},
        {"update check, timed out", nestedIn(timedOutFailure(silent), "The release feed could not be read"),
         FailureSubject::updateFeed, K::timedOut,
         "The update server at " + silent.address() + " did not answer in time. Check the network, then try again."},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's name to every failure message inside this loop body;
        // ASSERT_TRUE returns from the whole test if a row's builder gave an empty pointer.
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.error);
        const Failure failure = classifyFailure(c.error);
        // The kind and the sentence are checked through separate calls, each streaming the
        // technical text on a mismatch to show what was read.
        EXPECT_EQ(failure.kind, c.kind) << failure.technical;
        const FailureText text = describeFailure(c.error, c.subject);
        EXPECT_EQ(text.sentence, c.sentence) << text.technical;
        // The technical text must match describeError exactly, so the sentence is added beside it
        // and never trims or replaces it.
        EXPECT_EQ(text.technical, platform::describeError(c.error));
        // Nothing of the machinery: no milliseconds, no library's words.
        for (const char* word : {" ms", "curl", "HTTP", "header", "errno", "Download failed"}) {
            // Each word is searched as a plain substring, so " ms" with its leading space catches
            // durations without flagging words that merely contain "ms".
            EXPECT_EQ(text.sentence.find(word), std::string::npos) << word;
        }
    }
}

// A refused connection to the hub: the long technical text (the hub's
// wrapping, the transport's description, curl's detail) is one short
// sentence, and stays whole as the detail.
TEST(FailureText, TheTechnicalTextStaysWholeBesideTheSentence) {
    const LoopbackPort closed(false);
    const FailureText text = describeFailure(refusedFailure(closed), FailureSubject::modelHub);
    // rfind at position 0 is a prefix test: the technical text must start with the hub's wrapping
    // and the transport's description.
    EXPECT_EQ(text.technical.rfind("Download failed: Could not connect to the server. (", 0), 0u) << text.technical;
    EXPECT_NE(text.technical.find("port " + std::to_string(closed.port())), std::string::npos) << text.technical;
    // The full refused-connection text is long, while the sentence must stay under 90 characters.
    EXPECT_LT(text.sentence.size(), 90u);
}

// A failure that names no server takes the one of the address that was used.
TEST(FailureText, TheAddressUsedNamesTheServerWhenTheErrorDoesNot) {
    // A bare 502 status names no server, so the third argument supplies it.
    const auto error = thrown(hub::HubClientError::httpStatusCode(502));
    EXPECT_EQ(describeFailure(error, FailureSubject::modelHub, "http://127.0.0.1:8080/").sentence,
              "The model hub at 127.0.0.1:8080 has a problem of its own (status 502). Try again later.");
    // For an https address with a path, only the host remains: updates.example.org.
    EXPECT_EQ(describeFailure(error, FailureSubject::updateFeed, "https://updates.example.org/releases.json").sentence,
              "The update server at updates.example.org has a problem of its own (status 502). Try again later.");
    // serverOf gives an empty string for text that is no address.
    EXPECT_EQ(serverOf("not an address"), "");
}

}  // namespace
}  // namespace app::testing
