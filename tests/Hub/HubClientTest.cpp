// The client's environment, requests, listing, account query and remote
// metadata, against the loopback hub.

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"
#include "tests/Hub/ScopedEnvironment.h"
#include "tests/Hub/TestHub.h"
#include "tests/support/ExpectThrown.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TestHub;

using testing::kCommit;

// Clears every variable the client reads and points HOME at an empty folder.
class HubEnvironmentTest : public ::testing::Test {
protected:
    // Unsetting every variable first leaves each test with the fallbacks alone; HOME then points
    // at the scratch folder, so home-relative token files and the user-dirs file resolve inside
    // it.
    void SetUp() override {
        for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HF_TOKEN_PATH", "HF_HOME", "HF_ENDPOINT",
                                 "CI_DISABLE_NETWORK_MONITOR", "XDG_CONFIG_HOME"}) {
            env_.unset(name);
        }
        env_.set("HOME", home_.string());
    }

    void writeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        // Written in binary so the bytes land exactly as given, a trailing newline or a non-UTF-8
        // byte included.
        std::ofstream(path, std::ios::binary) << content;
    }
    HubApi client(HubApiOptions options = {}) {
        // Every client built here gets a NetworkMonitor over a ManualNetworkPathSource, replacing
        // whatever monitor the options held.
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        return HubApi(options);
    }

    ScopedEnvironment env_;
    velmorand_test::ScratchFolder scratch_{"home"};
    // Relies on scratch_ being declared before it, since members are initialized in declaration
    // order.
    const fs::path home_ = scratch_.path;
};

// Sources are added from weakest to strongest, and each step shows the new one wins:
// ~/.huggingface/token, ~/.cache/huggingface/token, the token under HF_HOME, the file at
// HF_TOKEN_PATH, HUGGING_FACE_HUB_TOKEN, then HF_TOKEN.
TEST_F(HubEnvironmentTest, TokenSearchOrder) {
    EXPECT_FALSE(hfTokenFromEnv());

    writeFile(home_ / ".huggingface/token", "six");
    EXPECT_EQ(hfTokenFromEnv(), "six");
    writeFile(home_ / ".cache/huggingface/token", "five");
    EXPECT_EQ(hfTokenFromEnv(), "five");
    env_.set("HF_TOKEN_PATH", (home_ / "missing").string());  // a missing file is skipped
    EXPECT_EQ(hfTokenFromEnv(), "five");
    writeFile(home_ / "hfhome/token", "four");
    // The leading ~ is expanded against HOME, so the token is read from home_/hfhome/token.
    env_.set("HF_HOME", "~/hfhome");
    EXPECT_EQ(hfTokenFromEnv(), "four");
    writeFile(home_ / "tokenfile", "abc\n");
    env_.set("HF_TOKEN_PATH", (home_ / "tokenfile").string());
    EXPECT_EQ(hfTokenFromEnv(), "abc\n");  // kept as read, line end included
    env_.set("HUGGING_FACE_HUB_TOKEN", "two");
    env_.set("HF_TOKEN", "");  // empty: the search goes on
    EXPECT_EQ(hfTokenFromEnv(), "two");
    env_.set("HF_TOKEN", "one");
    EXPECT_EQ(hfTokenFromEnv(), "one");

    writeFile(home_ / "bad", "\xff\xfe");
    env_.unset("HF_TOKEN");
    env_.unset("HUGGING_FACE_HUB_TOKEN");
    env_.set("HF_TOKEN_PATH", (home_ / "bad").string());  // not UTF-8: skipped
    // With both variables gone and the HF_TOKEN_PATH file rejected, the search falls back to the
    // HF_HOME token written earlier.
    EXPECT_EQ(hfTokenFromEnv(), "four");
}

