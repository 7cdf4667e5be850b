// Whole-repository snapshots and single-file downloads into the cache,
// online and offline, against the loopback hub.

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"
#include "Hub/Sha256.h"
#include "Hub/UrlError.h"
#include "tests/Hub/ScopedEnvironment.h"
#include "tests/Hub/TestHub.h"
#include "tests/support/ExpectThrown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::HangGuard;
using testing::TestHub;

using testing::readFile;
using testing::kCommit;
// A commit id other than kCommit, used when a test moves the repository to a new commit.
constexpr const char* kNewCommit = "89abcdef0123456789abcdef0123456789abcdef";
using testing::kMiB;

// Splits a text file into lines without their line breaks; a missing file gives an empty vector.
// The tests use it on .metadata records, whose first line is the commit and second the file's
// digest.
std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Each test starts with one published repository at kCommit holding two JSON files, a file in a
// sub-folder and weights.bin, listed under lfs; repoFolder_ is where snapshots land and
// metadataFolder_ the folder inside it that keeps records and partial files.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_.hub()["repos"]["models/org/repo"] = {{"commit", kCommit}, {"lfs", {"weights.bin"}}};
        // 10 MiB plus 50,000 bytes, so a transfer can be cut or stalled just past the 10 MiB mark
        // with bytes still to come.
        big_ = TestHub::patternContent(static_cast<size_t>(10 * kMiB + 50'000), 7);
        hub_.addFile("models/org/repo", "config.json", "{\"model_type\": \"gpt2\"}");
        hub_.addFile("models/org/repo", "tokenizer.json", "{}");
        hub_.addFile("models/org/repo", "weights.bin", big_);
        hub_.addFile("models/org/repo", "sub/readme.md", "# readme");
        hub_.publish();
        repoFolder_ = hub_.scratch() / "models" / "org" / "repo";
        metadataFolder_ = repoFolder_ / ".cache" / "huggingface" / "download";
    }

    // offline left unset lets the network monitor decide, and true forces offline mode; the
    // ManualNetworkPathSource keeps the machine's own network state out of the tests.
    HubApi client(std::optional<bool> offline = std::nullopt) const {
        HubApiOptions options;
        options.hfToken = "secret";
        options.endpoint = hub_.endpoint();
        options.downloadBase = hub_.scratch();
        options.useOfflineMode = offline;
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        options.transfer = DownloaderSettings{std::chrono::milliseconds(5000), std::chrono::milliseconds(20), 5};
        return HubApi(options);
    }

    // Counts logged requests with the given method, on the given host or, when host is empty, on
    // any host.
    size_t count(const std::string& method, const std::string& host = "") const {
        size_t n = 0;
        for (const auto& request : hub_.requests()) {
            if (request.method == method && (host.empty() || request.host == host)) ++n;
        }
        return n;
    }

    // Appends a server-side fault and republishes, so it applies to the requests that follow.
    void addFault(nlohmann::json fault) {
        hub_.hub()["faults"].push_back(std::move(fault));
        hub_.publish();
    }

    // Expects call to throw and compares the exception's what() text exactly with description.
    template <typename F>
    void expectError(F&& call, const std::string& description) {
        testsupport::expectThrown<std::exception>([&] {
            call();
        }, [&](const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), description);
        }, ::testing::Message() << "expected: " << description);
    }

    TestHub hub_;
    std::string big_;
    fs::path repoFolder_;
    fs::path metadataFolder_;
};

