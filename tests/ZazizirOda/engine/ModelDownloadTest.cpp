// Recommendation and download of model variants against the loopback hub.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "Hub/HubClientError.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/SystemInfo.h"
#include "tests/ZazizirOda/core/LogCapture.h"
#include "tests/ZazizirOda/engine/EngineHub.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Fixture for the static download and recommendation calls, run against a fresh EngineHub in each
// test.
class ModelDownloadTest : public ::testing::Test {
protected:
    // Pins the model repository, the hub endpoint and base_ so that each test varies only the
    // variant name and the progress callback.
    fs::path download(const std::string& variant, const ZazizirOda::DownloadProgressCallback& progress = {}) {
        return ZazizirOda::download(variant, base_, false, test::kModelRepo, std::nullopt, hub_.endpoint(), progress);
    }
    // Downloads land at base_/models/<repo id>, so every expected path in these tests is built
    // from here.
    fs::path repoFolder() const { return base_ / "models" / test::kModelRepo; }

    // Members initialize in declaration order, and base_'s initializer calls hub_.scratch(), so
    // hub_ must stay declared first.
    test::EngineHub hub_;
    fs::path base_ = hub_.scratch() / "models-base";
};

// Both variants are published, but only the requested folder may appear locally, and the last
// progress fraction reported must be exactly 1.0.
TEST_F(ModelDownloadTest, DownloadsOnlyTheVariantFolderBelowTheBaseAndReportsProgressToTheEnd) {
    hub_.addPlaceholderVariant("openai_whisper-base");
    hub_.addPlaceholderVariant("openai_whisper-tiny");
    std::vector<double> fractions;
    const fs::path folder = download("openai_whisper-base", [&](const hub::Progress& progress) {
        fractions.push_back(progress.fractionCompleted());
    });
    EXPECT_EQ(folder, repoFolder() / "openai_whisper-base");
    EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc" / "model.json"));
    EXPECT_FALSE(fs::exists(repoFolder() / "openai_whisper-tiny"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

// One row of the folder-choice table: a case either expects a downloaded folder or an exact
// modelsUnavailable message.
struct FolderCase {
    const char* name;
    std::vector<std::string> folders;  // placeholder variant folders in the repository
    std::string variant;
    std::string expected;  // the folder downloaded, or the start of the error message
    bool throws;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FolderChoiceTest : public ModelDownloadTest, public ::testing::WithParamInterface<FolderCase> {};

// Each case publishes its placeholder folders and then downloads c.variant once.
TEST_P(FolderChoiceTest, ChoosesOneTopLevelFolderOrRefuses) {
    const FolderCase& c = GetParam();
    for (const auto& folder : c.folders) hub_.addPlaceholderVariant(folder);
    // A refusal must carry modelsUnavailable and exactly the expected message, including the
    // repository suffix.
    if (c.throws) {
        testsupport::expectThrown<WhisperError>(
            [&] { download(c.variant); },
            [&](const WhisperError& error) {
                EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
                EXPECT_EQ(error.message(), c.expected);
            },
            "no error");
        return;
    }
    const fs::path folder = download(c.variant);
    EXPECT_EQ(folder, repoFolder() / c.expected);
    // Each of the three placeholder model folders must have arrived with its model.json.
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".mlmodelc") / "model.json")) << name;
    }
    // Any other candidate folder must not have been downloaded alongside the chosen one.
    for (const auto& folder : c.folders) {
        if (folder != c.expected) {
            EXPECT_FALSE(fs::exists(repoFolder() / folder)) << folder;
        }
    }
}

