#include <gtest/gtest.h>

#include <cstdlib>

#include "Fakes.h"
#include "platform/base/ErrorDescription.h"
#include "tests/app/core/TransportFailures.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

TEST(ModelSetup, StatusesInOrderAndTheNameStoredAfterTheLoad) {
    Harness h;
    auto& m = h.make();
    EXPECT_EQ(m.status(), "Starting…");
    h.settle();
    std::vector<std::string> expected = {"Checking model...", "Downloading: 45%", "Downloading: 100%",
                                         "Loading, might take a few minutes…", "Ready"};
    EXPECT_EQ(h.statuses, expected);
    EXPECT_TRUE(m.isEngineLoaded());
    EXPECT_EQ(m.currentModelName(), "openai_whisper-base");
    EXPECT_EQ(h.settings.values[kModelNameKey], SettingsValue{std::string("openai_whisper-base")});
    EXPECT_FALSE(m.modelUpdateAvailable());
    ASSERT_EQ(h.provider.loads.size(), 1u);
    const auto& request = h.provider.loads[0];
    EXPECT_EQ(request.modelFolder, h.modelStorage / "openai_whisper-base");
    EXPECT_EQ(request.modelRepo, "dorezirur/zaziziroda-coreml");
    EXPECT_TRUE(request.verbose);
    EXPECT_EQ(request.logLevel, "info");
    EXPECT_FALSE(request.download);
}

// A loaded model runs once before "Ready", at the start and after an
// update, so the first dictation does not pay for what the runtime builds on
// first use. The pass puts nothing into the history, and one that fails
// still ends Ready with a model that dictates.
TEST(ModelSetup, EveryLoadedModelIsWarmedUpBeforeReady) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the warm-up fails" : "the warm-up passes");
        Harness h;
        h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny");  // the update is offered
        std::vector<std::string> statusAtWarmUp;
        h.provider.onWarmUp = [&] { statusAtWarmUp.push_back(h.model->status()); };
        if (fails) h.provider.warmUpError = "out of memory";
        auto& m = h.ready();
        EXPECT_EQ(m.status(), "Ready");
        m.updateModel();
        h.settle();
        EXPECT_EQ(m.status(), "Ready");
        EXPECT_EQ(m.currentModelName(), "openai_whisper-base");
        EXPECT_EQ(statusAtWarmUp, (std::vector<std::string>{"Loading, might take a few minutes…", "Loading model..."}));
        ASSERT_EQ(h.provider.engines.size(), 2u);
        for (const auto& engine : h.provider.engines) {
            EXPECT_EQ(engine->warmUps, 1);
            EXPECT_TRUE(engine->received.empty());
        }
        EXPECT_TRUE(m.transcriptionHistory().empty());
        m.toggleRecording();
        h.settle();
        m.toggleRecording();
        h.advance(150ms);
        EXPECT_EQ(h.provider.engines.back()->received.size(), 1u);
    }
}

TEST(ModelSetup, AFailureIsShownAndLeavesDictationOff) {
    for (bool failDownload : {true, false}) {
        Harness h;
        (failDownload ? h.provider.downloadError : h.provider.loadError) = "The network went away";
        auto& m = h.ready();
        EXPECT_EQ(m.status(), "Error: The network went away.");
        EXPECT_FALSE(m.isEngineLoaded());
        EXPECT_FALSE(h.settings.values.count(kModelNameKey));
        m.toggleRecording();
        h.settle();
        EXPECT_FALSE(m.isRecording());
        EXPECT_TRUE(h.log.empty());
    }
}

// A hub that refuses the connection, at the start and at an update: the
// status says so in one short sentence after the words of each case, the
// technical text is its detail, and the next status has none.
TEST(ModelSetup, AFailureIsToldInShortWithTheTechnicalTextAsDetail) {
    const LoopbackPort closed(false);
    ASSERT_NE(closed.port(), 0);
    const std::exception_ptr refused = refusedFailure(closed);
    const std::string sentence =
        "Cannot reach the model hub at " + closed.address() + ". Check the network, then try again.";
    const std::string technical = platform::describeError(refused);
    ASSERT_EQ(technical.rfind("Download failed: Could not connect to the server.", 0), 0u) << technical;

    Harness setup;
    setup.provider.downloadFailure = refused;
    auto& first = setup.ready();
    EXPECT_EQ(first.status(), "Error: " + sentence);
    EXPECT_EQ(first.statusDetail(), technical);

    Harness h;
    h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny");  // the update is offered
    auto& m = h.ready();
    ASSERT_EQ(m.modelUpdateAvailable(), "openai_whisper-base");
    EXPECT_EQ(m.statusDetail(), "");
    h.provider.downloadFailure = refused;
    m.updateModel();
    h.settle();
    EXPECT_EQ(m.status(), "Update failed: " + sentence);
    EXPECT_EQ(m.statusDetail(), technical);
    h.provider.downloadFailure = nullptr;
    m.updateModel();
    h.settle();
    EXPECT_EQ(m.status(), "Ready");
    EXPECT_EQ(m.statusDetail(), "");
}