TEST_F(SnapshotTest, DownloadsExactlyTheMatchingFilesThenOnlyChecksThem) {
    std::vector<double> fractions;
    // The globs match config.json, tokenizer.json and weights.bin; sub/readme.md matches none, so
    // its folder is never made.
    fs::path folder = client().snapshot(Repo{"org/repo", RepoType::models}, "main",
                                        std::vector<std::string>{"*.json", "weights.bin"},
                                        [&](const Progress& p) { fractions.push_back(p.fractionCompleted()); });
    EXPECT_EQ(folder, repoFolder_);
    EXPECT_EQ(readFile(folder / "config.json"), "{\"model_type\": \"gpt2\"}");
    EXPECT_EQ(readFile(folder / "weights.bin"), big_);
    EXPECT_FALSE(fs::exists(folder / "sub"));
    EXPECT_EQ(HubApi::getFileUrls(folder).size(), 3u);

    // Each record has three lines: the commit first and the SHA-256 of the content second.
    auto record = lines(metadataFolder_ / "weights.bin.metadata");
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], kCommit);
    EXPECT_EQ(record[1], Sha256::hex(big_));
    EXPECT_EQ(lines(metadataFolder_ / "config.json.metadata").size(), 3u);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    hub_.clearLog();
    fractions.clear();
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"*.json", "weights.bin"},
                      [&](const Progress& p) { fractions.push_back(p.fractionCompleted()); });
    EXPECT_EQ(count("GET"), 1u);   // the listing
    EXPECT_EQ(count("HEAD"), 3u);  // one per file, nothing downloaded
    // When nothing needs downloading, progress is reported once, already complete.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
}

TEST_F(SnapshotTest, ResumesACutDownloadAndChecksItsDigest) {
    // The fault drops the connection once, 5000 bytes past the 10 MiB mark of weights.bin.
    addFault({{"id", "cut"}, {"path", "weights.bin"}, {"kind", "drop"}, {"after", 10 * kMiB + 5000}, {"times", 1}});
    std::vector<std::optional<double>> speeds;
    // This overload takes one glob and a handler that also receives an optional transfer speed.
    client().snapshot("org/repo", "main", std::string("weights.bin"),
                      [&](const Progress&, std::optional<double> speed) { speeds.push_back(speed); });
    // The finished copy hashes to the digest on the record's second line.
    EXPECT_EQ(computeFileHash(repoFolder_ / "weights.bin"), lines(metadataFolder_ / "weights.bin.metadata")[1]);
    std::vector<std::string> ranges;
    for (const auto& request : hub_.requests()) {
        if (request.host == "127.0.0.2") ranges.push_back(request.header("Range").value_or("-"));
    }
    // The first request has no Range; the resumed one starts at 10485760, the 10 MiB mark,
    // although the cut came 5000 bytes later, so the bytes past that mark were not kept.
    EXPECT_EQ(ranges, (std::vector<std::string>{"-", "bytes=10485760-"}));
    ASSERT_EQ(speeds.size(), 3u);  // 0 (no speed), one chunk (with speed), the final call
    EXPECT_FALSE(speeds[0]);
    EXPECT_TRUE(speeds[1]);
    EXPECT_EQ(speeds[2], speeds[1]);
}

TEST_F(SnapshotTest, ACancelledSnapshotSaysSoAndTheNextRunResumes) {
    // The transfer stalls 100 bytes past the 10 MiB mark for 20 seconds; the expected outcome is a
    // cancellation, not the end of the stall.
    addFault({{"id", "hang"}, {"path", "weights.bin"}, {"kind", "stall"}, {"after", 10 * kMiB + 100},
              {"seconds", 20}, {"times", 1}});
    HubApi api = client();
    std::stop_source stop;
    std::thread canceller;
    testsupport::expectThrown<UrlError>([&] {
        api.snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"weights.bin"},
                     [&](const Progress& p) {
                         // Past half the file the handler starts one thread to request the stop;
                         // the joinable() check keeps later progress calls from starting another.
                         if (p.fractionCompleted() > 0.5 && !canceller.joinable()) {
                             canceller = std::thread([&] { stop.request_stop(); });
                         }
                     },
                     stop.get_token());
    }, [&](const UrlError& error) {
        EXPECT_EQ(error.code(), UrlError::Code::cancelled);
    }, "expected a cancellation");
    // Joined before the thread object is destroyed, since destroying a joinable std::thread
    // terminates the program.
    if (canceller.joinable()) canceller.join();
    std::string etag = Sha256::hex(big_);
    // The partial file's name carries the etag, here the SHA-256 hex of the content.
    fs::path partial = metadataFolder_ / ("weights.bin." + etag + ".incomplete");
    // The partial file holds exactly 10 MiB, and neither the copy nor its record exists yet.
    EXPECT_EQ(Downloader::incompleteFileSize(partial), 10 * kMiB);
    EXPECT_FALSE(fs::exists(repoFolder_ / "weights.bin"));
    EXPECT_FALSE(fs::exists(metadataFolder_ / "weights.bin.metadata"));

    hub_.clearLog();
    // The rerun with the same client resumes from the 10 MiB mark and removes the partial file
    // once the copy is complete.
    api.snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"weights.bin"});
    EXPECT_EQ(readFile(repoFolder_ / "weights.bin"), big_);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(hub_.requests().back().header("Range"), "bytes=10485760-");
}

