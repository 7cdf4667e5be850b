// The resumable downloader against the loopback hub: chunked writing,
// resumption, retries, refused and ignored ranges, stalls, cancellation and
// the content check.

#include "Hub/Downloader.h"
#include "Hub/EnvironmentError.h"
#include "Hub/Sha256.h"
#include "Hub/UrlError.h"
#include "tests/Hub/TestHub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::TestHub;
using Kind = Downloader::DownloadState::Kind;

using testing::readFile;
using testing::kCommit;
using testing::kMiB;

// Each test gets a fresh TestHub whose repository models/org/repo serves big.bin, 12 MiB + 777
// bytes of pattern content listed under "lfs", and small.txt holding "hello". Downloads land at
// out/big.bin in the scratch folder by way of big.bin.incomplete. The helpers add server faults,
// run a download to its end and pick the content fetches out of the hub's request log.
class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_.hub()["repos"]["models/org/repo"] = {{"commit", kCommit}, {"lfs", {"big.bin"}}};
        // The 777 bytes past 12 MiB keep the size from being a multiple of the 4096-byte chunks
        // some tests use, so each download ends with a short remainder after its last whole chunk.
        content_ = TestHub::patternContent(static_cast<size_t>(12 * kMiB + 777));
        hub_.addFile("models/org/repo", "big.bin", content_);
        hub_.addFile("models/org/repo", "small.txt", "hello");
        hub_.publish();
        destination_ = hub_.scratch() / "out" / "big.bin";
        incomplete_ = hub_.scratch() / "big.bin.incomplete";
        // Every test starts with an empty partial file already in place.
        std::ofstream(incomplete_).flush();
    }

    Url url(const std::string& file) const {
        // The parse result is dereferenced unchecked, so the hub's endpoint must form a valid
        // absolute URL.
        return *Url::parse(hub_.endpoint() + "/org/repo/resolve/main/" + file);
    }

    void addFault(nlohmann::json fault) {
        // Faults reach the running hub only through publish, so each addition republishes the
        // whole state.
        hub_.hub()["faults"].push_back(std::move(fault));
        hub_.publish();
    }

    // Runs one download to its end and returns every state seen.
    std::vector<Downloader::DownloadState> run(Downloader& downloader, const std::string& file,
                                               std::optional<int64_t> size) {
        // Passes the token "secret"; the first test checks that only requests to the hub's own
        // host carry it.
        auto stream = downloader.startDownload(url(file), std::string("secret"), size);
        std::vector<Downloader::DownloadState> states;
        while (auto state = stream->next()) {
            states.push_back(*state);
            // Stops at the first completed or failed state, even if the stream would yield more.
            if (state->kind == Kind::completed || state->kind == Kind::failed) break;
        }
        return states;
    }

    Downloader makeDownloader(bool withSha = true, int64_t chunk = Downloader::kDefaultChunkSize) {
        // With withSha false no expected hash is passed, so the result is not checked against
        // content_.
        return Downloader(destination_, incomplete_, false, chunk, settings_,
                          withSha ? std::optional<std::string>(Sha256::hex(content_)) : std::nullopt);
    }

    std::vector<testing::LoggedRequest> gets() const {
        std::vector<testing::LoggedRequest> out;
        for (auto& request : hub_.requests()) {
            // Only GETs to the content host count, so requests to the hub's own host never enter
            // the counts the tests compare.
            if (request.method == "GET" && request.host == "127.0.0.2") out.push_back(request);
        }
        return out;
    }

    TestHub hub_;
    std::string content_;
    fs::path destination_;
    fs::path incomplete_;
    // numRetries is 5 here, which sets the six-request limits checked below. Tests that need
    // another idle time-out change settings_ before building the downloader, since it is passed in
    // at construction.
    DownloaderSettings settings_{std::chrono::milliseconds(5000), std::chrono::milliseconds(20), 5};
};

