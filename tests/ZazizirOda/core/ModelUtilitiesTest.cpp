// Variant detection, model file lookup, tokenizer names and variant folder naming.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "tests/ZazizirOda/core/LogCapture.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;

TEST(ModelUtilitiesTest, DetectVariantFromVocabularyAndWidth) {
    struct Case {
        std::int64_t logits, width;
        ModelVariant expected;
    };
    const Case cases[] = {
        {51865, 1280, ModelVariant::largev2}, {51866, 384, ModelVariant::largev3}, {51864, 640, ModelVariant::baseEn},
        {51864, 384, ModelVariant::tinyEn},   {51865, 384, ModelVariant::tiny},    {51865, 32, ModelVariant::base},
        {51865, 1024, ModelVariant::medium},  {51864, 768, ModelVariant::smallEn},
    };
    // 51864 gives an English-only variant and 51865 a multilingual one, each chosen by width.
    // 51866 gives largev3 even with width 384.
    for (const Case& c : cases) EXPECT_EQ(ModelUtilities::detectVariant(c.logits, c.width), c.expected) << c.logits;

    // Only error messages are captured here. An unknown vocabulary size logs one error and falls
    // back to base.
    test::LogCapture log(Logging::LogLevel::error);
    EXPECT_EQ(ModelUtilities::detectVariant(50000, 512), ModelVariant::base);
    EXPECT_THAT(log.messages, ::testing::ElementsAre("Unrecognized vocabulary size: 50000, defaulting to base variant"));
}

TEST(ModelUtilitiesTest, DetectModelURLPrefersTheCompiledForm) {
    std::random_device random;
    // A random suffix keeps separate runs from sharing the folder.
    const fs::path folder = fs::temp_directory_path() / ("velmorand-model-url-" + std::to_string(random()));
    const fs::path package = folder / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel";
    const fs::path compiled = folder / "AudioEncoder.mlmodelc";
    // With nothing on disk, the compiled path is still the answer.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), compiled);
    fs::create_directories(package.parent_path());
    std::ofstream(package) << "x";
    // When only the package exists, the path to its inner model.mlmodel is returned. Once the
    // compiled folder exists, it wins again.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), package);
    EXPECT_EQ(detectModelURL(folder, "AudioEncoder"), package);  // the free form
    fs::create_directories(compiled);
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), compiled);
    fs::remove_all(folder);
}

TEST(ModelUtilitiesTest, TokenizerRepositoryOfEachVariant) {
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::tiny), "openai/whisper-tiny");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::baseEn), "openai/whisper-base.en");
    EXPECT_EQ(ModelUtilities::tokenizerNameForVariant(ModelVariant::largev3), "openai/whisper-large-v3");
}

TEST(ModelUtilitiesTest, FormatModelFilesKeepsVariantFoldersOrderedBySize) {
    // Entries are reduced to their first folder and deduplicated, and those without a variant name
    // are dropped. The result is ordered by model size (base, small.en, large-v3), not by input
    // order.
    EXPECT_EQ(ModelUtilities::formatModelFiles({"openai_whisper-small.en/a", "openai_whisper-large-v3/b",
                                                "openai_whisper-small.en/c", "openai_whisper-base/d", "README.md",
                                                "notes/x"}),
              (std::vector<std::string>{"openai_whisper-base", "openai_whisper-small.en", "openai_whisper-large-v3"}));
    EXPECT_TRUE(ModelUtilities::formatModelFiles({}).empty());
}

TEST(ModelUtilitiesTest, ModelSupportWithoutATableUsesTheBuiltInOne) {
    EXPECT_EQ(ModelUtilities::modelSupport("no-such-device"),
              Constants::fallbackModelSupportConfig().modelSupport("no-such-device"));
    // The free form, with and without a table of its own.
    EXPECT_EQ(modelSupport("no-such-device"), ModelUtilities::modelSupport("no-such-device"));
    // "Lab 9" matches through the "Lab" identifier prefix, so the table's own entry answers.
    const ModelSupportConfig own("own", "1", {DeviceSupport("lab", {"Lab"}, ModelSupport("m", {"m"}))}, false);
    EXPECT_EQ(modelSupport("Lab 9", own).defaultModel, "m");
}

// The older pair form answers the same lookup's default name and disabled
// list, from the built-in table, a given table, and for an unknown device.
TEST(ModelUtilitiesTest, ThePairFormAnswersTheDefaultAndTheDisabledListOfTheSameEntry) {
    // The table disables for each device the models only other devices run.
    const ModelSupportConfig own("own", "1",
                                 {DeviceSupport("lab", {"Lab"}, ModelSupport("m", {"m"})),
                                  DeviceSupport("rack", {"Rack"}, ModelSupport("big", {"m", "big", "huge"}))},
                                 false);
    struct Case {
        const char* device;
        // An empty table here means the built-in one is used.
        std::optional<ModelSupportConfig> table;
    };
    const Case cases[] = {
        {"iPhone16,2", std::nullopt},   // a device of the built-in table
        {"no-such-device", std::nullopt},  // unknown: the built-in table's default entry
        {"Lab 9", own},                 // a given table's entry
        {"no-such-device", own},        // unknown to a given table: its default entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ModelSupport full = modelSupport(c.device, c.table);
        // The pair must carry the default name and disabled list of the same entry as the full
        // lookup.
        const auto [defaultModel, disabled] = modelSupportPair(c.device, c.table);
        EXPECT_EQ(defaultModel, full.defaultModel);
        EXPECT_EQ(disabled, full.disabled);
    }
    // The table's known models are m, big and huge; Lab supports only m, so its disabled list is
    // big and huge.
    EXPECT_EQ(modelSupportPair("Lab 9", own), std::make_pair(std::string("m"), std::vector<std::string>{"big", "huge"}));
    EXPECT_FALSE(modelSupportPair("iPhone16,2").first.empty());
}

}  // namespace
}  // namespace zaziziroda
