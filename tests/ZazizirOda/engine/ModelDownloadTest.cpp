// Recommendation and download of model variants against the loopback hub.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Hub/HubClientError.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "tests/ZazizirOda/core/LogCapture.h"
#include "tests/ZazizirOda/engine/EngineHub.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

class ModelDownloadTest : public ::testing::Test {
protected:
    fs::path download(const std::string& variant, const ZazizirOda::DownloadProgressCallback& progress = {}) {
        return ZazizirOda::download(variant, base_, false, test::kModelRepo, std::nullopt, hub_.endpoint(), progress);
    }
    fs::path repoFolder() const { return base_ / "models" / test::kModelRepo; }

    test::EngineHub hub_;
    fs::path base_ = hub_.scratch() / "models-base";
};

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

struct FolderCase {
    const char* name;
    std::vector<std::string> folders;  // placeholder variant folders in the repository
    std::string variant;
    std::string expected;  // the folder downloaded, or the start of the error message
    bool throws;
};

class FolderChoiceTest : public ModelDownloadTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderChoiceTest, ChoosesOneTopLevelFolderOrRefuses) {
    const FolderCase& c = GetParam();
    for (const auto& folder : c.folders) hub_.addPlaceholderVariant(folder);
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
    EXPECT_EQ(download(c.variant), repoFolder() / c.expected);
    for (const auto& folder : c.folders) {
        if (folder != c.expected) {
            EXPECT_FALSE(fs::exists(repoFolder() / folder)) << folder;
        }
    }
}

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
        FolderCase{"SeveralLeftAfterNarrowing", {"openai_a_whisper-base", "openai_b_whisper-base"}, "whisper-base",
                   "Multiple models found matching \"*openai*whisper-base/*\"" + kRepoText, true},
        FolderCase{"NothingMatches", {"openai_whisper-tiny"}, "openai_whisper-base",
                   "No models found matching \"*openai*openai_whisper-base/*\"" + kRepoText, true},
        FolderCase{"OnlyANestedMatch", {"x/openai_whisper-base"}, "openai_whisper-base",
                   "No models found matching \"*openai*openai_whisper-base/*\"" + kRepoText, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownloadTest, HubFailuresPassThroughUnchanged) {
    hub_.addPlaceholderVariant("openai_whisper-base");
    hub_.makePrivate(test::kModelRepo);
    testsupport::expectThrown<hub::HubClientError>(
        [&] { download("openai_whisper-base"); },
        [&](const hub::HubClientError& error) {
            EXPECT_EQ(error.kind(), hub::HubClientError::Case::authorizationRequired);
        },
        "no error for a private repository");
    EXPECT_THROW(ZazizirOda::download("openai_whisper-base", base_, false, "nobody/missing", std::nullopt,
                                      hub_.endpoint()),
                 hub::HubClientError);
    hub_.failRepo(test::kModelRepo, 503);
    testsupport::expectThrown<hub::HubClientError>(
        [&] { download("openai_whisper-base"); },
        [&](const hub::HubClientError& error) { EXPECT_THAT(error.what(), HasSubstr("503")); },
        "no error for 503");
    EXPECT_ANY_THROW(ZazizirOda::download("openai_whisper-base", base_, false, test::kModelRepo, std::nullopt,
                                          test::refusingEndpoint()));
}

TEST_F(ModelDownloadTest, ListingAsksTheHubAlsoWhenTheVariantIsCached) {
    hub_.addPlaceholderVariant("openai_whisper-base");
    download("openai_whisper-base");
    hub_.failRepo(test::kModelRepo, 500);
    EXPECT_THROW(download("openai_whisper-base"), hub::HubClientError);
}

TEST_F(ModelDownloadTest, ModelSupportFileIsMergedOrTheBuiltInTableAnswers) {
    const auto fetch = [&] {
        return ZazizirOda::fetchModelSupportConfig(test::kModelRepo, base_, std::nullopt, "config.json",
                                                   hub_.endpoint());
    };
    const std::string builtIn = Constants::fallbackModelSupportConfig().toJSONString();
    {
        test::LogCapture log(Logging::LogLevel::info);
        EXPECT_EQ(fetch().toJSONString(), builtIn);
        EXPECT_THAT(log.messages, Contains(HasSubstr("No config files found matching \"config.json\" in " +
                                                     std::string(test::kModelRepo) + ", using fallback")));
    }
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
    const ModelSupportConfig remote = fetch();
    EXPECT_EQ(remote.repoVersion(), "9.9");
    EXPECT_EQ(remote.modelSupport("TestBox1,1").defaultModel, "openai_whisper-toy");
    hub_.failRepo(test::kModelRepo, 500);
    EXPECT_EQ(fetch().toJSONString(), builtIn);
    EXPECT_EQ(ZazizirOda::fetchModelSupportConfig(test::kModelRepo, base_, std::nullopt, "config.json",
                                                  test::refusingEndpoint())
                  .toJSONString(),
              builtIn);
}

TEST_F(ModelDownloadTest, DefaultEndpointFollowsTheEnvironmentUntilAssigned) {
    hub::testing::ScopedEnvironment environment;
    environment.set("HF_ENDPOINT", "http://127.0.0.1:9");
    EXPECT_EQ(Constants::defaultRemoteEndpoint(), "http://127.0.0.1:9");
    environment.unset("HF_ENDPOINT");
    EXPECT_EQ(Constants::defaultRemoteEndpoint(), Constants::defaultRemoteEndpointPlaceholder);
}

}  // namespace
}  // namespace zaziziroda