// The repository suffix that every refusal message ends with, naming kModelRepo.
const std::string kRepoText = " in Repo(id: \"dorezirur/zaziziroda-coreml\", type: models)";

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderChoiceTest,
    ::testing::Values(
        FolderCase{"ExactNameWinsOverAnotherPublishersFolder",
                   {"distil-openai_whisper-base", "openai_whisper-base"}, "openai_whisper-base",
                   "openai_whisper-base", false},
        FolderCase{"NestedPathIsNoCandidate", {"x/openai_whisper-base", "openai_whisper-base"},
                   "openai_whisper-base", "openai_whisper-base", false},
        FolderCase{"OpenaiNarrowingPicksOne", {"other_whisper-base", "openai_whisper-base"}, "whisper-base",
                   "openai_whisper-base", false},
        // A folder name is the listing's, not a pattern: its "[1]" is no
        // character class, its "*" matches no other folder.
        FolderCase{"BracketsInTheFolderName", {"openai[1]_whisper-base", "openai_whisper-tiny"}, "whisper-base",
                   "openai[1]_whisper-base", false},
        FolderCase{"StarInTheFolderName", {"a*b", "axb", "a-b"}, "a*b", "a*b", false},
        FolderCase{"SeveralLeftAfterNarrowing", {"openai_a_whisper-base", "openai_b_whisper-base"}, "whisper-base",
                   "Multiple models found matching \"*openai*whisper-base/*\"" + kRepoText, true},
        FolderCase{"NothingMatches", {"openai_whisper-tiny"}, "openai_whisper-base",
                   "No models found matching \"*openai*openai_whisper-base/*\"" + kRepoText, true},
        FolderCase{"OnlyANestedMatch", {"x/openai_whisper-base"}, "openai_whisper-base",
                   "No models found matching \"*openai*openai_whisper-base/*\"" + kRepoText, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Hub client errors must reach the caller as HubClientError and not be wrapped in WhisperError.
TEST_F(ModelDownloadTest, HubFailuresPassThroughUnchanged) {
    hub_.addPlaceholderVariant("openai_whisper-base");
    hub_.makePrivate(test::kModelRepo);
    testsupport::expectThrown<hub::HubClientError>(
        [&] { download("openai_whisper-base"); },
        [&](const hub::HubClientError& error) {
            // A private repository, requested without a token, must report authorizationRequired.
            EXPECT_EQ(error.kind(), hub::HubClientError::Case::authorizationRequired);
        },
        "no error for a private repository");
    // A repository the hub has never registered must also surface as HubClientError.
    EXPECT_THROW(ZazizirOda::download("openai_whisper-base", base_, false, "nobody/missing", std::nullopt,
                                      hub_.endpoint()),
                 hub::HubClientError);
    // From here on every request for the model repository answers 503, and the status must appear
    // in the message.
    hub_.failRepo(test::kModelRepo, 503);
    testsupport::expectThrown<hub::HubClientError>(
        [&] { download("openai_whisper-base"); },
        [&](const hub::HubClientError& error) { EXPECT_THAT(error.what(), HasSubstr("503")); },
        "no error for 503");
    // With no listener on the endpoint, any exception is accepted; only the failure itself is
    // checked.
    EXPECT_ANY_THROW(ZazizirOda::download("openai_whisper-base", base_, false, test::kModelRepo, std::nullopt,
                                          test::refusingEndpoint()));
}

// The second download would be served entirely from the cache, yet it must still fail once the hub
// answers 500, because the listing is requested each time.
TEST_F(ModelDownloadTest, ListingAsksTheHubAlsoWhenTheVariantIsCached) {
    hub_.addPlaceholderVariant("openai_whisper-base");
    download("openai_whisper-base");
    hub_.failRepo(test::kModelRepo, 500);
    EXPECT_THROW(download("openai_whisper-base"), hub::HubClientError);
}

// Four outcomes are covered. With no file, the built-in table is used and an info line is logged.
// With unparseable content, the built-in table is used and an error is logged. A valid file is
// read. When the hub fails or cannot be reached, the built-in table is used again.
TEST_F(ModelDownloadTest, ModelSupportFileIsMergedOrTheBuiltInTableAnswers) {
    const auto fetch = [&] {
        return ZazizirOda::fetchModelSupportConfig(test::kModelRepo, base_, std::nullopt, "config.json",
                                                   hub_.endpoint());
    };
    // Results are compared as JSON strings, so the fallback must equal the built-in table exactly.
    const std::string builtIn = Constants::fallbackModelSupportConfig().toJSONString();
    {
        test::LogCapture log(Logging::LogLevel::info);
        EXPECT_EQ(fetch().toJSONString(), builtIn);
        EXPECT_THAT(log.messages, Contains(HasSubstr("No config files found matching \"config.json\" in " +
                                                     std::string(test::kModelRepo) + ", using fallback")));
    }
    // The file exists but does not parse, which moves the log from info to error.
    hub_.addModelFile("config.json", "not json");
    {
        test::LogCapture log(Logging::LogLevel::error);
        EXPECT_EQ(fetch().toJSONString(), builtIn);
        EXPECT_THAT(log.messages, Contains(HasSubstr("Fetch model support config failed with error: ")));
    }
    hub_.addModelFile("config.json", R"({"name": "zaziziroda-coreml", "version": "9.9", "device_support": [
        {"identifiers": ["TestBox"], "models": {"default": "openai_whisper-toy", "supported": ["openai_whisper-toy"]}}]})");
    // A fresh cache: the hub serves the new file under the same commit.
    base_ = hub_.scratch() / "second-base";
    // The downloaded file replaces the built-in answer for its version and device entry.
    const ModelSupportConfig remote = fetch();
    EXPECT_EQ(remote.repoVersion(), "9.9");
    // The entry with identifier "TestBox" answers for the device "TestBox1,1".
    EXPECT_EQ(remote.modelSupport("TestBox1,1").defaultModel, "openai_whisper-toy");
    // Once the file has been read, a hub failure still falls back instead of reusing it.
    hub_.failRepo(test::kModelRepo, 500);
    EXPECT_EQ(fetch().toJSONString(), builtIn);
    EXPECT_EQ(ZazizirOda::fetchModelSupportConfig(test::kModelRepo, base_, std::nullopt, "config.json",
                                                  test::refusingEndpoint())
                  .toJSONString(),
              builtIn);
}

