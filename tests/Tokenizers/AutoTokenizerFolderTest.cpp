// The factory's folder form, over the hub's configuration loading.

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Hub/HubClientError.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/LlamaPreTrainedTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/FixtureTokenizers.h"
#include "tests/support/ExpectThrown.h"

namespace tokenizers {
namespace {

namespace fs = std::filesystem;

// A temporary directory that lives as long as the object. Its name joins the process id with a
// per-process counter, so two folders in one test, or two test processes, never get the same path.
class ScratchFolder {
public:
    ScratchFolder()
        : path_(fs::temp_directory_path() /
                ("tokenizers-folder-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
        // Clears anything left at this path by an earlier run that had the same process id and
        // counter, so each test starts from an empty folder.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Deletes the whole tree, including every file written through write.
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the next call reads it. Binary mode writes the bytes without newline translation.
        std::ofstream(path_ / name, std::ios::binary) << content;
    }

private:
    static inline int next_ = 0;
    fs::path path_;
};

TEST(AutoTokenizerFolder, BuildsAPlainPreTrainedTokenizer) {
    // "LlamaTokenizer" in a folder still gives the plain class.
    const auto llama = AutoTokenizer::fromModelFolder(testing::fixtureFolder("llama"), hub::HubApi(), true);
    EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(llama.get()), nullptr);
    EXPECT_FALSE(llama->encode("Hello world").empty());
    const auto whisper = AutoTokenizer::fromModelFolder(testing::fixtureFolder("whisper-english"), hub::HubApi(), true);
    // Passing false leaves out added special tokens, so the three ids come only from the text.
    EXPECT_EQ(whisper->encode(" Hello world.", false), (std::vector<TokenId>{18435, 995, 13}));
}

TEST(AutoTokenizerFolder, MissingFilesAreErrors) {
    const ScratchFolder folder;
    // tokenizer.json is present but the tokenizer configuration is not. This case must give
    // missingConfig rather than the hub's loading error checked below.
    folder.write("tokenizer.json", R"({"model": {"vocab": {"a": 0}, "merges": []}})");
    testsupport::expectThrown<TokenizerError>([&] {
        AutoTokenizer::fromModelFolder(folder.path(), hub::HubApi(), true);
    }, [&](const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Case::missingConfig);
        EXPECT_STREQ(error.what(), "Tokenizer configuration is missing.");
    }, "a folder without a tokenizer configuration must fail");
    // Without "tokenizer.json" the hub's loading error passes through.
    const ScratchFolder empty;
    EXPECT_THROW(AutoTokenizer::fromModelFolder(empty.path(), hub::HubApi(), true), hub::HubClientError);
}

}  // namespace
}  // namespace tokenizers
