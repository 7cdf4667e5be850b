// Loading model and tokenizer configurations from a folder and from the
// loopback hub, and the shortcuts on the shared client.

#include "Hub/Hub.h"
#include "Hub/HubClientError.h"
#include "Hub/JsonReader.h"
#include "Hub/LanguageModelConfigurationFromHub.h"
#include "tests/Hub/ScopedEnvironment.h"
#include "tests/Hub/TestHub.h"
#include "tests/support/ExpectThrown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::TestHub;

using testing::kCommit;

// Each test gets its own TestHub and a fresh folder named model inside the hub's scratch area;
// tests write configuration files there, then call load(), which reads the folder through a client
// aimed at the loopback hub.
class LanguageModelConfigurationTest : public ::testing::Test {
protected:
    // The folder must exist before write() runs: an ofstream whose parent directory is missing
    // fails to open and the content is dropped without an error.
    void SetUp() override {
        folder_ = hub_.scratch() / "model";
        fs::create_directories(folder_);
    }
    // Truncates any earlier file of that name, so a later write replaces the content; the
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next load.
    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }
    // A new HubApi per call, with its cache under scratch/cache and a network monitor fed by a
    // ManualNetworkPathSource that the test, not the machine, controls.
    HubApi client() const {
        HubApiOptions options;
        options.endpoint = hub_.endpoint();
        options.downloadBase = hub_.scratch() / "cache";
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        return HubApi(options);
    }
    // Builds a new configuration object on each call, so a test can rewrite files between calls
    // and the next load sees the new contents.
    LanguageModelConfigurationFromHub load() const { return LanguageModelConfigurationFromHub(folder_, client()); }

    TestHub hub_;
    fs::path folder_;
};

// With only tokenizer.json present, the optional parts come back empty instead of throwing, and
// tokenizerData is read from that file.
TEST_F(LanguageModelConfigurationTest, OnlyTheTokenizerData) {
    write("tokenizer.json", "{\"model\": {\"type\": \"BPE\"}}");
    auto config = load();
    EXPECT_FALSE(config.modelConfig());
    EXPECT_FALSE(config.modelType());
    EXPECT_FALSE(config.tokenizerConfig());
    EXPECT_EQ(config.tokenizerData()["model"]["type"].string(), "BPE");
}

// Construction itself does not throw; the getters raise the load error, and the loop shows that a
// second call raises the same error again instead of returning an empty result.
TEST_F(LanguageModelConfigurationTest, LoadFailuresRepeatOnEveryGetter) {
    write("config.json", "{\"model_type\": \"gpt2\"}");
    write("tokenizer_config.json", "{}");
    auto missing = load();
    for (int i = 0; i < 2; ++i) {
        testsupport::expectThrown<HubClientError>([&] {
            missing.tokenizerConfig();
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.errorDescription(), "Required configuration file missing: tokenizer.json");
        }, "expected an error");
    }
    // modelConfig fails as well even though config.json is valid, because the load as a whole
    // failed on the missing tokenizer.json.
    EXPECT_THROW(missing.modelConfig(), HubClientError);

    write("config.json", "{not json");  // the model configuration is read first
    // tokenizer.json is still absent here, yet the error is the JSON one for config.json, which is
    // how the read order shows.
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::jsonSerialization);
        // rfind with start 0 returns 0 only when the description begins with the given text, so
        // this checks a prefix that is followed by the file URL.
        EXPECT_EQ(error.errorDescription().rfind("JSON Serialization failed for file://", 0), 0u);
    }, "expected an error");

    // A file larger than any configuration says so, not that its JSON is bad.
    {
        // The array holds the first 0 plus maxContainerEntries more ",0" entries, one element past
        // the reader's bound.
        std::string huge = "[0";
        for (std::size_t i = 0; i < JsonReader::maxContainerEntries; ++i) huge += ",0";
        write("config.json", huge + "]");
    }
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        // The oversize is reported as fileSystemError, not jsonSerialization, and the message
        // states the element bound.
        EXPECT_EQ(error.kind(), HubClientError::Case::fileSystemError);
        EXPECT_NE(error.errorDescription().find("an array with more than 1048576 elements"), std::string::npos)
            << error.errorDescription();
    }, "expected an error");

    // Well-formed JSON that is an array instead of an object fails as a parse error;
    // tokenizer.json is written so that the shape of config.json is the only reason left.
    write("config.json", "[1, 2]");
    write("tokenizer.json", "{}");
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::parse);
    }, "expected an error");

    if (::geteuid() != 0) {  // root reads anything
        // A file of mode 0 cannot be opened by a non-root user, and that failed open comes back as
        // fileSystemError.
        write("config.json", "{}");
        ::chmod((folder_ / "config.json").c_str(), 0);
        testsupport::expectThrown<HubClientError>([&] {
            load().tokenizerData();
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.kind(), HubClientError::Case::fileSystemError);
        }, "expected an error");
    }
}