TEST_F(SnapshotTest, AChangedEtagStartsANewPartialFileAndRefreshesTheCopy) {
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"weights.bin"});
    // A partial file named for an etag the server never sends.
    fs::path stale = metadataFolder_ / "weights.bin.0000.incomplete";
    std::ofstream(stale) << "old partial";

    // New content of 4000 bytes under a new commit, so its etag differs from the cached copy's and
    // from the stale partial file's.
    std::string changed = TestHub::patternContent(4000, 99);
    hub_.addFile("models/org/repo", "weights.bin", changed);
    hub_.hub()["repos"]["models/org/repo"]["commit"] = kNewCommit;
    hub_.publish();
    hub_.clearLog();
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"weights.bin"});
    EXPECT_EQ(readFile(repoFolder_ / "weights.bin"), changed);
    // The last request has no Range header: the new content is fetched from its start, not
    // appended to either earlier file.
    EXPECT_FALSE(hub_.requests().back().header("Range"));
    EXPECT_EQ(lines(metadataFolder_ / "weights.bin.metadata")[0], kNewCommit);
    EXPECT_EQ(lines(metadataFolder_ / "weights.bin.metadata")[1], Sha256::hex(changed));
    EXPECT_TRUE(fs::exists(stale));  // an old etag's partial file is neither used nor removed
}

TEST_F(SnapshotTest, CachedCopiesProvenByCommitEtagOrHash) {
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"*.json", "weights.bin"});
    // A new commit with the same content: the etag proves the copies current, records are rewritten.
    hub_.hub()["repos"]["models/org/repo"]["commit"] = kNewCommit;
    hub_.publish();
    fs::remove(metadataFolder_ / "weights.bin.metadata");  // no record: the SHA-256 etag proves it
    hub_.clearLog();
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"*.json", "weights.bin"});
    // Only the listing is fetched with GET; every copy is kept, including weights.bin whose record
    // was deleted.
    EXPECT_EQ(count("GET"), 1u);
    for (const char* name : {"config.json", "tokenizer.json", "weights.bin"}) {
        // Each record, including the one recreated for weights.bin, now names the new commit.
        EXPECT_EQ(lines(metadataFolder_ / (std::string(name) + ".metadata"))[0], kNewCommit) << name;
    }
}