// A model-support file with one row per (identifiers, default, supported).
struct SupportRow {
    // Hardware identifiers that this row answers for.
    std::vector<std::string> identifiers;
    std::string defaultModel;
    std::vector<std::string> supported;
};

// Builds the JSON that fetchModelSupportConfig reads. The version is always "1.0", and rows are
// kept in the given order.
std::string supportFile(const std::string& name, const std::vector<SupportRow>& rows) {
    nlohmann::json file = {{"name", name}, {"version", "1.0"}, {"device_support", nlohmann::json::array()}};
    for (const SupportRow& row : rows) {
        file["device_support"].push_back(
            {{"identifiers", row.identifiers},
             {"models", {{"default", row.defaultModel}, {"supported", row.supported}}}});
    }
    return file.dump();
}

// One recommendation scenario, covering a device, the repository files, and the expected built-in
// and remote answers.
struct RecommendationCase {
    const char* name;
    const char* device;  // the machine's hardware model
    std::string builtInDefault;  // what the built-in table recommends, without the hub
    std::vector<std::pair<std::string, std::string>> files;  // model-support files in the repository
    // For example, "*config.json" matches "[1]config.json" and "a/config.json" but not
    // "config.json.old".
    std::string configName;                                   // the glob they are searched by
    std::string remoteDefault;
    std::set<std::string> added;    // supported remotely, not by the built-in entry
    std::set<std::string> removed;  // supported by the built-in entry, not remotely
    // Variants the remote answer must list as disabled.
    std::set<std::string> disabled;
    // Glob patterns passed to fetchAvailableModels.
    std::vector<std::string> matching;
    // The names fetchAvailableModels must return, in this order.
    std::vector<std::string> available;
    std::string infoLine;  // a line logged at info level, or none
};