// Options left unset are filled from the environment or built-in defaults: the token from the
// search, kDefaultEndpoint, and Documents/huggingface under HOME. Options that are set, even to an
// empty string, are used as given.
TEST_F(HubEnvironmentTest, ConstructionFillsWhatTheCallerLeavesOpen) {
    env_.set("HF_TOKEN", "from-env");
    HubApi defaults = client();
    EXPECT_EQ(defaults.hfToken(), "from-env");
    EXPECT_EQ(defaults.endpoint(), HubApi::kDefaultEndpoint);
    // With no user-dirs file present, the documents folder defaults to HOME/Documents.
    EXPECT_EQ(defaults.downloadBase(), home_ / "Documents" / "huggingface");
    EXPECT_FALSE(defaults.useBackgroundSession());
    EXPECT_FALSE(defaults.useOfflineMode());

    HubApiOptions explicitOptions;
    explicitOptions.hfToken = "";
    explicitOptions.endpoint = "http://mirror.example";
    explicitOptions.downloadBase = home_ / "base";
    HubApi given = client(explicitOptions);
    EXPECT_EQ(given.hfToken(), "");  // an explicit empty token stays; the search does not run
    EXPECT_EQ(given.endpoint(), "http://mirror.example");
    EXPECT_EQ(given.downloadBase(), home_ / "base");

    env_.set("HF_ENDPOINT", "http://env.example");
    // A Documents entry in the user-dirs file, with $HOME expanded, moves the download base; a
    // dataset repo then sits under datasets/<owner>/<name> beneath it.
    writeFile(home_ / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    HubApi fromEnv = client();
    EXPECT_EQ(fromEnv.endpoint(), "http://env.example");
    EXPECT_EQ(fromEnv.downloadBase(), home_ / "Dokumente" / "huggingface");
    EXPECT_EQ(fromEnv.localRepoLocation(Repo{"org/set", RepoType::datasets}),
              home_ / "Dokumente" / "huggingface" / "datasets" / "org" / "set");
}

// With the value "1", one line reports whether a token is present; with "true", nothing is
// printed, so the match is on the exact text.
TEST_F(HubEnvironmentTest, TokenLinesOnlyWhenTheMonitorIsDisabledWithExactlyOne) {
    struct Case {
        const char* value;
        std::optional<std::string> token;
        std::string printed;
    };
    for (const Case& c : {Case{"1", std::nullopt, "🔴 NO TOKEN **\n"}, Case{"1", "t", "✅ got token\n"},
                          Case{"true", std::nullopt, ""}}) {
        env_.set("CI_DISABLE_NETWORK_MONITOR", c.value);
        HubApiOptions options;
        options.hfToken = c.token;
        ::testing::internal::CaptureStdout();
        // The client is built only for what its constructor prints and is discarded at once.
        client(options);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.value;
    }
}

// Each factory joins a fixed label and the message with ": ", and what() returns the joined text.
TEST(EnvironmentErrorTest, DescriptionsArePrefixAndMessage) {
    EXPECT_STREQ(EnvironmentError::offlineMode("Repository not available locally").what(),
                 "Offline mode error: Repository not available locally");
    EXPECT_STREQ(EnvironmentError::invalidMetadata("x").what(), "Invalid metadata: x");
    EXPECT_STREQ(EnvironmentError::fileIntegrity("x").what(), "File integrity check failed: x");
    EXPECT_STREQ(EnvironmentError::fileWrite("x").what(), "Failed to write file: x");
}

// ---- against the loopback hub ---------------------------------------------------

class HubRequestsTest : public ::testing::Test {
protected:
    // The fixture repositories cover each answer the client maps: a normal repo with an LFS file,
    // a weak ETag and a PR revision, a private repo, a renamed repo, one whose API answers 500,
    // and a dataset.
    void SetUp() override {
        hub_.hub()["repos"]["models/org/repo"] = {{"commit", kCommit},
                                                  {"lfs", {"weights.bin"}},
                                                  {"weak_etag", {"config.json"}},
                                                  {"revisions", {{"refs/pr/1", kCommit}}}};
        hub_.hub()["repos"]["models/org/private"] = {{"commit", kCommit}, {"private", true}};
        hub_.hub()["repos"]["models/org/old"] = {{"commit", kCommit}, {"renamed_to", "org/repo"}};
        hub_.hub()["repos"]["models/org/broken"] = {{"commit", kCommit}, {"status", 500}};
        hub_.hub()["repos"]["datasets/org/set"] = {{"commit", kCommit}};
        hub_.addFile("models/org/repo", "config.json", "{\"model_type\": \"gpt2\"}");
        hub_.addFile("models/org/repo", "a/model.bin", "model");
        hub_.addFile("models/org/repo", "a/b/weights.bin", "weights");
        // 1000 bytes, so the metadata test can check the size reported for the LFS file.
        hub_.addFile("models/org/repo", "weights.bin", std::string(1000, 'w'));
        hub_.addFile("models/org/private", "secret.txt", "s");
        hub_.addFile("datasets/org/set", "data.csv", "a,b\n");
        // Here and in the later tests, publish() follows every change to the hub table before any
        // request is made.
        hub_.publish();
    }

    HubApi client(std::optional<std::string> token) const {
        HubApiOptions options;
        options.hfToken = token;
        options.endpoint = hub_.endpoint();
        // Downloads go to the test hub's scratch folder rather than the default base under HOME.
        options.downloadBase = hub_.scratch();
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        return HubApi(options);
    }

    // The path is appended to the hub endpoint, and the parsed result is dereferenced directly.
    Url url(const std::string& path) const { return *Url::parse(hub_.endpoint() + path); }

    TestHub hub_;
};

// Each status maps to a client error. A missing repo gives fileNotFound naming the last path
// segment, here the revision. A 500 gives httpStatusCode, and an anonymous request for a private
// repo gives authorizationRequired. GET and HEAD must agree on every case.
TEST_F(HubRequestsTest, StatusesBecomeTheClientErrors) {
    HubApi api = client(std::nullopt);
    struct Case {
        std::string path;
        HubClientError::Case kind;
        std::string description;
    };
    const Case cases[] = {
        {"/api/models/org/nothing/revision/main", HubClientError::Case::fileNotFound, "File not found: main"},
        {"/api/models/org/broken/revision/main", HubClientError::Case::httpStatusCode,
         "HTTP error with status code: 500"},
        {"/api/models/org/private/revision/main", HubClientError::Case::authorizationRequired,
         "Authentication required. Please provide a valid hub token."},
    };
    for (const Case& c : cases) {
        for (bool head : {false, true}) {
            SCOPED_TRACE(c.path + (head ? " HEAD" : " GET"));
            testsupport::expectThrown<HubClientError>([&] {
                head ? (void)api.httpHead(url(c.path)) : (void)api.httpGet(url(c.path));
            }, [&](const HubClientError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(error.errorDescription(), c.description);
            }, "expected an error");
        }
    }
    testsupport::expectThrown<HubClientError>([&] {
        // A wrong token on the private repo also maps to authorizationRequired; the note says the
        // hub answers 403 here.
        client("wrong").httpGet(url("/api/models/org/private/revision/main"));
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::authorizationRequired);  // 403
    }, "expected an error");
}