TEST_F(SnapshotTest, OfflineModeAnswersFromTheCache) {
    Repo repo{"org/repo", RepoType::models};
    // With offline mode forced and no repository folder, the snapshot fails before looking for any
    // file.
    expectError([&] { client(true).snapshot(repo, "main", std::vector<std::string>{}); },
                "Offline mode error: Repository not available locally");
    // An existing metadata folder without any files gives the second, different error.
    fs::create_directories(metadataFolder_);
    expectError([&] { client(true).snapshot(repo, "main", std::vector<std::string>{}); },
                "Offline mode error: No files available locally for this repository");

    client().snapshot(repo, "main", std::vector<std::string>{"config.json", "weights.bin"});
    hub_.clearLog();
    // Globs and revision play no part offline; every file is checked.
    EXPECT_EQ(client(true).snapshot(repo, "no-such-revision", std::vector<std::string>{"nothing"}), repoFolder_);
    EXPECT_TRUE(hub_.requests().empty());

    // One extra byte appended to the copy makes its hash differ from the record's digest.
    std::ofstream(repoFolder_ / "weights.bin", std::ios::binary | std::ios::app) << "x";
    expectError([&] { client(true).snapshot(repo, "main", std::vector<std::string>{}); },
                "File integrity check failed: Hash mismatch for weights.bin");
    fs::remove(repoFolder_ / "weights.bin");

    // weights.bin was removed above and its leftover record causes no error; a copy without a
    // record does.
    std::ofstream(repoFolder_ / "extra.txt") << "not from the hub";
    expectError([&] { client(true).snapshot(repo, "main", std::vector<std::string>{}); },
                "Offline mode error: Metadata not available for extra.txt");
    fs::remove(repoFolder_ / "extra.txt");

    // A record of two lines lacks the three lines a record holds; the check treats it as missing
    // and deletes it.
    std::ofstream(metadataFolder_ / "config.json.metadata", std::ios::trunc) << "only\ntwo";
    expectError([&] { client(true).snapshot(repo, "main", std::vector<std::string>{}); },
                "Offline mode error: Metadata not available for config.json");
    EXPECT_FALSE(fs::exists(metadataFolder_ / "config.json.metadata"));
}

// What another user of a shared cache, or a damaged one, can leave where the
// snapshot keeps a partial file, a record or a copy: links (soft and hard) to
// a file outside the cache, FIFOs, links to a FIFO or to /dev/zero. The snapshot must not
// write through them, block on them or hash them for ever; it ends with the
// server's bytes in a regular file, and the file outside stays as it was.
TEST_F(SnapshotTest, EntriesPlantedInTheCacheAreReplacedNeverFollowedOrWaitedOn) {
    const std::string config = "{\"model_type\": \"gpt2\"}";
    const std::string outsideText = "user data";  // shorter than config.json: a resumption would append
    const fs::path outside = hub_.root() / "outside.txt";
    // A FIFO outside the cache with no writer at all, so opening it for reading would wait.
    const fs::path outsideFifo = hub_.root() / "outside.fifo";
    ASSERT_EQ(::mkfifo(outsideFifo.c_str(), 0644), 0);
    // The etag the server sends for config.json, needed to name its partial file.
    const std::string configEtag =
        client().getFileMetadata(*Url::parse(hub_.endpoint() + "/org/repo/resolve/main/config.json")).etag.value();
    // Path of the partial file for config.json or weights.bin; the etag of weights.bin is its
    // SHA-256 hex.
    auto partial = [&](const std::string& file) {
        std::string etag = file == "config.json" ? configEtag : Sha256::hex(big_);
        return metadataFolder_ / (file + "." + etag + ".incomplete");
    };
    enum class Plant { link, hardLink, fifo, linkToFifo, linkToZero };
    struct Case {
        const char* name;
        std::string file;
        fs::path where;
        Plant plant;
    };
    const Case cases[] = {
        {"partial file linked to a file outside", "config.json", partial("config.json"), Plant::link},
        {"partial file hard-linked to a file outside", "config.json", partial("config.json"), Plant::hardLink},
        {"partial file that is a FIFO", "weights.bin", partial("weights.bin"), Plant::fifo},
        {"record that is a FIFO", "weights.bin", metadataFolder_ / "weights.bin.metadata", Plant::fifo},
        {"record linked to a FIFO outside", "config.json", metadataFolder_ / "config.json.metadata",
         Plant::linkToFifo},
        {"copy that is a FIFO", "weights.bin", repoFolder_ / "weights.bin", Plant::fifo},
        {"copy linked to /dev/zero", "weights.bin", repoFolder_ / "weights.bin", Plant::linkToZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the repository folder, which removes planted links without touching
        // their targets, and resets the outside file's text.
        fs::remove_all(repoFolder_);
        std::ofstream(outside, std::ios::binary | std::ios::trunc) << outsideText;
        fs::create_directories(c.where.parent_path());
        switch (c.plant) {
        case Plant::link: fs::create_symlink(outside, c.where); break;
        // A hard link shares the outside file's inode, so appending to this partial file would
        // change the user's data.
        case Plant::hardLink: fs::create_hard_link(outside, c.where); break;
        case Plant::fifo: ASSERT_EQ(::mkfifo(c.where.c_str(), 0644), 0); break;
        case Plant::linkToFifo: fs::create_symlink(outsideFifo, c.where); break;
        case Plant::linkToZero: fs::create_symlink("/dev/zero", c.where); break;
        }
        {
            // The guard covers only the snapshot, the step that could wait on a planted FIFO or
            // device.
            HangGuard guard(std::string("the snapshot with a ") + c.name);
            client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{c.file});
        }
        // The copy and its record end as regular files, checked without following links, and
        // nothing remains under the partial file's name.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repoFolder_ / c.file)));
        EXPECT_EQ(readFile(repoFolder_ / c.file), c.file == "config.json" ? config : big_);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(metadataFolder_ / (c.file + ".metadata"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial(c.file))));
        // The outside file keeps its text and the outside FIFO remains a FIFO, so nothing beyond
        // the cache was written through or replaced.
        EXPECT_EQ(readFile(outside), outsideText);
        EXPECT_EQ(fs::symlink_status(outsideFifo).type(), fs::file_type::fifo);
    }
}

