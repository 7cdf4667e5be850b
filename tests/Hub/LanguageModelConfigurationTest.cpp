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

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::TestHub;

using testing::kCommit;

class LanguageModelConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = hub_.scratch() / "model";
        fs::create_directories(folder_);
    }
    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }
    HubApi client() const {
        HubApiOptions options;
        options.endpoint = hub_.endpoint();
        options.downloadBase = hub_.scratch() / "cache";
        options.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
        return HubApi(options);
    }
    LanguageModelConfigurationFromHub load() const { return LanguageModelConfigurationFromHub(folder_, client()); }

    TestHub hub_;
    fs::path folder_;
};

TEST_F(LanguageModelConfigurationTest, OnlyTheTokenizerData) {
    write("tokenizer.json", "{\"model\": {\"type\": \"BPE\"}}");
    auto config = load();
    EXPECT_FALSE(config.modelConfig());
    EXPECT_FALSE(config.modelType());
    EXPECT_FALSE(config.tokenizerConfig());
    EXPECT_EQ(config.tokenizerData()["model"]["type"].string(), "BPE");
}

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
    EXPECT_THROW(missing.modelConfig(), HubClientError);

    write("config.json", "{not json");  // the model configuration is read first
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::jsonSerialization);
        EXPECT_EQ(error.errorDescription().rfind("JSON Serialization failed for file://", 0), 0u);
    }, "expected an error");

    // A file larger than any configuration says so, not that its JSON is bad.
    {
        std::string huge = "[0";
        for (std::size_t i = 0; i < JsonReader::maxContainerEntries; ++i) huge += ",0";
        write("config.json", huge + "]");
    }
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::fileSystemError);
        EXPECT_NE(error.errorDescription().find("an array with more than 1048576 elements"), std::string::npos)
            << error.errorDescription();
    }, "expected an error");

    write("config.json", "[1, 2]");
    write("tokenizer.json", "{}");
    testsupport::expectThrown<HubClientError>([&] {
        load().tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::parse);
    }, "expected an error");

    if (::geteuid() != 0) {  // root reads anything
        write("config.json", "{}");
        ::chmod((folder_ / "config.json").c_str(), 0);
        testsupport::expectThrown<HubClientError>([&] {
            load().tokenizerData();
        }, [&](const HubClientError& error) {
            EXPECT_EQ(error.kind(), HubClientError::Case::fileSystemError);
        }, "expected an error");
    }
}

TEST_F(LanguageModelConfigurationTest, TokenizerClassFromTheFileTheFallbackOrTheModelType) {
    struct Case {
        const char* name;
        const char* config;            // nullptr: no config.json
        const char* tokenizerConfig;   // nullptr: no tokenizer_config.json
        const char* expectedClass;     // nullptr: no tokenizer configuration at all
        const char* expectedKey;       // a further key the result must hold
    };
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
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        write("tokenizer.json", "{}");
        if (c.config) write("config.json", c.config);
        if (c.tokenizerConfig) write("tokenizer_config.json", c.tokenizerConfig);
        auto result = load().tokenizerConfig();
        if (!c.expectedClass && !c.expectedKey) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        if (c.expectedClass) {
            EXPECT_EQ((*result)["tokenizer_class"].string(), c.expectedClass);
        }
        if (c.expectedKey) {
            EXPECT_FALSE((*result)[c.expectedKey].isNull());
        }
    }
    // The fallback's value wins on a shared key.
    write("config.json", "{\"model_type\": \"bert\"}");
    write("tokenizer_config.json", "{\"unk_token\": \"<mine>\"}");
    EXPECT_EQ((*load().tokenizerConfig())["unk_token"].string(), "[UNK]");
}

TEST_F(LanguageModelConfigurationTest, ChatTemplates) {
    write("tokenizer.json", "{}");
    write("chat_template.json", "{\"chat_template\": \"from json\"}");
    EXPECT_EQ((*load().tokenizerConfig())["chat_template"].string(), "from json");

    write("chat_template.jinja", "{{ from jinja }}");
    write("tokenizer_config.json", "{\"chat_template\": \"old\", \"chatTemplate\": \"camel\", \"k\": 1}");
    auto config = *load().tokenizerConfig();
    EXPECT_EQ(config[BinaryDistinctString("chat_template")].string(), "{{ from jinja }}");
    EXPECT_EQ(config["chatTemplate"].string(), "camel");  // the camelCase entry stays and is found first
    EXPECT_EQ(config["k"].integer(), 1);

    fs::remove(folder_ / "chat_template.jinja");
    fs::remove(folder_ / "tokenizer_config.json");
    write("chat_template.json", "{\"chat_template\": [{\"name\": \"x\", \"template\": \"y\"}]}");
    EXPECT_FALSE(load().tokenizerConfig());

    write("config.json", "{\"model_type\": \"llama\"}");
    write("chat_template.jinja", "T");
    auto withClass = *load().tokenizerConfig();
    EXPECT_EQ(withClass["chat_template"].string(), "T");
    EXPECT_EQ(withClass["tokenizer_class"].string(), "LlamaTokenizer");
}

TEST_F(LanguageModelConfigurationTest, FromTheHubThroughASnapshot) {
    hub_.hub()["repos"]["models/org/tok"] = {{"commit", kCommit}};
    hub_.hub()["repos"]["models/org/notok"] = {{"commit", kCommit}};
    hub_.addFile("models/org/tok", "config.json", "{\"model_type\": \"whisper\"}");
    hub_.addFile("models/org/tok", "tokenizer.json", "{\"version\": \"1.0\"}");
    hub_.addFile("models/org/tok", "weights.bin", "not a configuration");
    hub_.addFile("models/org/notok", "config.json", "{}");
    hub_.publish();

    LanguageModelConfigurationFromHub config("org/tok", "main", client());
    EXPECT_EQ(config.modelType(), "whisper");
    EXPECT_EQ(config.tokenizerData()["version"].string(), "1.0");
    EXPECT_FALSE(fs::exists(hub_.scratch() / "cache/models/org/tok/weights.bin"));

    LanguageModelConfigurationFromHub missing("org/notok", "main", client());
    testsupport::expectThrown<HubClientError>([&] {
        missing.tokenizerData();
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::configurationMissing);
    }, "expected an error");

    HubApiOptions unreachable;
    unreachable.endpoint = "http://127.0.0.1:1";
    unreachable.downloadBase = hub_.scratch() / "cache";
    unreachable.networkMonitor = std::make_shared<NetworkMonitor>(std::make_unique<ManualNetworkPathSource>());
    EXPECT_THROW(LanguageModelConfigurationFromHub("org/tok", "main", HubApi(unreachable)).tokenizerData(),
                 HubClientError);
}

TEST_F(LanguageModelConfigurationTest, WhoamiShortcutUsesTheGivenToken) {
    testing::ScopedEnvironment env;
    env.set("HF_ENDPOINT", hub_.endpoint());
    env.set("HF_TOKEN", "not-this-one");
    EXPECT_EQ(Hub::whoami("secret")["name"].string(), "tester");
    EXPECT_EQ(hub_.requests().back().header("Authorization"), "Bearer secret");
}

}  // namespace
}  // namespace hub