TEST_F(HubRequestsTest, TransportFailuresDifferBetweenGetAndHead) {
    HubApiOptions options;
    // Port 1 on loopback is expected to refuse the connection, so the request never reaches a
    // server.
    options.endpoint = "http://127.0.0.1:1";
    options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
    HubApi api(options);
    Url nowhere = *Url::parse("http://127.0.0.1:1/x");
    // HEAD surfaces the transport failure as a UrlError. GET wraps it as a downloadError whose
    // description starts with the connection message.
    EXPECT_THROW(api.httpHead(nowhere), UrlError);
    testsupport::expectThrown<HubClientError>([&] {
        api.httpGet(nowhere);
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::downloadError);
        // rfind at position 0 is a prefix check: it returns 0 only when the description starts
        // with the given text.
        EXPECT_EQ(error.errorDescription().rfind("Download failed: Could not connect to the server.", 0), 0u);
    }, "expected an error");
}

TEST_F(HubRequestsTest, TokensAreSentOnlyWhenPresentAndNeverWithLineBreaks) {
    client("secret").httpGet(url("/api/models/org/private/revision/main"));
    // The empty token here gives the second logged request, which must carry no Authorization
    // header at all, not even "Bearer ".
    client("").getFilenames(Repo{"org/repo", RepoType::models}, "main", {});
    auto requests = hub_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
    EXPECT_FALSE(requests[1].header("Authorization"));

    // An empty token is no token, for the file transfers too (also after the redirect to the content host).
    hub_.clearLog();
    client("").snapshot(Repo{"org/repo", RepoType::models}, "main",
                        std::vector<std::string>{"config.json", "weights.bin"});
    requests = hub_.requests();
    ASSERT_EQ(requests.size(), 6u);  // listing, two HEADs, two GETs, the content host's GET
    for (const auto& request : requests) {
        EXPECT_FALSE(request.header("Authorization")) << request.method << " " << request.host << request.path;
    }

    hub_.clearLog();
    // A token containing CR LF would add a header line, so the client must refuse it before any
    // request leaves; the empty log at the end checks this.
    HubApi unsafe = client("abc\r\nX-Injected: 1");
    // The listing reports the refusal as a HubClientError, while the HEAD reports it as
    // std::invalid_argument mentioning a line break.
    EXPECT_THROW(unsafe.getFilenames(Repo{"org/repo", RepoType::models}, "main", {}), HubClientError);
    testsupport::expectThrown<std::invalid_argument>([&] {
        unsafe.httpHead(url("/org/repo/resolve/main/config.json"));
    }, [&](const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("line break"), std::string::npos);
    }, "expected an error");
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(HubRequestsTest, HeadFollowsOnlyRelativeRedirects) {
    HubApi api = client("secret");
    // Absolute: the 302 itself is the answer, with its Location.
    HttpResponse lfs = api.httpHead(url("/org/repo/resolve/main/weights.bin"));
    EXPECT_EQ(lfs.statusCode, 302);
    EXPECT_EQ(lfs.headers.value("Location").value_or("").rfind("http://127.0.0.2:", 0), 0u);

    // Relative: followed at the same host with GET, the original headers and a Location header.
    hub_.clearLog();
    HttpResponse renamed = api.httpHead(url("/org/old/resolve/main/config.json?x=1"));
    EXPECT_EQ(renamed.statusCode, 200);
    // The response carries the URL of the followed target, not the one first requested.
    EXPECT_EQ(renamed.url, hub_.endpoint() + "/org/repo/resolve/main/config.json");
    auto requests = hub_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/org/repo/resolve/main/config.json");  // no query: the old one is dropped
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");
    EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[1].header("Location"), hub_.endpoint() + "/org/repo/resolve/main/config.json");
}