// A folder found where the cache keeps a file (the copy, its record or its
// partial file) is never removed: that file fails with an error naming the
// path, and the folder keeps what it holds. A sub-folder of the repository
// that links to a folder elsewhere (part of a model moved to another disk)
// is followed: files go there, and a folder there is left alone as well.
TEST_F(SnapshotTest, AFolderWhereAFileBelongsIsLeftAloneAndFailsThatFile) {
    // The etag of config.json, which names its partial file in the cases below.
    const std::string configEtag =
        client().getFileMetadata(*Url::parse(hub_.endpoint() + "/org/repo/resolve/main/config.json")).etag.value();
    const fs::path elsewhere = hub_.root() / "elsewhere";
    struct Case {
        const char* name;
        std::string file;
        fs::path folder;        // where the folder is made
        fs::path namedInError;  // the path the error names
        bool linkSub = false;   // repoFolder_/sub links to `elsewhere`
        bool empty = false;     // an empty folder is no less the user's
    };
    // In the linked case the folder is made at elsewhere/readme.md, reached through the link, yet
    // the error names the path inside the repository.
    const Case cases[] = {
        {"copy in place", "config.json", repoFolder_ / "config.json", repoFolder_ / "config.json"},
        {"copy through a linked sub-folder", "sub/readme.md", elsewhere / "readme.md", repoFolder_ / "sub/readme.md",
         true},
        {"record", "config.json", metadataFolder_ / "config.json.metadata",
         metadataFolder_ / "config.json.metadata"},
        {"empty record", "config.json", metadataFolder_ / "config.json.metadata",
         metadataFolder_ / "config.json.metadata", false, true},
        {"partial file", "config.json", metadataFolder_ / ("config.json." + configEtag + ".incomplete"),
         metadataFolder_ / ("config.json." + configEtag + ".incomplete")},
        {"empty partial file", "config.json", metadataFolder_ / ("config.json." + configEtag + ".incomplete"),
         metadataFolder_ / ("config.json." + configEtag + ".incomplete"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the repository and the link target are reset for each case; remove_all deletes the
        // sub link itself, not what it points to.
        fs::remove_all(repoFolder_);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        if (c.linkSub) {
            fs::create_directories(repoFolder_);
            fs::create_directory_symlink(elsewhere, repoFolder_ / "sub");
        }
        fs::create_directories(c.folder);
        // A file inside the folder lets the test check that the folder's contents survive.
        if (!c.empty) std::ofstream(c.folder / "keep.txt") << "the user's";
        testsupport::expectThrown<std::exception>([&] {
            client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{c.file});
        }, [&](const std::exception& error) {
            // The message names the blocked path and says it is a folder.
            EXPECT_NE(std::string(error.what()).find(c.namedInError.string()), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("folder"), std::string::npos) << error.what();
        }, "expected the file to fail");
        // Checked without following links: the entry is still a real directory.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(c.folder)));
        if (!c.empty) {
            EXPECT_EQ(readFile(c.folder / "keep.txt"), "the user's");
        }
        if (c.linkSub) {
            EXPECT_TRUE(fs::is_symlink(repoFolder_ / "sub"));
        }
    }

    // Without a folder in the way, the linked sub-folder receives the file.
    fs::remove_all(repoFolder_);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(repoFolder_);
    fs::create_directory_symlink(elsewhere, repoFolder_ / "sub");
    client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"sub/readme.md"});
    EXPECT_TRUE(fs::is_symlink(repoFolder_ / "sub"));
    EXPECT_EQ(readFile(elsewhere / "readme.md"), "# readme");
}

