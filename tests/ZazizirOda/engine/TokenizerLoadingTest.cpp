// Finding and downloading a variant's tokenizer, against the loopback hub.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Hub/HubClientError.h"
#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"
#include "ZazizirOda/engine/TokenizerLoading.h"
#include "tests/ZazizirOda/engine/EngineHub.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;

// Tokenizer files of the multilingual tokenizer, copied into a local model folder by the tests.
fs::path fixtureFolder() { return fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / "whisper-multilingual"; }

// The reference dynamic_cast throws std::bad_cast if the loader returns another tokenizer type,
// which fails the test. Otherwise it yields the folder the tokenizer was read from.
fs::path folderOf(const std::shared_ptr<WhisperTokenizer>& tokenizer) {
    return *dynamic_cast<const WhisperTokenizerWrapper&>(*tokenizer).tokenizerFolder();
}

// The first load finds no local copy, downloads from the loopback hub into
// base/models/openai/whisper-base and reads the tokenizer from there.
TEST(TokenizerLoadingTest, DownloadsOnceIntoTheCacheWhereTheNextSearchFindsIt) {
    test::EngineHub hub;
    hub.addTokenizerRepo("openai/whisper-base");
    const fs::path base = hub.scratch() / "tokenizers";
    const auto tokenizer = loadTokenizer(ModelVariant::base, base);
    const fs::path cache = base / "models" / "openai" / "whisper-base";
    EXPECT_EQ(folderOf(tokenizer), cache);
    EXPECT_TRUE(fs::exists(cache / "tokenizer.json"));
    EXPECT_EQ(tokenizer->specialTokens().startOfTranscriptToken, 50258);
    EXPECT_THAT(tokenizer->decode(tokenizer->encode(" hello world")), ::testing::HasSubstr(" hello world"));

    // The repo now answers 500 and the request log is cleared. A second load that still succeeds
    // with no requests must have found the cache without asking the hub.
    hub.failRepo("openai/whisper-base", 500);
    hub.hub().clearLog();
    const auto again = loadTokenizer(ModelVariant::base, base);
    EXPECT_EQ(folderOf(again), cache);
    EXPECT_TRUE(hub.requestPaths().empty());
}

// Nothing is cached under the empty base, so the tokenizer comes from the extra folder that holds
// the two copied files, with no hub request.
TEST(TokenizerLoadingTest, ALocalFolderIsSearchedAfterTheCacheWithoutNetwork) {
    test::EngineHub hub;
    const fs::path modelFolder = hub.scratch() / "model";
    fs::create_directories(modelFolder);
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        fs::copy_file(fixtureFolder() / name, modelFolder / name);
    }
    const auto tokenizer = loadTokenizer(ModelVariant::largev3, hub.scratch() / "empty-base", {modelFolder});
    EXPECT_EQ(folderOf(tokenizer), modelFolder);
    EXPECT_TRUE(hub.requestPaths().empty());
}

// The local tokenizer.json is invalid, so loading falls back to the hub, which serves tiny.
TEST(TokenizerLoadingTest, AnUnreadableLocalTokenizerFallsBackToTheHubAndHubErrorsPassThrough) {
    test::EngineHub hub;
    const fs::path broken = hub.scratch() / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "tokenizer.json") << "{ not json";
    std::ofstream(broken / "tokenizer_config.json") << "{}";
    hub.addTokenizerRepo("openai/whisper-tiny");
    const auto tokenizer = loadTokenizer(ModelVariant::tiny, hub.scratch() / "base", {broken});
    EXPECT_EQ(folderOf(tokenizer), hub.scratch() / "base" / "models" / "openai" / "whisper-tiny");

    // For small the hub has no repo, and its error reaches the caller as HubClientError instead of
    // being swallowed.
    EXPECT_THROW(loadTokenizer(ModelVariant::small, hub.scratch() / "base", {broken}), hub::HubClientError);
}

}  // namespace
}  // namespace zaziziroda