// When the hub cannot be reached the model store is asked for the same
// model; only what it serves and loads counts, else the hub's error shows.
TEST(ModelSetup, AnUnreachableHubFallsBackToTheCachedModel) {
    struct Case {
        const char* name;
        bool unreachable;
        std::optional<std::string> cacheError;
        std::optional<std::string> loadError;
        std::string status;
        std::size_t cacheLookups;
    };
    const Case cases[] = {
        {"served from the cache", true, std::nullopt, std::nullopt, kReadyFromCache, 1},
        {"the cache cannot serve it", true, "Metadata not available for weights.bin", std::nullopt,
         "Error: Could not connect to the server.", 1},
        {"the cached model does not load", true, std::nullopt, "weights truncated",
         "Error: Could not connect to the server.", 1},
        {"the hub answered with an error", false, std::nullopt, std::nullopt, "Error: Could not connect to the server.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.provider.downloadError = "Could not connect to the server.";
        h.provider.hubUnreachable = c.unreachable;
        h.provider.cacheError = c.cacheError;
        h.provider.loadError = c.loadError;
        auto& m = h.ready();
        EXPECT_EQ(m.status(), c.status);
        EXPECT_EQ(h.provider.cacheLookups.size(), c.cacheLookups);
        const bool ready = c.status == kReadyFromCache;
        EXPECT_EQ(m.isEngineLoaded(), ready);
        if (!ready) continue;
        EXPECT_EQ(h.provider.cacheLookups[0], "openai_whisper-base");
        EXPECT_EQ(h.provider.loads.at(0).modelFolder, h.modelStorage / "cache" / "openai_whisper-base");
        EXPECT_EQ(m.currentModelName(), "openai_whisper-base");
    }
}

// The note that the model came from the cache stays as long as that model
// is loaded: after every dictation, until an update loads one from the hub.
TEST(ModelSetup, TheOfflineNoteStaysUntilAModelComesFromTheHub) {
    Harness h;
    h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny");  // so an update is offered
    h.provider.downloadError = "Could not connect to the server.";
    h.provider.hubUnreachable = true;
    auto& m = h.ready();
    ASSERT_EQ(m.status(), kReadyFromCache);
    EXPECT_TRUE(m.isModelFromCache());
    const auto dictate = [&] {
        m.toggleRecording();
        h.settle();
        m.toggleRecording();
        h.advance(350ms);  // tail, activation poll, settling pause: pasted
        h.advance(1s);     // the clipboard restored
    };
    dictate();
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_EQ(m.status(), kReadyFromCache);
    dictate();
    EXPECT_EQ(m.status(), kReadyFromCache);

    h.provider.downloadError.reset();  // the hub is back
    ASSERT_EQ(m.modelUpdateAvailable(), "openai_whisper-base");
    m.updateModel();
    h.settle();
    ASSERT_EQ(m.currentModelName(), "openai_whisper-base");
    EXPECT_FALSE(m.isModelFromCache());
    EXPECT_EQ(m.status(), "Ready");
    dictate();
    EXPECT_EQ(m.status(), "Ready");
}

// Debug logging, which writes what was said, is the user's choice.
TEST(ModelSetup, TheEngineLogsAtInfoLevelUnlessDebugLoggingIsAskedFor) {
    for (const char* value : {static_cast<const char*>(nullptr), "0", "1"}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value) {
            ::setenv(kDebugLogEnvironment, value, 1);
        } else {
            ::unsetenv(kDebugLogEnvironment);
        }
        Harness h;
        h.ready();
        ASSERT_EQ(h.provider.loads.size(), 1u);
        EXPECT_EQ(h.provider.loads[0].logLevel, value && std::string(value) == "1" ? "debug" : "info");
        EXPECT_TRUE(h.provider.loads[0].verbose);
    }
    ::unsetenv(kDebugLogEnvironment);
}

TEST(ModelSetup, LateProgressDoesNotOverwriteLaterStatuses) {
    Harness h;
    h.provider.progressReports = {};
    h.ready();
    // A report the engine posted just before its download returned arrives now.
    h.provider.lastProgress(0.5);
    h.settle();
    EXPECT_EQ(h.model->status(), "Ready");
}

