/*
 * Checks version parsing and ordering, feed parsing and the choice of the newest release, and the
 * feed checker over HTTP. Version parsing follows semantic-version precedence: numeric parts by
 * value, pre-releases before the release, build metadata ignored. ReleaseFeed::parse throws
 * ReleaseFeedError with code malformed and a reason on bad input. The checker tests run a Python
 * feed server on loopback, which announces its port on its first line of output; the tests then
 * check each failure code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "app/ui/update/ReleaseFeed.h"
#include "app/ui/update/ReleaseFeedChecker.h"
#include "ChildProcess.h"

namespace velmorand::ui {
namespace {

namespace fs = std::filesystem;

// Each pair is checked in both directions, so a comparison that treated the pair as equal or
// swapped would fail.
TEST(VersionTest, OrdersNumericallyWithPreReleasesFirst) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    const Case cases[] = {
        {"0.1.0", "0.2.0"},       {"0.9.0", "0.10.0"}, {"1.2", "1.2.1"},     {"1.0.0-beta", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-beta"}, {"2", "10"},     {"0.1.9", "1.0"},
        // Semantic-version precedence of pre-releases: identifier by
        // identifier, numbers by value and before words.
        {"1.0.0-beta.9", "1.0.0-beta.10"}, {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"}, {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"}, {"1.0.0-9", "1.0.0-10"}, {"1.0.0-10", "1.0.0-a"},
        {"1.0.0-1.99999999999", "1.0.0-1.100000000000"}, {"1.0.0+build.7", "1.0.1+build.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        const auto lower = Version::parse(c.lower);
        const auto higher = Version::parse(c.higher);
        ASSERT_TRUE(lower && higher);
        EXPECT_TRUE(*lower < *higher);
        EXPECT_FALSE(*higher < *lower);
    }
    // A missing patch number counts as zero.
    EXPECT_EQ(*Version::parse("1.2"), *Version::parse("1.2.0"));
    // Build metadata takes no part in the order.
    EXPECT_EQ(*Version::parse("1.0.0+build.5"), *Version::parse("1.0.0"));
    EXPECT_EQ(*Version::parse("1.0.0-rc.1+exp.sha.5114f85"), *Version::parse("1.0.0-rc.1"));
    // Neither orders below the other: the differing build metadata is ignored.
    EXPECT_FALSE(*Version::parse("1.0.0+b") < *Version::parse("1.0.0+a"));
}

TEST(VersionTest, RefusesWhatIsNotAVersion) {
    // Empty parts, a leading v or space, more than the allowed parts, empty or spaced identifiers,
    // underscores and a bare suffix are all refused.
    for (const char* text : {"", "1..2", "v1.0", "1.0.", "1.2.3.4.5", "1.0-", "-beta", "1.x", " 1.0", "1.0+",
                             "1.0-beta..1", "1.0-beta.", "1.0+build..1", "1.0-be ta", "1.0+b_1", "+build"}) {
        EXPECT_FALSE(Version::parse(text)) << text;
    }
}

// newerThan returns the highest release that ranks strictly above the given version, or nothing.
TEST(ReleaseFeedTest, NewerThanPicksTheHighestReleaseAboveTheRunningVersion) {
    const ReleaseFeed feed = ReleaseFeed::parse(R"({"releases": [
        {"version": "0.2.0", "url": "https://example.org/0.2.0", "notes": "Faster start"},
        {"version": "0.10.0", "notes": null},
        {"version": "0.3.0-beta"}]})");
    ASSERT_EQ(feed.releases().size(), 3u);
    const auto newer = feed.newerThan("0.2.0");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->version, "0.10.0");
    // A null notes field reads as an empty string.
    EXPECT_EQ(newer->notes, "");
    EXPECT_FALSE(feed.newerThan("0.10.0"));
    EXPECT_FALSE(feed.newerThan("1.0"));
    // A running version that does not parse does not stop the check: the highest release is still
    // offered.
    EXPECT_EQ(feed.newerThan("not a version")->version, "0.10.0");
    // An empty release list gives no newer release.
    EXPECT_FALSE(ReleaseFeed::parse(R"({"releases": []})").newerThan("0.1.0"));
}

TEST(ReleaseFeedTest, PreReleasesAndBuildsOfAFeedFollowPrecedence) {
    // A build suffix no longer spoils the feed, and beta.10 is newer than beta.9.
    const ReleaseFeed feed = ReleaseFeed::parse(R"({"releases": [
        {"version": "0.3.0-beta.9"}, {"version": "0.3.0-beta.10+build.42"}, {"version": "0.2.0+build.7"}]})");
    ASSERT_EQ(feed.releases().size(), 3u);
    EXPECT_EQ(feed.newerThan("0.2.0")->version, "0.3.0-beta.10+build.42");
    EXPECT_EQ(feed.newerThan("0.3.0-beta.9")->version, "0.3.0-beta.10+build.42");
    // Equal to the highest once build metadata is dropped, so not newer.
    EXPECT_FALSE(feed.newerThan("0.3.0-beta.10"));
    // The release ranks above all its pre-releases, so nothing in the feed is newer.
    EXPECT_FALSE(feed.newerThan("0.3.0"));
    EXPECT_EQ(feed.newerThan("0.1.0+local")->version, "0.3.0-beta.10+build.42");
}

// Every malformed body must throw code malformed, with the fixed message prefix followed by the
// case's reason.
TEST(ReleaseFeedTest, MalformedFeedsAreRefusedWithTheirReason) {
    struct Case {
        const char* body;
        const char* reason;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"release": []})", "no \"releases\" list"},
        {R"({"releases": [3]})", "a release is not an object"},
        {R"({"releases": [{"url": "x"}]})", "\"\" is not a version"},
        {R"({"releases": [{"version": "next"}]})", "\"next\" is not a version"},
        {R"({"releases": [{"version": 2}]})", "\"version\" is not a string"},
        {R"({"releases": [{"version": "1.0", "notes": 5}]})", "\"notes\" is not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            ReleaseFeed::parse(c.body);
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseFeedError& error) {
            EXPECT_EQ(error.code(), ReleaseFeedError::Code::malformed);
            EXPECT_EQ(std::string(error.what()).rfind("The release feed is not valid: ", 0), 0u);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// Reads the server's first line, expected as "PORT n". A missing line or another format throws, so
// a server that did not start fails the test at once.
int announcedPort(velmorand_test::ChildProcess& server) {
    const auto line = server.readLine(std::chrono::seconds(60));  // a loaded machine starts Python slowly
    int port = 0;
    if (!line || std::sscanf(line->c_str(), "PORT %d", &port) != 1) throw std::runtime_error("the server did not start");
    return port;
}

// A feed served on 127.0.0.1 with a chosen body and status.
class FeedServer {
public:
    // A random folder under the temp directory holds the body, so concurrent servers do not clash.
    // The constructor returns only once the server has announced its port.
    FeedServer(const std::string& body, int status = 200)
        : folder_(fs::temp_directory_path() / ("velmorand-feed-" + std::to_string(std::random_device()()))) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "feed.json") << body;
        velmorand_test::ChildOptions options;
        options.captureOutput = true;
        server_ = std::make_unique<velmorand_test::ChildProcess>(
            std::vector<std::string>{"python3", std::string(VELMORAND_SOURCE_DIR) + "/tests/app/ui/feed_server.py",
                                     "--body", (folder_ / "feed.json").string(), "--status", std::to_string(status)},
            options);
        port_ = announcedPort(*server_);
    }
    // The server process is dropped before the folder it reads its body from is removed.
    ~FeedServer() {
        server_.reset();
        fs::remove_all(folder_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/releases.json"; }

private:
    fs::path folder_;
    std::unique_ptr<velmorand_test::ChildProcess> server_;
    int port_ = 0;
};

// Returns the code of the error a check throws. If the check succeeds, a failure is recorded and
// the returned code then means nothing.
ReleaseFeedError::Code failureOf(const ReleaseFeedChecker& checker) {
    try {
        checker.check("0.1.0");
    } catch (const ReleaseFeedError& error) {
        return error.code();
    }
    ADD_FAILURE() << "the check succeeded";
    return ReleaseFeedError::Code::malformed;
}

TEST(ReleaseFeedCheckerTest, ReadsTheFeedOverHttp) {
    FeedServer server(R"({"releases": [{"version": "0.4.1", "url": "https://example.org/r"}, {"version": "0.1.0"}]})");
    const ReleaseFeedChecker checker(server.address());
    const UpdateCheckResult older = checker.check("0.1.0");
    ASSERT_TRUE(older.newer);
    EXPECT_EQ(older.newer->version, "0.4.1");
    EXPECT_EQ(older.newer->url, "https://example.org/r");
    // Asking with the newest version itself gives no newer release.
    EXPECT_FALSE(checker.check("0.4.1").newer);
}

TEST(ReleaseFeedCheckerTest, FailuresCarryTheirCase) {
    {
        FeedServer missing("{}", 404);
        // A 404 answer is badStatus, a body that is not JSON is malformed, and both an unparsable
        // address and a closed port are unreachable.
        EXPECT_EQ(failureOf(ReleaseFeedChecker(missing.address())), ReleaseFeedError::Code::badStatus);
    }
    {
        FeedServer broken("<html>");
        EXPECT_EQ(failureOf(ReleaseFeedChecker(broken.address())), ReleaseFeedError::Code::malformed);
    }
    EXPECT_EQ(failureOf(ReleaseFeedChecker("not an address")), ReleaseFeedError::Code::unreachable);
    // Port 9 on loopback: nothing listens there in the test environment.
    EXPECT_EQ(failureOf(ReleaseFeedChecker("http://127.0.0.1:9/releases.json")), ReleaseFeedError::Code::unreachable);
}

// A non-empty VELMORAND_UPDATE_FEED names the feed, while an empty one falls back to the default
// address; the variable is unset afterwards so later tests see the default.
TEST(ReleaseFeedCheckerTest, TheEnvironmentNamesTheFeed) {
    ::setenv("VELMORAND_UPDATE_FEED", "http://127.0.0.1:1/x.json", 1);
    EXPECT_EQ(ReleaseFeedChecker::configuredFeedAddress(), "http://127.0.0.1:1/x.json");
    ::setenv("VELMORAND_UPDATE_FEED", "", 1);
    EXPECT_EQ(ReleaseFeedChecker::configuredFeedAddress(), ReleaseFeedChecker::defaultFeedAddress);
    ::unsetenv("VELMORAND_UPDATE_FEED");
}

}  // namespace
}  // namespace velmorand::ui