TEST_F(DownloaderTest, ResumesADroppedStreamFromTheLastWholeChunk) {
    // The hub cuts the first answer once, 5000 bytes past the 10 MiB mark.
    addFault({{"id", "cut"}, {"path", "big.bin"}, {"kind", "drop"}, {"after", 10 * kMiB + 5000}, {"times", 1}});
    auto downloader = makeDownloader();
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ASSERT_EQ(states.back().kind, Kind::completed);
    EXPECT_EQ(states.back().destination, destination_);
    EXPECT_EQ(Sha256::hex(readFile(destination_)), Sha256::hex(content_));
    EXPECT_FALSE(fs::exists(incomplete_));

    auto requests = gets();
    // The retry asks from 10485760, which is 10 × 1048576. The cut falls after the first whole
    // chunk, so the 5000 bytes past that boundary are fetched again rather than kept.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=10485760-");
    // The token stays with the hub; the content host never sees it.
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[1].header("Authorization"));
    // Every request to the hub's own host must carry the bearer token.
    for (auto& request : hub_.requests()) {
        if (request.host == "127.0.0.1") {
            EXPECT_EQ(request.header("Authorization"), "Bearer secret");
        }
    }

    // First 0, then one report after the chunk (the final remainder is not reported).
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0].kind, Kind::notStarted);
    EXPECT_EQ(states[1].kind, Kind::downloading);
    EXPECT_EQ(states[1].progress, 0.0);
    EXPECT_FALSE(states[1].speed);
    EXPECT_EQ(states[2].kind, Kind::downloading);
    // The second report is the committed chunk's share: 10485760 / 12583689 bytes, about 0.833.
    EXPECT_DOUBLE_EQ(states[2].progress, static_cast<double>(10 * kMiB) / static_cast<double>(content_.size()));
}

TEST_F(DownloaderTest, FiveConsecutiveDropsAreRetriedTheSixthFails) {
    // Each pass resets the destination, the partial file, the faults and the request log, so the
    // two runs share nothing.
    for (int drops : {5, 6}) {
        SCOPED_TRACE(drops);
        fs::remove(destination_);
        std::ofstream(incomplete_, std::ios::trunc).flush();
        hub_.hub()["faults"] = nlohmann::json::array();
        addFault({{"id", "first" + std::to_string(drops)}, {"path", "big.bin"}, {"kind", "drop"},
                  {"after", 10 * kMiB + 5000}, {"times", 1}});
        // The cut after the chunk is the first break; the rest follow without a chunk in between.
        addFault({{"id", "again" + std::to_string(drops)}, {"path", "big.bin"}, {"kind", "drop"}, {"after", 1000},
                  {"times", drops - 1}});
        hub_.clearLog();
        auto downloader = makeDownloader();
        auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
        // With 5 retries, five breaks use five retries and the sixth request completes. Six breaks
        // exhaust them, so the sixth request's break ends the run. Either way six GETs are made.
        if (drops == 5) {
            EXPECT_EQ(states.back().kind, Kind::completed);
            EXPECT_EQ(gets().size(), 6u);
        } else {
            ASSERT_EQ(states.back().kind, Kind::failed);
            try {
                std::rethrow_exception(states.back().error);
            } catch (const UrlError& error) {
                EXPECT_EQ(error.code(), UrlError::Code::networkConnectionLost);
            }
            EXPECT_EQ(gets().size(), 6u);
            // The whole chunk stays for the next attempt.
            EXPECT_EQ(Downloader::incompleteFileSize(incomplete_), 10 * kMiB);
        }
    }
}

TEST_F(DownloaderTest, ARangeAnsweredWithTheWholeFileRestartsThePartialFile) {
    // The partial file holds 5000 'x' bytes, none of them the real content.
    std::ofstream(incomplete_, std::ios::binary) << std::string(5000, 'x');
    addFault({{"id", "full"}, {"path", "big.bin"}, {"kind", "range_as_200"}, {"times", 1}});
    auto downloader = makeDownloader();
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ASSERT_EQ(states.back().kind, Kind::completed);
    EXPECT_EQ(readFile(destination_), content_);
    // The first request still resumes at 5000. Because the result equals content_, the 'x' bytes
    // were thrown away when the hub answered the range with the whole file.
    EXPECT_EQ(gets().at(0).header("Range"), "bytes=5000-");
}

TEST_F(DownloaderTest, ARefusedRangeFinishesACompletePartialFileAndRestartsAnyOther) {
    struct Case {
        const char* name;
        std::string partial;
        size_t expectedGets;
    };
    std::string corrupted = content_;
    // Flipping one bit at offset 100 keeps the size but changes the hash.
    corrupted[100] ^= 1;
    for (const Case& c : {Case{"complete", content_, 1}, Case{"same size, wrong bytes", corrupted, 2},
                          Case{"too long", content_ + "tail", 2}}) {
        SCOPED_TRACE(c.name);
        fs::remove(destination_);
        // Each partial is at least the file's size, so the range asked for starts at or past the
        // file's end and the hub refuses it.
        std::ofstream(incomplete_, std::ios::binary | std::ios::trunc) << c.partial;
        hub_.clearLog();
        auto downloader = makeDownloader();
        auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
        ASSERT_EQ(states.back().kind, Kind::completed);
        EXPECT_EQ(readFile(destination_), content_);
        auto requests = gets();
        // A complete partial whose hash matches is finished with that one request. The corrupted
        // and the overlong partials are dropped and fetched whole, by a second request without
        // Range.
        ASSERT_EQ(requests.size(), c.expectedGets);
        EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(c.partial.size()) + "-");
        if (c.expectedGets == 2) {
            EXPECT_FALSE(requests[1].header("Range"));
        }
    }
}