TEST(ModelUpdate, AStoredModelDifferentFromTheRecommendationIsOfferedAndCanBeTaken) {
    Harness h;
    h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny");
    bool offeredAfterReady = false;
    auto& m = h.make();
    m.addObserver([&](AppModelProperty p) {
        if (p == AppModelProperty::modelUpdateAvailable && m.isEngineLoaded()) offeredAfterReady = true;
    });
    h.settle();
    EXPECT_TRUE(offeredAfterReady);
    EXPECT_EQ(h.provider.availabilityQuestions, std::vector<std::string>{"openai_whisper-base"});
    EXPECT_EQ(h.provider.downloads, std::vector<std::string>{"openai_whisper-tiny"});
    EXPECT_EQ(m.currentModelName(), "openai_whisper-tiny");
    EXPECT_EQ(m.modelUpdateAvailable(), "openai_whisper-base");

    // A failing update keeps everything as it was and may be tried again.
    h.provider.loadError = "broken";
    h.statuses.clear();
    m.updateModel();
    EXPECT_TRUE(m.isUpdatingModel());
    m.updateModel();  // a second request while one runs does nothing
    h.settle();
    std::vector<std::string> failed = {"Updating model...", "Downloading: 45%", "Downloading: 100%", "Loading model...",
                                       "Update failed: Broken."};
    EXPECT_EQ(h.statuses, failed);
    EXPECT_EQ(h.provider.downloads.size(), 2u);
    EXPECT_EQ(m.modelUpdateAvailable(), "openai_whisper-base");
    EXPECT_EQ(h.settings.values[kModelNameKey], SettingsValue{std::string("openai_whisper-tiny")});

    h.provider.loadError.reset();
    auto oldEngine = h.provider.engines.back();
    m.updateModel();
    h.settle();
    EXPECT_EQ(m.status(), "Ready");
    EXPECT_EQ(m.currentModelName(), "openai_whisper-base");
    EXPECT_FALSE(m.modelUpdateAvailable());
    EXPECT_FALSE(m.isUpdatingModel());
    EXPECT_EQ(h.settings.values[kModelNameKey], SettingsValue{std::string("openai_whisper-base")});
    EXPECT_EQ(h.provider.loads.back().logLevel, "info");
    EXPECT_FALSE(h.provider.loads.back().verbose);

    // The next dictation uses the new engine.
    m.toggleRecording();
    h.settle();
    m.toggleRecording();
    h.advance(150ms);
    EXPECT_TRUE(oldEngine->received.empty());
    EXPECT_EQ(h.provider.engines.back()->received.size(), 1u);
}

TEST(ModelUpdate, OfferedOnlyWhenTheHubHasTheRecommendation) {
    // The hub serves only the stored model (as the bundled hub of the run
    // script does), or cannot be asked: no offer, and so no update that can
    // only fail.
    for (bool hubAnswers : {true, false}) {
        SCOPED_TRACE(hubAnswers ? "not on the hub" : "hub unreachable");
        Harness h;
        h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny.en");
        if (hubAnswers) h.provider.unavailable.insert("openai_whisper-base");
        else h.provider.availabilityError = "Could not connect to the server.";
        auto& m = h.ready();
        EXPECT_EQ(m.status(), "Ready");
        EXPECT_EQ(m.currentModelName(), "openai_whisper-tiny.en");
        EXPECT_EQ(h.provider.availabilityQuestions, std::vector<std::string>{"openai_whisper-base"});
        EXPECT_FALSE(m.modelUpdateAvailable());
    }
    // A stored model that fails to load still gets the offer as its way out.
    Harness h;
    h.settings.values[kModelNameKey] = std::string("openai_whisper-tiny.en");
    h.provider.loadError = "damaged";
    auto& m = h.ready();
    EXPECT_EQ(m.status(), "Error: Damaged.");
    EXPECT_EQ(m.modelUpdateAvailable(), "openai_whisper-base");
    // Nothing is asked when the stored model is the recommendation.
    Harness same;
    same.ready();
    EXPECT_TRUE(same.provider.availabilityQuestions.empty());
}

TEST(ModelUpdate, NotOfferedWhileRecordingOrWithoutAnOffer) {
    Harness h;
    auto& m = h.ready();
    m.updateModel();
    EXPECT_FALSE(m.isUpdatingModel()) << "no offer";

    Harness k;
    k.settings.values[kModelNameKey] = std::string("openai_whisper-tiny");
    auto& n = k.ready();
    n.toggleRecording();
    k.settle();
    n.updateModel();
    EXPECT_FALSE(n.isUpdatingModel()) << "recording";
}

}  // namespace
}  // namespace app::testing