// Whether this process has `file` open (compared by identity, not by name).
bool openInThisProcess(const fs::path& file) {
    struct stat wanted {};
    // A file that cannot be stat'ed is reported as not open.
    if (::stat(file.c_str(), &wanted) != 0) return false;
    std::error_code error;
    // With the error_code overload, an unreadable /proc/self/fd gives an empty range and the
    // function returns false.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        struct stat opened {};
        // stat on a /proc/self/fd entry follows it to the open file, and device plus inode
        // identify that file whatever name it was opened under.
        if (::stat(entry.path().c_str(), &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == wanted.st_dev &&
            opened.st_ino == wanted.st_ino) {
            return true;
        }
    }
    return false;
}

// A cached copy that takes long to hash (here a sparse file of 1 TiB) must
// not hold a snapshot that its caller cancels.
TEST_F(SnapshotTest, HashingTheCachedCopyStopsWhenTheSnapshotIsCancelled) {
    fs::create_directories(repoFolder_);
    const fs::path copy = repoFolder_ / "weights.bin";
    // Creates the copy and extends it to 2^40 bytes with ftruncate without writing any data.
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);

    HubApi api = client();
    std::stop_source stop;
    // The snapshot runs on its own thread and reports how it ended as one string: returned,
    // cancelled, or another error's message.
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
        try {
            api.snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{"weights.bin"},
                         HubApi::ProgressHandler{}, stop.get_token());
            return "returned";
        } catch (const UrlError& error) {
            return error.code() == UrlError::Code::cancelled ? "cancelled" : error.what();
        } catch (const std::exception& error) {
            return error.what();
        }
    });
    HangGuard guard("a cancelled snapshot hashing its cached copy");
    // The copy's digest is under way once the copy is open.
    while (!openInThisProcess(copy) && outcome.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    stop.request_stop();
    // get() waits until the snapshot thread has returned its result.
    EXPECT_EQ(outcome.get(), "cancelled");
}

TEST_F(SnapshotTest, TheNetworkStateDecidesUnlessTheClientDoes) {
    testing::ScopedEnvironment env;
    // Removed for this test, whose expectations depend on the state the monitor reports.
    env.unset("CI_DISABLE_NETWORK_MONITOR");
    auto source = std::make_unique<ManualNetworkPathSource>();
    // Keeps a raw pointer before the unique_ptr moves into the monitor, which then owns the
    // source, so the test can still push states.
    auto* paths = source.get();
    HubApiOptions options;
    options.endpoint = hub_.endpoint();
    options.downloadBase = hub_.scratch();
    options.networkMonitor = std::make_shared<NetworkMonitor>(std::move(source));
    // With useOfflineMode unset, this pushed state puts the client offline, as the expected error
    // shows.
    paths->push({false, false, false});
    expectError([&] { HubApi(options).snapshot("org/repo", "main", std::vector<std::string>{}); },
                "Offline mode error: Repository not available locally");
    // An explicit false overrides the monitor, and config.json downloads under the same state.
    options.useOfflineMode = false;
    EXPECT_EQ(HubApi(options).snapshot("org/repo", "main", std::string("config.json")), repoFolder_);
}