TEST_F(HubRequestsTest, ListingUrlsAndGlobs) {
    HubApi api = client(std::nullopt);
    Repo repo{"org/repo", RepoType::models};
    // The expected order is the listing's own, and the glob results below keep that order.
    EXPECT_EQ(api.getFilenames(repo, "main", {}),
              (std::vector<std::string>{"config.json", "weights.bin", "a/model.bin", "a/b/weights.bin"}));
    EXPECT_EQ(api.getFilenames(repo, "main", {"a/*"}), (std::vector<std::string>{"a/model.bin", "a/b/weights.bin"}));
    // Two globs matching the same file still give its name once.
    EXPECT_EQ(api.getFilenames(repo, "main", {"*.json", "config.json"}), (std::vector<std::string>{"config.json"}));
    EXPECT_TRUE(api.getFilenames(repo, "main", {"*.nothing"}).empty());
    EXPECT_EQ(api.getFilenames("org/repo", std::string("config.*")), (std::vector<std::string>{"config.json"}));
    api.getFilenames(repo, "refs/pr/1", {});
    api.getFilenames(Repo{"org/set", RepoType::datasets}, "main", {});
    auto requests = hub_.requests();
    // Each listing call makes one request. Indexes 0 to 4 are the five calls above. Index 5 is the
    // PR revision, whose slashes are percent-encoded, and index 6 is the dataset.
    EXPECT_EQ(requests[0].path, "/api/models/org/repo/revision/main");
    EXPECT_EQ(requests[5].path, "/api/models/org/repo/revision/refs%2Fpr%2F1");
    EXPECT_EQ(requests[6].path, "/api/datasets/org/set/revision/main");
}