// Holds a pipe on the process's standard input whose writer never writes,
// as a terminal nobody types into would: a reader of /dev/stdin waits.
class SilentStandardInput {
public:
    // Saves the current descriptor 0 with dup, opens a pipe and puts its read end on descriptor 0;
    // the write end stays open in ends_[1], so reads wait instead of seeing end of file. Any
    // failing step throws.
    SilentStandardInput() {
        saved_ = ::dup(0);
        if (saved_ < 0 || ::pipe(ends_) != 0 || ::dup2(ends_[0], 0) < 0) throw std::runtime_error("stdin");
    }
    // Puts the saved descriptor back on 0 before closing the copies, so standard input is the
    // original one again once the object goes out of scope.
    ~SilentStandardInput() {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    // Copies are deleted because two objects would restore and close the same descriptors twice.
    SilentStandardInput(const SilentStandardInput&) = delete;
    SilentStandardInput& operator=(const SilentStandardInput&) = delete;

private:
    // Duplicate of the original standard input, restored by the destructor.
    int saved_ = -1;
    // Read and write ends of the pipe; the read end is also duplicated onto descriptor 0.
    int ends_[2] = {-1, -1};
};

// A configuration in the cache is read only as a regular file at its own
// name: a FIFO whose writer never writes, a link to /dev/zero, a link to
// /dev/stdin (a pipe that never delivers) and a link to a file outside the
// cache are no copy of it. Each answers at once: the lookup fails naming the
// file, and a load of the cached folder takes the file for absent. In a
// folder of the user's, links are followed, and the same non-files fail with
// the file's name, without waiting either.
TEST_F(LanguageModelConfigurationTest, CachedFilesAreReadOnlyAsRegularFilesAndNeverWaitedOn) {
    const Repo repo{"org/cached", RepoType::models};
    // The folder where this client's cache keeps the repository; the test fills it by hand instead
    // of downloading.
    const fs::path cached = client().localRepoLocation(repo);
    const fs::path outside = hub_.root() / "outside.json";
    // A regular file outside the cache, used both as a link target inside the cache and as a
    // followed link in the user's folder below.
    std::ofstream(outside) << "{\"model_type\": \"bert\"}";
    const fs::path fifo = hub_.root() / "silent.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO read-write with O_NONBLOCK returns at once on Linux and makes this process a
    // writer, so a reader of the FIFO waits for data instead of seeing end of file.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a writer that never writes
    ASSERT_GE(writer, 0);
    // Lasts the whole test, so /dev/stdin is a pipe without data in both the cached half and the
    // user's-folder half.
    SilentStandardInput silentInput;

    enum class Plant { fifo, linkToZero, linkToStdin, linkToFileOutside };
    struct Case {
        const char* name;
        Plant plant;
    };
    const Case cases[] = {
        {"a FIFO with a silent writer", Plant::fifo},
        {"a link to /dev/zero", Plant::linkToZero},
        {"a link to /dev/stdin", Plant::linkToStdin},
        {"a link to a file outside the cache", Plant::linkToFileOutside},
    };
    // Clears the path and puts the chosen entry there; an ASSERT inside the lambda ends only the
    // lambda, not the test.
    auto plant = [&](Plant kind, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::remove(at);
        switch (kind) {
        case Plant::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Plant::linkToZero: fs::create_symlink("/dev/zero", at); break;
        case Plant::linkToStdin: fs::create_symlink("/dev/stdin", at); break;
        case Plant::linkToFileOutside: fs::create_symlink(outside, at); break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty repository folder holding a real tokenizer.json, so
        // config.json is the only entry that differs between cases.
        fs::remove_all(cached);
        fs::create_directories(cached);
        std::ofstream(cached / "tokenizer.json") << "{\"version\": \"1.0\"}";
        plant(c.plant, cached / "config.json");
        int fifoWriter = -1;  // the FIFO's writer, silent
        if (c.plant == Plant::fifo) {
            // Gives the planted FIFO its own silent writer for this case, so an attempt to read it
            // would wait.
            fifoWriter = ::open((cached / "config.json").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoWriter, 0);
        }
        {
            testing::HangGuard guard(std::string("the cached configuration lookup with ") + c.name);
            testsupport::expectThrown<fs::filesystem_error>([&] {
                // The lookup fails with a filesystem_error whose first path is the cached
                // config.json and whose message names it.
                client().configuration("config.json", repo);
            }, [&](const fs::filesystem_error& error) {
                EXPECT_EQ(error.path1(), cached / "config.json");
                EXPECT_NE(std::string(error.what()).find((cached / "config.json").string()), std::string::npos);
            }, "expected a refusal");
            // The static loader treats the same entry as an absent model configuration and still
            // reads the tokenizer data.
            auto loaded = LanguageModelConfigurationFromHub::loadConfig(cached, client());
            EXPECT_FALSE(loaded.modelConfig);
            EXPECT_EQ(loaded.tokenizerData["version"].string(), "1.0");
        }
        // Closed after the guard's scope, once both calls have returned.
        if (fifoWriter >= 0) ::close(fifoWriter);
    }

    // A folder of the user's: a link to a regular file is read, and what is
    // no regular file fails naming it instead of being waited on.
    write("tokenizer.json", "{}");
    // In the user's folder a link to a regular file is followed: the model type comes from the
    // outside file.
    fs::create_symlink(outside, folder_ / "config.json");
    EXPECT_EQ(load().modelType(), "bert");
    // The first target is the FIFO made at the start, whose writer opened there is still open.
    for (const fs::path& target : {fifo, fs::path("/dev/zero"), fs::path("/dev/stdin")}) {
        SCOPED_TRACE(target.string());
        fs::remove(folder_ / "config.json");
        fs::create_symlink(target, folder_ / "config.json");
        testing::HangGuard guard("the user's folder with a link to " + target.string());
        testsupport::expectThrown<HubClientError>([&] {
            load().modelConfig();
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.kind(), HubClientError::Case::fileSystemError);
            EXPECT_NE(error.errorDescription().find((folder_ / "config.json").string()), std::string::npos)
                << error.errorDescription();
        }, "expected a refusal");
    }
    ::close(writer);
}

TEST_F(LanguageModelConfigurationTest, TokenizerClassFromTheFileTheFallbackOrTheModelType) {
    struct Case {
        const char* name;
        const char* config;            // nullptr: no config.json
        const char* tokenizerConfig;   // nullptr: no tokenizer_config.json
        const char* expectedClass;     // nullptr: no tokenizer configuration at all
        const char* expectedKey;       // a further key the result must hold
    };
    // Worked cases: the class derived from model_type is the type with its first letter
    // upper-cased and the rest lower-cased, plus Tokenizer, so llama gives LlamaTokenizer and GPT2
    // gives Gpt2Tokenizer; a non-string tokenizer_class such as 5 is replaced; a camelCase
    // tokenizerClass entry stays in the result; without config.json there is no model type and
    // tokenizer_config.json comes back unchanged.
    const Case cases[] = {
        {"class in the file wins", "{\"model_type\": \"gpt2\"}", "{\"tokenizer_class\": \"BertTokenizer\"}",
         "BertTokenizer", nullptr},
        {"camelCase key counts", "{\"model_type\": \"gpt2\"}", "{\"tokenizerClass\": \"X\"}", nullptr, "tokenizerClass"},
        {"no class, no fallback", "{\"model_type\": \"llama\"}", "{\"tokenizer_class\": 5, \"a\": 1}",
         "LlamaTokenizer", "a"},
        {"capitalized model type", "{\"model_type\": \"GPT2\"}", "{}", "Gpt2Tokenizer", nullptr},
        {"fallback merged, fallback wins", "{\"model_type\": \"bert\"}",
         "{\"unk_token\": \"<mine>\", \"extra\": 1}", "BertTokenizer", "extra"},
        {"no model type: unchanged", nullptr, "{\"b\": 2}", nullptr, "b"},
        {"only the fallback", "{\"model_type\": \"bert\"}", nullptr, "BertTokenizer", "unk_token"},
        {"nothing at all", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is recreated so no file from the previous case remains.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // tokenizer.json is required by every load, so each case writes it.
        write("tokenizer.json", "{}");
        if (c.config) write("config.json", c.config);
        if (c.tokenizerConfig) write("tokenizer_config.json", c.tokenizerConfig);
        auto result = load().tokenizerConfig();
        // Both expectations null means the load yields no tokenizer configuration at all.
        if (!c.expectedClass && !c.expectedKey) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        if (c.expectedClass) {
            EXPECT_EQ((*result)["tokenizer_class"].string(), c.expectedClass);
        }
        if (c.expectedKey) {
            // A key missing from the result reads as null, so a non-null value shows the key was
            // kept or merged in.
            EXPECT_FALSE((*result)[c.expectedKey].isNull());
        }
    }
    // The fallback's value wins on a shared key.
    write("config.json", "{\"model_type\": \"bert\"}");
    write("tokenizer_config.json", "{\"unk_token\": \"<mine>\"}");
    // The built-in fallback for bert carries unk_token "[UNK]", which replaces the file's
    // "<mine>".
    EXPECT_EQ((*load().tokenizerConfig())["unk_token"].string(), "[UNK]");
}

TEST_F(LanguageModelConfigurationTest, ChatTemplates) {
    // Without tokenizer_config.json, the chat_template from chat_template.json alone is enough to
    // produce a tokenizer configuration.
    write("tokenizer.json", "{}");
    write("chat_template.json", "{\"chat_template\": \"from json\"}");
    EXPECT_EQ((*load().tokenizerConfig())["chat_template"].string(), "from json");

    write("chat_template.jinja", "{{ from jinja }}");
    write("tokenizer_config.json", "{\"chat_template\": \"old\", \"chatTemplate\": \"camel\", \"k\": 1}");
    // chat_template.jinja takes precedence over both chat_template.json and the "old" entry of
    // tokenizer_config.json, while the other keys of tokenizer_config.json carry over.
    auto config = *load().tokenizerConfig();
    EXPECT_EQ(config[BinaryDistinctString("chat_template")].string(), "{{ from jinja }}");
    EXPECT_EQ(config["chatTemplate"].string(), "camel");  // the camelCase entry stays and is found first
    EXPECT_EQ(config["k"].integer(), 1);

    fs::remove(folder_ / "chat_template.jinja");
    fs::remove(folder_ / "tokenizer_config.json");
    // A chat_template.json whose chat_template is an array of named templates, with no other
    // source, yields no tokenizer configuration.
    write("chat_template.json", "{\"chat_template\": [{\"name\": \"x\", \"template\": \"y\"}]}");
    EXPECT_FALSE(load().tokenizerConfig());

    write("config.json", "{\"model_type\": \"llama\"}");
    write("chat_template.jinja", "T");
    // With a model type present, the jinja template and the class derived from llama are both
    // added to an otherwise empty configuration.
    auto withClass = *load().tokenizerConfig();
    EXPECT_EQ(withClass["chat_template"].string(), "T");
    EXPECT_EQ(withClass["tokenizer_class"].string(), "LlamaTokenizer");
}

TEST_F(LanguageModelConfigurationTest, FromTheHubThroughASnapshot) {
    // Both repositories sit at kCommit; org/tok also holds weights.bin so the test can see that
    // non-configuration files are not fetched, and org/notok lacks tokenizer.json.
    hub_.hub()["repos"]["models/org/tok"] = {{"commit", kCommit}};
    hub_.hub()["repos"]["models/org/notok"] = {{"commit", kCommit}};
    hub_.addFile("models/org/tok", "config.json", "{\"model_type\": \"whisper\"}");
    hub_.addFile("models/org/tok", "tokenizer.json", "{\"version\": \"1.0\"}");
    hub_.addFile("models/org/tok", "weights.bin", "not a configuration");
    hub_.addFile("models/org/notok", "config.json", "{}");
    // The settings above take effect on the server once published.
    hub_.publish();

    // Reading from a repository id at revision main fetches into the client's cache; weights.bin
    // is not among what is fetched, as the check below shows.
    LanguageModelConfigurationFromHub config("org/tok", "main", client());
    EXPECT_EQ(config.modelType(), "whisper");
    EXPECT_EQ(config.tokenizerData()["version"].string(), "1.0");
    EXPECT_FALSE(fs::exists(hub_.scratch() / "cache/models/org/tok/weights.bin"));

    // A repository without tokenizer.json fails with configurationMissing, a kind distinct from
    // the fileSystemError of a local folder.
    LanguageModelConfigurationFromHub missing("org/notok", "main", client());
    testsupport::expectThrown<HubClientError>([&] {
        missing.tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::configurationMissing);
    }, "expected an error");

    HubApiOptions unreachable;
    // Port 1 on the loopback address, where no hub runs; the cache already holds org/tok from
    // above, yet the load still throws.
    unreachable.endpoint = "http://127.0.0.1:1";
    unreachable.downloadBase = hub_.scratch() / "cache";
    unreachable.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
    EXPECT_THROW(LanguageModelConfigurationFromHub("org/tok", "main", HubApi(unreachable)).tokenizerData(),
                 HubClientError);
}

TEST_F(LanguageModelConfigurationTest, WhoamiShortcutUsesTheGivenToken) {
    // HF_TOKEN is set to another value and HF_ENDPOINT points the shared client at the loopback
    // hub; the token passed to whoami is the one sent.
    testing::ScopedEnvironment env;
    env.set("HF_ENDPOINT", hub_.endpoint());
    env.set("HF_TOKEN", "not-this-one");
    EXPECT_EQ(Hub::whoami("secret")["name"].string(), "tester");
    EXPECT_EQ(hub_.requests().back().header("Authorization"), "Bearer secret");
}

}  // namespace
}  // namespace hub