TEST_F(SnapshotTest, UnsafeNamesAndEtagsFromTheServerNeverReachTheDisk) {
    using namespace std::string_literals;
    // Listed names that climb out of the folder, are absolute, have empty or dot segments or a
    // trailing slash, enter the metadata folder, are empty, or hold a NUL; the s suffix keeps the
    // NUL inside a\0b.
    for (const std::string& name : {"../escape.txt"s, "a/../../b"s, "/etc/passwd"s, "a//b"s, "a/"s, "./a"s,
                                    "a/./b"s, ".cache/huggingface/x"s, ""s, "a\0b"s}) {
        SCOPED_TRACE(name);
        // extra_siblings adds the name to the server's listing, so it reaches the client as a file
        // name.
        hub_.hub()["repos"]["models/org/repo"]["extra_siblings"] = {name};
        hub_.publish();
        testsupport::expectThrown<HubClientError>([&] {
            client().snapshot(Repo{"org/repo", RepoType::models}, "main", std::vector<std::string>{});
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.kind(), HubClientError::Case::downloadError);
        }, "expected a refusal");
        // Each name is refused while the listing is checked, before the models folder is created.
        EXPECT_FALSE(fs::exists(hub_.scratch() / "models"));
    }
    hub_.hub()["repos"]["models/org/repo"].erase("extra_siblings");
    // An etag holding a path that climbs upward is refused with EnvironmentError before the
    // metadata folder is made.
    hub_.hub()["repos"]["models/org/repo"]["etag_override"] = {{"config.json", "../../x"}};
    hub_.publish();
    EXPECT_THROW(client().snapshot("org/repo", "main", std::string("config.json")), EnvironmentError);
    EXPECT_FALSE(fs::exists(metadataFolder_));
}

TEST(UnsafeEtagTest, SlashesLineBreaksAndNulAreRefused) {
    using namespace std::string_literals;
    // An etag with a slash, a carriage return, a line feed or a NUL is refused; a hex digest and a
    // dashed form such as 0123abcd-5 pass.
    for (const std::string& etag : {"a/b"s, "abc\n"s, "abc\r"s, "a\0b"s, "/"s}) {
        SCOPED_TRACE(etag);
        EXPECT_THROW(checkSafeEtag(etag), EnvironmentError);
    }
    EXPECT_NO_THROW(checkSafeEtag(Sha256::hex("x")));
    EXPECT_NO_THROW(checkSafeEtag("0123abcd-5"));
}

TEST_F(SnapshotTest, FailuresAndMissingMetadata) {
    hub_.hub()["repos"]["models/org/repo"]["extra_siblings"] = {"ghost.bin"};
    hub_.publish();
    // Files before the failing one stay; the error is the HEAD's.
    expectError([&] { client().snapshot("org/repo", "main", std::vector<std::string>{"config.json", "ghost.bin"}); },
                "File not found: ghost.bin");
    EXPECT_TRUE(fs::exists(repoFolder_ / "config.json"));
    // An unknown repository fails on the listing, and the error names the revision.
    expectError([&] { client().snapshot("org/nothing", "main", std::vector<std::string>{}); },
                "File not found: main");

    // An answer without its commit cannot be recorded: nothing is downloaded.
    hub_.hub()["repos"]["models/org/repo"]["omit_headers"] = {{"tokenizer.json", {"X-Repo-Commit"}}};
    hub_.publish();
    hub_.clearLog();
    expectError([&] { client().snapshot("org/repo", "main", std::string("tokenizer.json")); },
                "Invalid metadata: File metadata must have been retrieved from server");
    EXPECT_EQ(count("GET"), 1u);  // the listing only
    EXPECT_FALSE(fs::exists(repoFolder_ / "tokenizer.json"));
}