// Real repositories hold a few tens of thousands of files at most; a listing
// of more than 100,000 names is refused as a whole, before any file is asked
// for (with "*" every name would cost a request).
TEST_F(HubRequestsTest, AListingNamesAtMostAHundredThousandFiles) {
    hub_.hub()["repos"]["models/org/huge"] = {{"commit", kCommit}, {"listing_names", 100000}};
    hub_.publish();
    // Exactly 100000 names stays within the bound, so the listing is read and the glob "none"
    // simply matches nothing.
    EXPECT_TRUE(client(std::nullopt).getFilenames(Repo{"org/huge", RepoType::models}, "main", {"none"}).empty());

    // One name more is refused while the listing is read, before any file request, so the log
    // holds only the listing.
    hub_.hub()["repos"]["models/org/huge"]["listing_names"] = 100001;
    hub_.publish();
    hub_.clearLog();
    testsupport::expectThrown<HubClientError>([&] {
        client(std::nullopt).snapshot("org/huge", "main", std::string("*"));
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::downloadError);
        EXPECT_NE(error.errorDescription().find("at least 100001 files"), std::string::npos) << error.what();
        EXPECT_NE(error.errorDescription().find("100000"), std::string::npos) << error.what();
    }, "expected a refusal");
    EXPECT_EQ(hub_.requests().size(), 1u);  // the listing only
}

// The listing is read without building the whole document; these are the
// readings a whole document would give, and the stop at the bound.
TEST(RepositoryListingTest, OnlyTheTopLevelSiblingsCountAndReadingStopsAtTheBound) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* body;
        Names names;
    };
    // Only the siblings array of the top-level object counts. Nested siblings and a top-level
    // rfilename are ignored, and a repeated siblings key keeps its last value. Within an entry the
    // last rfilename wins, other fields are skipped whatever their type, and trailing whitespace
    // is allowed.
    const Case cases[] = {
        {R"({"siblings": [{"rfilename": "a"}, {"rfilename": "b", "lfs": {"rfilename": 5}, "x": [1, {}]}]})",
         {"a", "b"}},
        {R"({"cardData": {"siblings": [{"rfilename": "no"}]}, "siblings": [], "rfilename": "no"})", {}},
        {R"({"siblings": [{"rfilename": "old"}], "sha": "x", "siblings": [{"rfilename": "new"}]})", {"new"}},
        {R"({"siblings": [{"rfilename": 5, "rfilename": "last wins"}]})", {"last wins"}},
        {R"({"siblings": [{"rfilename": "a"}, {"rfilename": "b"}]} )", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseRepositoryListing(c.body), c.names);
    }
    // Each refusal is a parseError naming what is wrong: a last siblings key that is not an array,
    // an entry with a null or missing name or one that is not an object (counted from 0), a top
    // level that is not an object, or content after the document.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"siblings": [{"rfilename": "a"}], "siblings": 3})", "has no \"siblings\" array"},
        {R"({"siblings": [{"rfilename": "a", "rfilename": null}]})", "entry 0 of the repository listing"},
        {R"({"siblings": [{"rfilename": "a"}, "b", {}]})", "entry 1 of the repository listing"},
        {R"([{"siblings": []}])", "is not a JSON object"},
        {R"({"siblings": []} {})", "is not valid JSON"},
    };
    for (const auto& [body, message] : refusals) {
        SCOPED_TRACE(body);
        testsupport::expectThrown<HubClientError>([&, &body = body] {
            parseRepositoryListing(body);
        }, [&, &message = message](const HubClientError& error) {
            EXPECT_EQ(error.kind(), HubClientError::Case::parseError);
            EXPECT_NE(error.errorDescription().find(message), std::string::npos) << error.what();
        }, "expected a refusal");
    }

    // Two entries are allowed; the third stops the reading before the rest
    // (here not even JSON) is looked at.
    EXPECT_EQ(parseRepositoryListing(R"({"siblings": [{"rfilename": "a"}, {"rfilename": "b"}]})", 2),
              (Names{"a", "b"}));
    testsupport::expectThrown<HubClientError>([&] {
        parseRepositoryListing(R"({"siblings": [{"rfilename": "a"}, {"rfilename": "b"}, {"rf)", 2);
    }, [&](const HubClientError& error) {
        // Hitting the bound is a downloadError, not a parseError; its message gives the count
        // reached (the bound plus one) and the bound.
        EXPECT_EQ(error.kind(), HubClientError::Case::downloadError);
        EXPECT_EQ(error.errorDescription(),
                  "Download failed: the repository listing names at least 3 files, more than the 2 a listing may name");
    }, "expected a refusal");
}

