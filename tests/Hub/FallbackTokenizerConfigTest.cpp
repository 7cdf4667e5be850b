/*
 * Checks how a tokenizer config for a model type is looked up among bundled JSON files named after
 * it, such as llama_tokenizer_config.json for "llama". A found file becomes a Config, and a
 * missing file gives nothing silently. A bad file or a missing bundle gives nothing plus one line
 * in the log stream. The fixture makes a fresh temporary folder per test; write() puts files in
 * it, and lookup() wraps that folder in a ResourceBundle on each call. Further tests cover the
 * order of candidate bundle folders, locate choosing the first that exists, and the fallbacks
 * shipped with the build.
 */
#include "Hub/FallbackTokenizerConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace hub {
namespace {

namespace fs = std::filesystem;

class FallbackTokenizerConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name in the folder name keep each test's files apart from
        // other tests and from runs with another seed.
        folder_ = fs::temp_directory_path() /
                  ("hub-fallback-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(folder_ / name, std::ios::binary) << content;
    }

    std::optional<Config> lookup(std::string_view modelType) {
        // Each lookup builds its bundle over folder_ and logs to log_.
        const ResourceBundle bundle(folder_);
        return fallbackTokenizerConfig(modelType, &bundle, log_);
    }

    fs::path folder_;
    std::ostringstream log_;
};

TEST_F(FallbackTokenizerConfigTest, ReadsTheFileNamedAfterTheModelType) {
    write("llama_tokenizer_config.json", R"({"tokenizer_class": "LlamaTokenizer", "add_bos_token": true})");
    const std::optional<Config> config = lookup("llama");
    ASSERT_TRUE(config.has_value());
    // The file says "tokenizer_class", yet the camel-case key finds it.
    EXPECT_EQ((*config)["tokenizerClass"].string(), "LlamaTokenizer");
    EXPECT_EQ((*config)["add_bos_token"].kind(), Config::Kind::integer);  // as any JSON file reads
    EXPECT_EQ(log_.str(), "");
    // The model type is used exactly as given: no change of case.
    EXPECT_EQ(lookup("Llama"), std::nullopt);
}

TEST_F(FallbackTokenizerConfigTest, MissingFileIsSilent) {
    EXPECT_EQ(lookup("unknown"), std::nullopt);
    EXPECT_EQ(lookup(""), std::nullopt);
    EXPECT_EQ(log_.str(), "");
}

TEST_F(FallbackTokenizerConfigTest, ModelTypeCannotLeaveTheBundle) {
    fs::create_directories(folder_ / "inner");
    write("inner/x_tokenizer_config.json", R"({"tokenizer_class": "X"})");
    write("evil_tokenizer_config.json", R"({"tokenizer_class": "X"})");
    // A slash in the model type, a route out through ../ and back in, and an embedded NUL each
    // give nothing even though a matching file exists, and nothing is logged.
    EXPECT_EQ(lookup("inner/x"), std::nullopt);
    EXPECT_EQ(lookup("../" + folder_.filename().string() + "/evil"), std::nullopt);
    // The view's length 6 keeps the NUL and the x after it.
    EXPECT_EQ(lookup(std::string_view("evil\0x", 6)), std::nullopt);
    EXPECT_EQ(log_.str(), "");
}

TEST_F(FallbackTokenizerConfigTest, BadFilesPrintOneLineAndGiveNothing) {
    write("array_tokenizer_config.json", "[1, 2]");
    EXPECT_EQ(lookup("array"), std::nullopt);
    // A valid JSON array is still refused, with the fixed parse message.
    EXPECT_EQ(log_.str(),
              "Error loading fallback tokenizer config: Parse error: Failed to parse fallback "
              "tokenizer config\n");

    log_.str("");
    write("broken_tokenizer_config.json", "{\"tokenizer_class\": ");
    EXPECT_EQ(lookup("broken"), std::nullopt);
    const std::string line = log_.str();
    EXPECT_EQ(line.rfind("Error loading fallback tokenizer config: ", 0), 0u) << line;
    EXPECT_NE(line.find("line 1"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(FallbackTokenizerConfigBundleTest, MissingBundleIsAMessageNotAnAbort) {
    std::ostringstream log;
    // With no bundle, the lookup logs that the named bundle is missing and returns nothing rather
    // than stopping the program.
    EXPECT_EQ(fallbackTokenizerConfig("gpt2", nullptr, log), std::nullopt);
    EXPECT_EQ(log.str(),
              "Error loading fallback tokenizer config: unable to find bundle named "
              "vadur-azevividodud_Hub\n");
}

TEST(FallbackTokenizerConfigBundleTest, CandidateFoldersInOrder) {
    // The order is the override folder, then the bundle beside the executable, then the bundle
    // under share/ and the executable's name in the executable folder's parent. An empty override
    // is skipped, giving two; a null override with an empty executable path gives none.
    const auto candidates =
        ResourceBundle::candidateFolders("/override", "/opt/velmorand/bin/velmorand");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], fs::path("/override"));
    EXPECT_EQ(candidates[1], fs::path("/opt/velmorand/bin/vadur-azevividodud_Hub.bundle"));
    EXPECT_EQ(candidates[2],
              fs::path("/opt/velmorand/share/velmorand/vadur-azevividodud_Hub.bundle"));
    EXPECT_EQ(ResourceBundle::candidateFolders("", "/x/bin/p").size(), 2u);
    EXPECT_EQ(ResourceBundle::candidateFolders(nullptr, "").size(), 0u);

    const fs::path existing = fs::temp_directory_path();
    // locate returns the first candidate that exists.
    const auto found = ResourceBundle::locate({"/no/such/folder", existing});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->folder(), existing);
    EXPECT_EQ(ResourceBundle::locate({"/no/such/folder"}), std::nullopt);
}

// The shipped fallbacks are found from the build tree, as an installed
// program finds them, and each names its tokenizer class.
TEST(FallbackTokenizerConfigBundleTest, ShippedFallbacksNameTheirClass) {
    ASSERT_NE(ResourceBundle::module(), nullptr);
    // module() gives the same bundle on every call.
    EXPECT_EQ(ResourceBundle::module(), ResourceBundle::module());
    const struct {
        const char* modelType;
        const char* tokenizerClass;
    } cases[] = {
        {"gpt2", "GPT2Tokenizer"},   {"roberta", "RobertaTokenizer"}, {"t5", "T5Tokenizer"},
        {"bert", "BertTokenizer"},   {"whisper", "WhisperTokenizer"},
    };
    for (const auto& c : cases) {
        // The one-argument form uses the shipped bundle.
        const std::optional<Config> config = fallbackTokenizerConfig(c.modelType);
        ASSERT_TRUE(config.has_value()) << c.modelType;
        EXPECT_EQ((*config)["tokenizer_class"].string(), c.tokenizerClass);
    }
    EXPECT_EQ((*fallbackTokenizerConfig("whisper"))["eos_token"].string(), "<|endoftext|>");
}

}  // namespace
}  // namespace hub