TEST_F(SnapshotTest, AnEmptySelectionStillReportsOnce) {
    // *.none matches no file; the handler is still called once, with a total of 0, and the folder
    // path is returned.
    std::vector<int64_t> totals;
    fs::path folder = client().snapshot("org/repo", "main", std::string("*.none"),
                                        [&](const Progress& p) { totals.push_back(p.totalUnitCount()); });
    EXPECT_EQ(folder, repoFolder_);
    EXPECT_EQ(totals, std::vector<int64_t>{0});
}

TEST_F(SnapshotTest, AListingThatNamesOnePathAsFileAndFolderIsRefusedBeforeAnyWrite) {
    // The extra name sub collides with the folder of sub/readme.md; the listing is refused before
    // any HEAD and before the repository folder exists.
    hub_.hub()["repos"]["models/org/repo"]["extra_siblings"] = {"sub"};
    hub_.publish();
    testsupport::expectThrown<HubClientError>([&] {
        client().snapshot("org/repo", "main", std::vector<std::string>{});
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::downloadError);
        EXPECT_NE(std::string(error.what()).find("\"sub\" both as a file and as the folder of \"sub/readme.md\""),
                  std::string::npos)
            << error.what();
    }, "expected a refusal");
    EXPECT_FALSE(fs::exists(hub_.scratch() / "models"));
    EXPECT_EQ(count("HEAD"), 0u);
}

TEST_F(SnapshotTest, MisbehavingAnswersBecomeClientErrorsBeforeAnyFileIsWritten) {
    using Kind = HubClientError::Case;
    // 3000 headers with 200-byte values, 600,000 bytes of values before names and separators, for
    // the case about the total size of header lines.
    nlohmann::json manyHeaders = nlohmann::json::object();
    for (int i = 0; i < 3000; ++i) manyHeaders["X-Pad-" + std::to_string(i)] = std::string(200, 'p');
    struct Case {
        const char* name;
        nlohmann::json setting;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"file name not a string", {{"listing_body", R"({"siblings": [{"rfilename": "a"}, {"rfilename": 5}]})"}},
         Kind::parseError, "entry 1 of the repository listing has no \"rfilename\" string"},
        {"siblings not an array", {{"listing_body", R"({"siblings": {"rfilename": "a"}})"}}, Kind::parseError,
         "the repository listing has no \"siblings\" array"},
        {"not JSON", {{"listing_body", "{\"siblings\": ["}}, Kind::parseError,
         "the repository listing is not valid JSON"},
        // Buffered whole, this grew without limit; now it stops at the bound.
        {"endless listing", {{"listing_endless", true}}, Kind::downloadError, "is longer than"},
        {"etag of 400 characters", {{"etag_override", {{"config.json", std::string(400, 'e')}}}}, Kind::downloadError,
         "refusing an etag of 400 characters"},
        {"header line of 1 MiB", {{"extra_headers", {{"config.json", {{"X-Padding", std::string(kMiB, 'p')}}}}}},
         Kind::networkError, "sent a header line longer than"},
        {"600 KiB of header lines", {{"extra_headers", {{"config.json", manyHeaders}}}}, Kind::networkError,
         "KiB of header lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the repository's settings, put back after the case so each one starts from
        // SetUp's state; update merges in only the case's keys.
        auto repo = hub_.hub()["repos"]["models/org/repo"];
        hub_.hub()["repos"]["models/org/repo"].update(c.setting);
        hub_.publish();
        testsupport::expectThrown<HubClientError>([&] {
            client().snapshot("org/repo", "main", std::string("config.json"));
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }, "expected a refusal");
        // Each refusal comes before anything is written under models.
        EXPECT_FALSE(fs::exists(hub_.scratch() / "models"));
        hub_.hub()["repos"]["models/org/repo"] = repo;
    }
}

}  // namespace
}  // namespace hub