// Without a token, whoami fails with authorizationRequired before sending anything. With the right
// token it returns the account as a Config, and a wrong token still throws.
TEST_F(HubRequestsTest, AccountQuery) {
    hub_.clearLog();
    testsupport::expectThrown<HubClientError>([&] {
        client(std::nullopt).whoami();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::authorizationRequired);
    }, "expected an error");
    EXPECT_TRUE(hub_.requests().empty());
    Config account = client("secret").whoami();
    EXPECT_EQ(account["name"].string(), "tester");
    EXPECT_EQ(account["isPro"].integer(), 0);  // JSON booleans read as integers
    EXPECT_THROW(client("wrong").whoami(), HubClientError);
}

TEST_F(HubRequestsTest, RemoteMetadata) {
    HubApi api = client(std::nullopt);
    // The "*" glob asks for every file's metadata in listing order, so index 0 is config.json and
    // index 1 is weights.bin.
    auto all = api.getFileMetadata(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"*"});
    ASSERT_EQ(all.size(), 4u);
    const auto& lfs = all[1];  // weights.bin
    EXPECT_EQ(lfs.commitHash, kCommit);
    ASSERT_TRUE(lfs.etag);
    EXPECT_EQ(lfs.etag->size(), 64u);  // the linked etag (a SHA-256) wins over ETag
    EXPECT_EQ(lfs.size, 1000);
    // The LFS file's location is the content host, taken from the Location of the redirect that
    // HEAD does not follow.
    EXPECT_EQ(lfs.location.rfind("http://127.0.0.2:", 0), 0u);
    const auto& weak = all[0];  // config.json, W/"..."
    ASSERT_TRUE(weak.etag);
    EXPECT_EQ(weak.etag->size(), 40u);
    // find_first_of looks for any of W, / and the quote, so this checks the weak prefix and quotes
    // were all stripped, leaving 40 characters.
    EXPECT_EQ(weak.etag->find_first_of("W/\""), std::string::npos);
    EXPECT_EQ(weak.location, hub_.endpoint() + "/org/repo/resolve/main/config.json");
    EXPECT_FALSE(weak.xetFileData);

    // An empty glob list still makes requests for the dataset; the last one shows that dataset
    // files resolve under /datasets/ with no /api prefix.
    api.getFileMetadata(Repo{"org/set", RepoType::datasets}, "main", std::vector<std::string>{});
    EXPECT_EQ(hub_.requests().back().path, "/datasets/org/set/resolve/main/data.csv");
}