void PrintTo(const RecommendationCase& c, std::ostream* out) { *out << c.name; }

// Each case overrides the hardware model, so TearDown clears the override to keep later tests on
// the real machine.
class RecommendationTest : public ModelDownloadTest, public ::testing::WithParamInterface<RecommendationCase> {
protected:
    void TearDown() override { platform::setHardwareModelOverride(std::nullopt); }
};

std::set<std::string> asSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// The built-in answer is checked without the hub, and the remote answer is checked against it. The
// expected supported set is the built-in set with removed erased and added inserted. For example,
// in TheRepositoryTableAddsVariants, Mac14,2 keeps its built-in list and gains
// openai_whisper-medium and openai_whisper-medium.en.
TEST_P(RecommendationTest, DeviceEntryOfTheBuiltInOrTheRepositoryTable) {
    const RecommendationCase& c = GetParam();
    platform::setHardwareModelOverride(c.device);
    for (const auto& [path, content] : c.files) hub_.addModelFile(path, content);

    const ModelSupport builtIn = ZazizirOda::recommendedModels();
    EXPECT_EQ(builtIn.defaultModel, c.builtInDefault);

    // Info-level capture includes the "using fallback" and "Multiple config files" lines that
    // infoLine names.
    test::LogCapture log(Logging::LogLevel::info);
    const ModelSupport remote =
        ZazizirOda::recommendedRemoteModels(test::kModelRepo, base_, std::nullopt, c.configName, hub_.endpoint());
    EXPECT_EQ(remote.defaultModel, c.remoteDefault);
    std::set<std::string> supported = asSet(builtIn.supported);
    for (const auto& name : c.removed) supported.erase(name);
    supported.insert(c.added.begin(), c.added.end());
    EXPECT_EQ(asSet(remote.supported), supported);
    EXPECT_EQ(asSet(remote.disabled), c.disabled);
    if (!c.infoLine.empty()) {
        EXPECT_THAT(log.messages, Contains(HasSubstr(c.infoLine)));
    }

    // The same repository and file glob feed the availability query, filtered here by c.matching.
    EXPECT_EQ(ZazizirOda::fetchAvailableModels(test::kModelRepo, c.matching, base_, std::nullopt, c.configName,
                                               hub_.endpoint()),
              c.available);
}

// The built-in default that Mac14,2 expects.
const std::string kLargeV3 = "openai_whisper-large-v3-v20240930";
// The repository's own table merges with the built-in one when its name is
// contained in the built-in table's name; another name stands alone.
const std::string kMergingName = "zaziziroda-coreml";