TEST_F(DownloaderTest, StallsShortBodiesAndDropsMidStreamAreRetried) {
    // An idle time-out of 1000 ms is far below the fault's 4-second pause, so the stalled answer
    // is abandoned and retried.
    settings_.idleTimeout = std::chrono::milliseconds(1000);
    for (const char* kind : {"stall", "short_body"}) {
        SCOPED_TRACE(kind);
        fs::remove(destination_);
        std::ofstream(incomplete_, std::ios::trunc).flush();
        // Each kind breaks only the first answer, after 1000 bytes, so exactly one retry follows.
        hub_.hub()["faults"] = {{{"id", kind}, {"path", "big.bin"}, {"kind", kind}, {"after", 1000},
                                 {"seconds", 4}, {"times", 1}}};
        hub_.publish();
        hub_.clearLog();
        auto downloader = makeDownloader();
        auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
        EXPECT_EQ(states.back().kind, Kind::completed);
        EXPECT_EQ(gets().size(), 2u);
    }
}

TEST_F(DownloaderTest, WrongContentIsRefusedAndItsPartialFileDeleted) {
    // The hub corrupts one answer. The hash check then fails the run with an integrity error, and
    // both the partial and the final file are gone.
    addFault({{"id", "bad"}, {"path", "big.bin"}, {"kind", "corrupt"}, {"times", 1}});
    auto downloader = makeDownloader();
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ASSERT_EQ(states.back().kind, Kind::failed);
    try {
        std::rethrow_exception(states.back().error);
    } catch (const EnvironmentError& error) {
        EXPECT_EQ(error.errorCase(), EnvironmentError::Case::fileIntegrityError);
        EXPECT_STREQ(error.what(), "File integrity check failed: Hash mismatch for big.bin");
    }
    EXPECT_FALSE(fs::exists(incomplete_));
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, CancellationIsPromptAndKeepsWholeChunksForTheNextRun) {
    // With 4096-byte chunks, whole chunks end at 4096 and 8192. The next would end at 12288, past
    // the stall at 10000, so exactly two chunks are on disk when the hub hangs for 30 s.
    addFault({{"id", "hang"}, {"path", "big.bin"}, {"kind", "stall"}, {"after", 10000}, {"seconds", 30}, {"times", 1}});
    settings_.idleTimeout = std::chrono::milliseconds(60'000);
    std::chrono::steady_clock::time_point started;
    {
        auto downloader = makeDownloader(true, 4096);
        auto stream = downloader.startDownload(url("big.bin"), std::nullopt, static_cast<int64_t>(content_.size()));
        // Wait for the two whole chunks, then cancel in the middle of the stall.
        int reports = 0;
        while (auto state = stream->next()) {
            // Requiring progress above 0 skips the opening zero report, so the second positive
            // report marks the second chunk.
            if (state->kind == Kind::downloading && state->progress > 0 && ++reports == 2) break;
        }
        started = std::chrono::steady_clock::now();
        // Cancels while the transfer sits in the stall; the stream must still deliver a failed
        // state carrying a cancelled error.
        downloader.cancel();
        std::optional<Downloader::DownloadState> last;
        while (auto state = stream->next()) {
            last = state;
            if (state->kind == Kind::failed || state->kind == Kind::completed) break;
        }
        ASSERT_TRUE(last);
        ASSERT_EQ(last->kind, Kind::failed);
        try {
            std::rethrow_exception(last->error);
        } catch (const UrlError& error) {
            EXPECT_EQ(error.code(), UrlError::Code::cancelled);
        }
    }
    // The downloader is gone, so its transfer has stopped: the server stalls
    // for 30 s and the idle time-out is 60 s, and neither was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // Only the two whole chunks, 8192 bytes, count as the partial file's size after the cancelled
    // run.
    EXPECT_EQ(Downloader::incompleteFileSize(incomplete_), 8192);
    hub_.clearLog();
    auto downloader = makeDownloader();
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ASSERT_EQ(states.back().kind, Kind::completed);
    // The first report of a resumption is the share already on disk, without a speed.
    ASSERT_EQ(states.at(1).kind, Kind::downloading);
    EXPECT_DOUBLE_EQ(states[1].progress, 8192.0 / static_cast<double>(content_.size()));
    EXPECT_FALSE(states[1].speed);
    // The resumption's first request starts at 8192; with the default chunk size the rest
    // completes and matches content_.
    EXPECT_EQ(gets().at(0).header("Range"), "bytes=8192-");
    EXPECT_EQ(readFile(destination_), content_);
}

TEST_F(DownloaderTest, ASecondWriterOfOnePartialFileIsRefused) {
    std::ofstream(incomplete_, std::ios::binary) << "12345";
    int holder = ::open(incomplete_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // as another download would
    auto downloader = makeDownloader();
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ::close(holder);
    // With the lock held elsewhere, the run fails before any content request and leaves the five
    // bytes untouched.
    ASSERT_EQ(states.back().kind, Kind::failed);
    EXPECT_EQ(readFile(incomplete_), "12345");
    EXPECT_TRUE(gets().empty());
}

// The finished file replaces what stands at its name, except a folder: that
// stays with everything in it, in place or through a linked folder, and the
// download fails naming the path.
TEST_F(DownloaderTest, AFolderAtTheFinalPathIsLeftAloneAndFailsTheDownload) {
    // elsewhere/small.txt is a folder holding keep.txt, out/linked links to elsewhere, and
    // out/small.txt is a second folder. Both destinations below name a folder, one directly and
    // one through the link.
    const fs::path elsewhere = hub_.root() / "elsewhere";
    fs::create_directories(elsewhere / "small.txt");
    std::ofstream(elsewhere / "small.txt" / "keep.txt") << "the user's";
    fs::create_directories(hub_.scratch() / "out");
    fs::create_directory_symlink(elsewhere, hub_.scratch() / "out" / "linked");
    fs::create_directories(hub_.scratch() / "out" / "small.txt");
    std::ofstream(hub_.scratch() / "out" / "small.txt" / "keep.txt") << "the user's too";

    for (const fs::path& destination : {hub_.scratch() / "out" / "small.txt", hub_.scratch() / "out/linked/small.txt"}) {
        SCOPED_TRACE(destination.string());
        std::ofstream(incomplete_, std::ios::trunc).flush();
        // No hash is given and the expected size 5 matches "hello", so only the folder at the
        // final path can fail the run.
        Downloader downloader(destination, incomplete_, false, Downloader::kDefaultChunkSize, settings_);
        auto states = run(downloader, "small.txt", 5);
        ASSERT_EQ(states.back().kind, Kind::failed);
        try {
            std::rethrow_exception(states.back().error);
        } catch (const Downloader::DownloadError& error) {
            EXPECT_EQ(error.code(), Downloader::DownloadError::Code::invalidDownloadLocation);
            EXPECT_NE(std::string(error.what()).find("a folder stands where the file " + destination.string()),
                      std::string::npos)
                << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "unexpected error: " << error.what();
        }
    }
    EXPECT_EQ(readFile(elsewhere / "small.txt" / "keep.txt"), "the user's");
    EXPECT_EQ(readFile(hub_.scratch() / "out" / "small.txt" / "keep.txt"), "the user's too");
    EXPECT_TRUE(fs::is_symlink(hub_.scratch() / "out" / "linked"));
    EXPECT_EQ(readFile(incomplete_), "hello");  // the finished bytes wait for the next run

    // A link at the final path is replaced itself; what it names stays.
    const fs::path target = hub_.root() / "target.txt";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, hub_.scratch() / "out" / "link.txt");
    // Moving the finished "hello" onto out/link.txt, a link to target.txt, must replace the link
    // rather than write through it.
    Downloader::moveDownloadedFile(incomplete_, hub_.scratch() / "out" / "link.txt");
    EXPECT_FALSE(fs::is_symlink(hub_.scratch() / "out" / "link.txt"));
    EXPECT_EQ(readFile(hub_.scratch() / "out" / "link.txt"), "hello");
    EXPECT_EQ(readFile(target), "kept");
}

TEST_F(DownloaderTest, ErrorStatusesAndSizeMismatchesFailWithoutRetry) {
    auto downloader = makeDownloader(false);
    // missing.bin is not in the repository; with no size given, the failure is an unexpectedError.
    auto states = run(downloader, "missing.bin", std::nullopt);
    ASSERT_EQ(states.back().kind, Kind::failed);
    try {
        std::rethrow_exception(states.back().error);
    } catch (const Downloader::DownloadError& error) {
        EXPECT_EQ(error.code(), Downloader::DownloadError::Code::unexpectedError);
    }

    auto sized = makeDownloader(false);
    // Expecting 6 bytes from the 5-byte small.txt fails the run and leaves no file at the
    // destination.
    states = run(sized, "small.txt", 6);
    ASSERT_EQ(states.back().kind, Kind::failed);
    EXPECT_FALSE(fs::exists(destination_));

    auto unsized = makeDownloader(false);
    // Without an expected size, the 5 bytes served are taken as the whole file.
    states = run(unsized, "small.txt", std::nullopt);
    ASSERT_EQ(states.back().kind, Kind::completed);
    EXPECT_EQ(readFile(destination_), "hello");
}

template <typename Error>
Error errorOf(const Downloader::DownloadState& state) {
    try {
        std::rethrow_exception(state.error);
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    throw std::logic_error("no error of the expected type");
}

TEST_F(DownloaderTest, ABodyThatNeverEndsStopsAtTheAnnouncedSizeAndLeavesNoPartialFile) {
    // Once from the start, once resuming with a range: both answers carry the
    // right bytes first and then flood.
    for (size_t partial : {size_t{0}, size_t{8192}}) {
        SCOPED_TRACE(partial);
        // The partial file is the first 0 or 8192 bytes of the real content, so the resumed answer
        // continues correctly before it floods.
        std::ofstream(incomplete_, std::ios::binary | std::ios::trunc) << content_.substr(0, partial);
        hub_.hub()["faults"] = {{{"id", "flood" + std::to_string(partial)}, {"path", "big.bin"}, {"kind", "endless"},
                                 {"times", 1}}};
        hub_.publish();
        hub_.clearLog();
        auto downloader = makeDownloader(false, 4096);
        auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
        ASSERT_EQ(states.back().kind, Kind::failed);
        auto error = errorOf<Downloader::DownloadError>(states.back());
        EXPECT_NE(std::string(error.what()).find("more than the"), std::string::npos) << error.what();
        EXPECT_FALSE(fs::exists(destination_));
        EXPECT_FALSE(fs::exists(incomplete_));
        // Overflow is not retried: one request is made, and both files are deleted.
        EXPECT_EQ(gets().size(), 1u);
        // The failure deleted the partial file, so an empty one is recreated as SetUp left it.
        std::ofstream(incomplete_).flush();
    }
}

TEST_F(DownloaderTest, APartialAnswerCountsOnlyWithAContentRangeForTheAskedStart) {
    const int64_t size = static_cast<int64_t>(content_.size());
    struct Case {
        const char* name;
        size_t partial;
        std::optional<int64_t> expected;
        nlohmann::json fault;
    };
    // Every case is a 206 that must be refused. The first is a resumed request whose answer lacks
    // Content-Range; the other two are requests without Range, with the size unknown and then
    // known, that are answered with a part.
    const Case cases[] = {
        // Resuming: the body is the file's start, sent as if it were the rest.
        {"206 without Content-Range", 5000, size,
         {{"kind", "partial_206"}, {"from", 0}, {"length", size - 5000}, {"content_range", false}}},
        // Nothing was asked for but the whole file; 100 bytes arrive as a "part".
        {"206 to a request without Range", 0, std::nullopt,
         {{"kind", "partial_206"}, {"from", 0}, {"length", 100}, {"content_range", true}}},
        {"206 without Range, size known", 0, size,
         {{"kind", "partial_206"}, {"from", 0}, {"length", size}, {"content_range", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(destination_);
        std::ofstream(incomplete_, std::ios::binary | std::ios::trunc) << content_.substr(0, c.partial);
        // The case's fault gets its id, path and a single use before it replaces all faults.
        nlohmann::json fault = c.fault;
        fault["id"] = c.name;
        fault["path"] = "big.bin";
        fault["times"] = 1;
        hub_.hub()["faults"] = nlohmann::json::array({fault});  // clang reads {fault} as a copy
        hub_.publish();
        auto downloader = makeDownloader(false);
        auto states = run(downloader, "big.bin", c.expected);
        ASSERT_EQ(states.back().kind, Kind::failed);
        errorOf<Downloader::DownloadError>(states.back());
        EXPECT_FALSE(fs::exists(destination_));
        // What was on disk before stays, ready for a resumption.
        EXPECT_EQ(readFile(incomplete_), content_.substr(0, c.partial));
    }
}

TEST_F(DownloaderTest, AServerThatBreaksEveryAnswerAndIgnoresRangesGetsABoundedNumberOfRequests) {
    // Each answer restarts the file and breaks after the same 10000 bytes:
    // the chunks it commits are never new, so they renew no retries.
    addFault({{"id", "loop"}, {"path", "big.bin"}, {"kind", "short_body"}, {"after", 10000},
              {"ignore_range", true}, {"times", 1000}});
    // With 4096-byte chunks, each answer commits 4096 and 8192 before breaking at 10000, and since
    // the range is ignored each starts again from 0. After 5 retries the sixth request's break
    // ends the run, six GETs in all.
    auto downloader = makeDownloader(false, 4096);
    auto states = run(downloader, "big.bin", static_cast<int64_t>(content_.size()));
    ASSERT_EQ(states.back().kind, Kind::failed);
    EXPECT_EQ(errorOf<UrlError>(states.back()).code(), UrlError::Code::networkConnectionLost);
    EXPECT_EQ(gets().size(), static_cast<size_t>(settings_.numRetries + 1));
    EXPECT_FALSE(fs::exists(destination_));
}

// Drives planBody directly with a status, headers, the asked range start and the expected size.
// Refused combinations throw DownloadError; accepted ones give the body's end and whether the
// partial file restarts.
TEST(DownloaderBodyPlan, RangesAndSizesMustAgreeWithTheRequest) {
    auto headers = [](std::initializer_list<std::pair<const char*, const char*>> fields) {
        HttpHeaders out;
        for (auto& [name, value] : fields) out.add(name, value);
        return out;
    };
    struct Case {
        const char* name;
        int status;
        HttpHeaders headers;
        std::optional<int64_t> rangeStart;
        std::optional<int64_t> expected;
        bool accepted;
        // end is the offset just past the last body byte: "bytes 40-99/100" gives 100.
        std::optional<int64_t> end;
    };
    // Among the refusals: 40-149 ends at 150, beyond the expected 100 even with an unknown total;
    // a total of 200 names another file; and a Content-Length of 10 contradicts the 60 bytes that
    // 40-99 spans.
    const Case cases[] = {
        {"whole file", 200, headers({{"Content-Length", "100"}}), std::nullopt, 100, true, 100},
        {"whole file, size unknown", 200, headers({{"Content-Length", "100"}}), std::nullopt, std::nullopt, true, 100},
        {"length contradicts size", 200, headers({{"Content-Length", "99"}}), std::nullopt, 100, false, {}},
        {"range", 206, headers({{"Content-Range", "bytes 40-99/100"}}), 40, 100, true, 100},
        {"range, unknown total", 206, headers({{"Content-Range", "bytes 40-99/*"}}), 40, 100, true, 100},
        {"range, other start", 206, headers({{"Content-Range", "bytes 0-99/100"}}), 40, 100, false, {}},
        {"range, other file", 206, headers({{"Content-Range", "bytes 40-199/200"}}), 40, 100, false, {}},
        {"range past the end", 206, headers({{"Content-Range", "bytes 40-149/*"}}), 40, 100, false, {}},
        {"range without header", 206, headers({}), 40, 100, false, {}},
        {"range, garbled", 206, headers({{"Content-Range", "bytes 40-/100"}}), 40, 100, false, {}},
        {"range, length disagrees", 206, headers({{"Content-Range", "bytes 40-99/100"}, {"Content-Length", "10"}}),
         40, 100, false, {}},
        {"range not asked for", 206, headers({{"Content-Range", "bytes 0-99/100"}}), std::nullopt, 100, false, {}},
        {"error status", 500, headers({}), std::nullopt, 100, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.accepted) {
            EXPECT_THROW(Downloader::planBody(c.status, c.headers, c.rangeStart, c.expected),
                         Downloader::DownloadError);
            continue;
        }
        auto plan = Downloader::planBody(c.status, c.headers, c.rangeStart, c.expected);
        EXPECT_EQ(plan.end, c.end);
        // A restart is expected only for a 200 answer to a ranged request; no accepted row here is
        // one, so every row checks false.
        EXPECT_EQ(plan.restart, c.status == 200 && c.rangeStart.has_value());
    }
}

}  // namespace
}  // namespace hub