// Xet data needs the x-xet-hash header plus a refresh route, taken from X-Xet-Refresh-Route or
// from a Link entry with rel xet-auth; the hash alone gives no data.
TEST_F(HubRequestsTest, XetDataNeedsAHashAndARefreshRoute) {
    // A refresh route on the default endpoint is rewritten onto the configured endpoint, as the
    // mirrored case checks.
    std::string defaultRoute = std::string(HubApi::kDefaultEndpoint) + "/api/models/org/repo/xet-read-token/main";
    hub_.hub()["repos"]["models/org/repo"]["extra_headers"] = {
        {"config.json", {{"x-xet-hash", "h1"}, {"X-Xet-Refresh-Route", defaultRoute}}},
        {"a/model.bin", {{"x-xet-hash", "h2"}, {"Link", "<https://h/first>; rel=\"next\", <https://h/auth>; rel=\"xet-auth\""}}},
        {"a/b/weights.bin", {{"x-xet-hash", "h3"}}},
    };
    hub_.publish();
    HubApiOptions options;
    // The trailing slash on the endpoint must not double up in the rewritten route.
    options.endpoint = hub_.endpoint() + "/";
    options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
    HubApi api(options);
    Url base = *Url::parse(hub_.endpoint() + "/org/repo/resolve/main");

    auto mirrored = api.getFileMetadata(base.appendingPath("config.json")).xetFileData;
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->fileHash, "h1");
    EXPECT_EQ(mirrored->refreshRoute, hub_.endpoint() + "/api/models/org/repo/xet-read-token/main");

    auto linked = api.getFileMetadata(base.appendingPath("a/model.bin")).xetFileData;
    ASSERT_TRUE(linked);
    // Only the rel="xet-auth" entry of the Link header is taken; the rel="next" entry before it is
    // passed over.
    EXPECT_EQ(linked->refreshRoute, "https://h/auth");

    EXPECT_FALSE(api.getFileMetadata(base.appendingPath("a/b/weights.bin")).xetFileData);
}

// ---- a server that answers one byte at a time --------------------------------------

class DrippingHubTest : public HubRequestsTest {
protected:
    // Every answer goes out one byte per `seconds`, the connection closing
    // after `bytes` bytes.
    void drip(double seconds, int bytes) {
        // The drip settings pace every answer the hub gives, so the slow repo's listing, HEAD and
        // GET all arrive byte by byte.
        hub_.hub()["repos"]["models/org/slow"] = {{"commit", kCommit}};
        hub_.hub()["drip"] = {{"seconds", seconds}, {"bytes", bytes}};
        hub_.addFile("models/org/slow", "config.json", "{}");
        hub_.publish();
    }