// In TheRepositoryTableRemovesVariants, the file's name "other-models" does not merge with the
// built-in table. iPhone15,2 therefore gets only its own row: default tiny, supported tiny and
// base. openai_whisper-small, which appears only in the Mac14 row, is expected as disabled, and
// "*" makes only tiny and base available. In AnUnknownDeviceGetsTheTableDefault, no row matches
// the device, so openai_whisper-base is used both with and without the hub.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecommendationTest,
    ::testing::Values(
        RecommendationCase{"WithoutAFileTheBuiltInTableAnswers",
                           "Mac14,2",
                           kLargeV3,
                           {},
                           "config.json",
                           kLargeV3,
                           {},
                           {},
                           {},
                           {"*tiny*", "*small.en"},
                           {"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-small.en"},
                           "No config files found matching \"config.json\" in " + std::string(test::kModelRepo) +
                               ", using fallback"},
        RecommendationCase{"AnUnknownDeviceGetsTheTableDefault",
                           "ProLiant DL380 Gen10",
                           "openai_whisper-base",
                           {},
                           "config.json",
                           "openai_whisper-base",
                           {},
                           {},
                           {},
                           {"*distil*"},
                           {"distil-whisper_distil-large-v3", "distil-whisper_distil-large-v3_594MB",
                            "distil-whisper_distil-large-v3_turbo", "distil-whisper_distil-large-v3_turbo_600MB"},
                           ""},
        RecommendationCase{"TheRepositoryTableAddsVariants",
                           "Mac14,2",
                           kLargeV3,
                           {{"config.json",
                             supportFile(kMergingName, {{{"Mac14"}, "openai_whisper-medium",
                                                         {"openai_whisper-medium", "openai_whisper-medium.en"}}})}},
                           "config.json",
                           "openai_whisper-medium",
                           {"openai_whisper-medium", "openai_whisper-medium.en"},
                           {},
                           {},
                           {"*medium*", "*base.en"},
                           {"openai_whisper-base.en", "openai_whisper-medium", "openai_whisper-medium.en"},
                           ""},
        RecommendationCase{"TheRepositoryTableRemovesVariants",
                           "iPhone15,2",
                           "openai_whisper-base",
                           {{"config.json",
                             supportFile("other-models",
                                         {{{"iPhone15"}, "openai_whisper-tiny",
                                           {"openai_whisper-tiny", "openai_whisper-base"}},
                                          {{"Mac14"}, "openai_whisper-small",
                                           {"openai_whisper-small", "openai_whisper-tiny", "openai_whisper-base"}}})}},
                           "config.json",
                           "openai_whisper-tiny",
                           {},
                           {"openai_whisper-base.en", "openai_whisper-tiny.en", "openai_whisper-small",
                            "openai_whisper-small.en", "openai_whisper-large-v2_949MB",
                            "openai_whisper-large-v2_turbo_955MB", "openai_whisper-large-v3_947MB",
                            "openai_whisper-large-v3_turbo_954MB", "distil-whisper_distil-large-v3_594MB",
                            "distil-whisper_distil-large-v3_turbo_600MB", "openai_whisper-large-v3-v20240930_626MB",
                            "openai_whisper-large-v3-v20240930_turbo_632MB"},
                           {"openai_whisper-small"},
                           {"*"},
                           {"openai_whisper-tiny", "openai_whisper-base"},
                           ""},
        // The listing is in name order; its first match answers. A name with
        // pattern characters is fetched as the name it is.
        RecommendationCase{"OfSeveralSupportFilesTheFirstAnswers",
                           "Mac14,2",
                           kLargeV3,
                           {{"[1]config.json",
                             supportFile(kMergingName, {{{"Mac14"}, "openai_whisper-medium", {"openai_whisper-medium"}}})},
                            {"a/config.json",
                             supportFile(kMergingName, {{{"Mac14"}, "openai_whisper-tiny", {"openai_whisper-large"}}})},
                            {"config.json.old", "not json"}},
                           "*config.json",
                           "openai_whisper-medium",
                           {"openai_whisper-medium"},
                           {},
                           {},
                           {"*medium*", "*large"},
                           {"openai_whisper-medium"},
                           "Multiple config files found (2): [\"[1]config.json\", \"a/config.json\"]. Using first "
                           "matching file: [1]config.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// While HF_ENDPOINT is set, defaultRemoteEndpoint returns its value. Once it is unset,
// defaultRemoteEndpoint returns defaultRemoteEndpointPlaceholder.
TEST_F(ModelDownloadTest, DefaultEndpointFollowsTheEnvironmentUntilAssigned) {
    hub::testing::ScopedEnvironment environment;
    environment.set("HF_ENDPOINT", "http://127.0.0.1:9");
    EXPECT_EQ(Constants::defaultRemoteEndpoint(), "http://127.0.0.1:9");
    environment.unset("HF_ENDPOINT");
    EXPECT_EQ(Constants::defaultRemoteEndpoint(), Constants::defaultRemoteEndpointPlaceholder);
}

}  // namespace
}  // namespace zaziziroda