    // The default time-out of a minute is far longer than an answer takes to stall a test, so in
    // the cancellation test only the stop token can end a call.
    HubApi slowClient(std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(60'000)) const {
        HubApiOptions options;
        options.endpoint = hub_.endpoint();
        options.downloadBase = hub_.scratch();
        options.requestTimeout = requestTimeout;
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        return HubApi(options);
    }

    // The single-file download of config.json, whose first request is its HEAD.
    void downloadConfig(const HubApi& api, std::stop_token stop = {}) const {
        // The downloader gets its own shared copy of the client, the repo folder and a .cache
        // folder under it as destinations, and the endpoint to resolve against.
        HubApi::HubFileDownloader downloader{std::make_shared<const HubApi>(api),
                                             Repo{"org/slow"},
                                             "main",
                                             hub_.scratch() / "models" / "org" / "slow",
                                             hub_.scratch() / "models" / "org" / "slow" / ".cache",
                                             "config.json",
                                             std::nullopt,
                                             hub_.endpoint()};
        downloader.download({}, stop);
    }

    // Polls until the server has logged a request (it logs before answering).
    bool requestArrived() const {
        // Up to 6000 polls of 5 ms each, about thirty seconds, before giving up.
        for (int i = 0; i < 6000; ++i) {
            if (testing::readFile(hub_.root() / "requests.log").find('\n') != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(DrippingHubTest, EveryRequestStopsWhenTheCallerCancels) {
    // Thirty seconds of answer: without cancellation each case would wait for
    // all of it.
    drip(2.0, 15);
    const HubApi api = slowClient();
    const Url config = url("/org/slow/resolve/main/config.json");
    const Repo slow{"org/slow"};
    struct Case {
        const char* name;
        std::function<void(std::stop_token)> call;
    };
    const Case cases[] = {
        {"listing", [&](std::stop_token stop) { api.getFilenames(slow, "main", {}, stop); }},
        {"metadata", [&](std::stop_token stop) { api.getFileMetadata(config, stop); }},
        {"metadata of a repository", [&](std::stop_token stop) { api.getFileMetadata(slow, "main", {}, stop); }},
        {"account", [&](std::stop_token stop) { client("secret").whoami(stop); }},
        {"snapshot", [&](std::stop_token stop) { api.snapshot(slow, "main", std::vector<std::string>{}, HubApi::ProgressHandler(), stop); }},
        {"single-file download", [&](std::stop_token stop) { downloadConfig(api, stop); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub_.clearLog();
        std::stop_source source;
        // The call runs on another thread so that this one can stop it once the server has logged
        // the request; every case must end in a UrlError coded cancelled.
        auto call = std::async(std::launch::async, [&] { c.call(source.get_token()); });
        ASSERT_TRUE(requestArrived());
        source.request_stop();
        testsupport::expectThrown<UrlError>([&] {
            call.get();
        }, [&](const UrlError& error) {
            EXPECT_EQ(error.code(), UrlError::Code::cancelled) << error.what();
        }, "the call ended without a cancellation");
    }
}

TEST_F(DrippingHubTest, HeadersThatNeverCompleteAreATimeOutOrALostConnection) {
    // Headers at two hundred bytes a second complete each line well within
    // the second the client allows, yet not the whole block.
    drip(0.005, 100'000);
    const Url config = url("/org/slow/resolve/main/config.json");
    // A one-second budget for the whole header block: at 5 ms per byte, only about 200 bytes
    // arrive in that time.
    const HubApi patient = slowClient(std::chrono::milliseconds(1000));
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "single-file download" : "metadata");
        testsupport::expectThrown<UrlError>([&] {
            download ? downloadConfig(patient) : (void)patient.getFileMetadata(config);
        }, [&](const UrlError& error) {
            EXPECT_EQ(error.code(), UrlError::Code::timedOut);
            EXPECT_NE(std::string(error.what()).find("no complete answer headers within 1000 ms"), std::string::npos)
                << error.what();
        }, "no time-out");
    }
    // A connection that closes inside the header block is lost, not an answer
    // whose missing fields read as absent.
    drip(0.001, 40);
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "single-file download" : "metadata");
        testsupport::expectThrown<UrlError>([&] {
            download ? downloadConfig(slowClient()) : (void)slowClient().getFileMetadata(config);
        }, [&](const UrlError& error) {
            EXPECT_EQ(error.code(), UrlError::Code::networkConnectionLost) << error.what();
        }, "the cut answer was taken");
    }
}

// Only a line that starts exactly with XDG_DOCUMENTS_DIR= and holds a quoted value that is
// absolute after $HOME expansion counts. Comment lines and other entries are skipped. A relative,
// unterminated, empty or indented entry gives nothing, as does empty text.
TEST(UserDirsTest, OnlyAnAbsoluteDocumentsEntryCounts) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", fs::path("/home/ann/Docs")},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\nXDG_DOCUMENTS_DIR=\"/data/d\"", fs::path("/data/d")},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=", std::nullopt},
        {" XDG_DOCUMENTS_DIR=\"/x\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(documentsFolderFromUserDirs(c.text, home), c.expected);
    }
}

}  // namespace
}  // namespace hub
