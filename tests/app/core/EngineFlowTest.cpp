// One dictation through the real engine: the model downloaded from the
// loopback hub, loaded through the model runtime and transcribing with a
// scripted decoder that answers " hello world", pasted by the core.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "Fakes.h"
#include "ScriptedNetworks.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/engine/TokenizerLoading.h"
#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"
#include "app/core/ZazizirOdaEngine.h"
#include "platform/base/Logger.h"
#include "tests/ZazizirOda/engine/EngineHub.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kEndOfText = 50257;
constexpr std::int64_t kEnglish = 50259;
constexpr const char* kVariant = "openai_whisper-toy";

// The dictation decodes without timestamps: after the prompt the decoder
// answers the text's tokens one by one, then the end of text.
velmorand_test::DecoderScript answer(std::vector<std::int64_t> text) {
    return [text](const velmorand_test::ScriptedCall& call, const platform::TensorView&) {
        const std::int64_t fed = call.fedToken;
        if (fed == 50258 && call.cacheLength == 0) return velmorand_test::ScriptedAnswer::choose(kEnglish);
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (fed == text[i]) return velmorand_test::ScriptedAnswer::choose(text[i + 1]);
        if (fed == text.back()) return velmorand_test::ScriptedAnswer::choose(kEndOfText);
        return velmorand_test::ScriptedAnswer::choose(text.front());
    };
}

// The loopback hub with the toy variant whose decoder answers " hello world".
class EngineFlow : public ::testing::Test {
protected:
    void SetUp() override {
        hub.addTokenizerRepo("openai/whisper-base");
        auto tokenizer = zaziziroda::loadTokenizer(zaziziroda::ModelVariant::base, hub.scratch() / "probe");
        auto text = tokenizer->encode(" hello world");
        text.erase(std::remove_if(text.begin(), text.end(), [](std::int64_t id) { return id >= kEndOfText; }),
                   text.end());
        velmorand_test::ScriptedDecoderShape shape;
        shape.encoderWidth = 32;
        decoder = std::make_unique<velmorand_test::ScriptedDecoderModel>(shape, answer(text));
        hub.addGeneratedVariant(kVariant, "toy");
        const fs::path variant = hub.hub().root() / "models" / zaziziroda::test::kModelRepo / kVariant;
        fs::remove_all(variant / "TextDecoder.mlmodelc");
        fs::remove_all(variant / "TextDecoderContextPrefill.mlmodelc");
        fs::copy(decoder->folder(), variant / "TextDecoder.mlmodelc", fs::copy_options::recursive);
    }
    // Starts the model over `h`'s doubles with the real engine reaching the
    // hub at `endpoint`, and lets the setup run.
    void start(Harness& h, const std::string& endpoint) {
        engines.push_back(std::make_unique<ZazizirOdaEngineProvider>(endpoint));
        h.settings.values[kModelNameKey] = std::string(kVariant);
        auto services = h.services();
        AppServices real{services.mainQueue, services.settings, services.hotKeys, services.modifierMonitor,
                         services.mouseMonitor, services.pasteboard, services.pasteKeys, services.windowSystem,
                         services.accessibility, services.outputVolume, services.notifier, services.soundPlayer,
                         services.microphonePermission, services.captureSource, services.taskBar, services.urlOpener,
                         *engines.back(), services.transcriptionQueue, services.modelQueue, services.outputQueue,
                         services.modelStorage, services.wallClock, services.indicatorPanel, services.desktopQueue,
                         services.microphoneQueue};
        h.model = std::make_unique<AppModel>(real);
        h.settle();
    }
    void dictate(Harness& h) {
        auto speech = zaziziroda::AudioProcessor::loadAudioAsFloatArray(
            (fs::path(VELMORAND_TEST_DATA_DIR) / "audio" / "speech-16k-mono.wav").string(),
            zaziziroda::AudioInputConfig::SumChannels{});
        h.model->toggleRecording();
        h.settle();
        h.capture.feed(std::vector<float>(160, 0.0f));  // the recorder drops the first buffer
        h.capture.feed(speech);
        h.model->toggleRecording();
        h.advance(150ms);
        h.advance(50ms);
        h.advance(150ms);
    }

    zaziziroda::test::EngineHub hub;
    std::unique_ptr<velmorand_test::ScriptedDecoderModel> decoder;
    std::vector<std::unique_ptr<ZazizirOdaEngineProvider>> engines;  // outlive the harnesses
};

TEST_F(EngineFlow, ADictationThroughTheRealEnginePastesItsText) {
    Harness h;
    h.modelStorage = hub.scratch() / "store";
    start(h, hub.endpoint());
    ASSERT_EQ(h.model->status(), "Ready");
    EXPECT_EQ(h.model->currentModelName(), kVariant);
    dictate(h);
    EXPECT_EQ(h.model->transcript(), "hello world");
    EXPECT_EQ(*h.focusedField->text, "hello world ");
    EXPECT_EQ(h.model->status(), "Ready");
}

// The engine is run once before "Ready" (the warm-up); what that pass
// decodes stays out of the transcript, the history and the target, and the
// first dictation decodes as it would have without it.
TEST_F(EngineFlow, TheModelRunsOnceBeforeReadyAndLeavesNoTextBehind) {
    Harness h;
    h.modelStorage = hub.scratch() / "store";
    start(h, hub.endpoint());
    ASSERT_EQ(h.model->status(), "Ready");
    EXPECT_FALSE(decoder->calls().empty()) << "the decoder has not run before Ready";
    EXPECT_EQ(h.model->transcript(), "");
    EXPECT_TRUE(h.model->transcriptionHistory().empty());
    EXPECT_EQ(*h.focusedField->text, "");
    decoder->clearCalls();
    dictate(h);
    EXPECT_EQ(h.model->transcript(), "hello world");
    EXPECT_EQ(*h.focusedField->text, "hello world ");
    EXPECT_EQ(h.model->transcriptionHistory().size(), 1u);
    // The dictation's first decoder call starts from an empty cache.
    const auto calls = decoder->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().cacheLength, 0);
}

std::string withoutNumbers(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

// After a first download the hub goes away (connection refused): the model
// comes from the store and dictates. A store the download did not finish,
// or whose files no longer match their records, serves nothing, and the
// start shows the hub's error, as with no store at all.
TEST_F(EngineFlow, WithTheHubGoneAStoreTheDownloadFinishedServesTheModel) {
    const fs::path first = hub.scratch() / "first";
    {
        Harness h;
        h.modelStorage = first;
        start(h, hub.endpoint());
        ASSERT_EQ(h.model->status(), "Ready");
    }
    const fs::path repo = fs::path("models") / zaziziroda::test::kModelRepo;
    const fs::path variant = repo / kVariant;
    const fs::path list = repo / ".cache" / "velmorand" / (std::string(kVariant) + ".files");
    ASSERT_TRUE(fs::is_regular_file(first / list));
    const fs::path someFile = variant / "AudioEncoder.mlmodelc" / "model.json";
    ASSERT_TRUE(fs::is_regular_file(first / someFile));
    const fs::path someRecord = repo / ".cache" / "huggingface" / "download" / kVariant / "AudioEncoder.mlmodelc" /
                                "model.json.metadata";
    ASSERT_TRUE(fs::is_regular_file(first / someRecord));

    const std::string gone = zaziziroda::test::refusingEndpoint();
    std::string noStoreStatus;
    {
        Harness h;
        h.modelStorage = hub.scratch() / "empty";
        start(h, gone);
        noStoreStatus = h.model->status();
    }
    ASSERT_EQ(noStoreStatus.rfind("Error: ", 0), 0u) << noStoreStatus;

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool served;
    };
    const Case cases[] = {
        {"as the download left it", [](const fs::path&) {}, true},
        {"cut short before it finished (no list, a file missing)",
         [&](const fs::path& store) {
             fs::remove(store / list);
             fs::remove(store / someFile);
         },
         false},
        {"a listed file gone", [&](const fs::path& store) { fs::remove(store / someFile); }, false},
        {"a file without its record", [&](const fs::path& store) { fs::remove(store / someRecord); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path store = hub.scratch() / ("copy-" + std::to_string(&c - cases));
        fs::copy(first, store, fs::copy_options::recursive);
        c.change(store);
        Harness h;
        h.modelStorage = store;
        start(h, gone);
        if (!c.served) {
            // The same error; its detail may say how many milliseconds the
            // refusal took.
            EXPECT_EQ(withoutNumbers(h.model->status()), withoutNumbers(noStoreStatus));
            EXPECT_FALSE(h.model->isEngineLoaded());
            continue;
        }
        ASSERT_EQ(h.model->status(), kReadyFromCache);
        EXPECT_EQ(h.model->currentModelName(), kVariant);
        dictate(h);
        EXPECT_EQ(*h.focusedField->text, "hello world ");
    }
}

// Only a hub that could not be reached at all sends the setup to the store.
TEST(ModelStore, AnUnreachableHubIsToldFromOtherFailures) {
    using hub::HubClientError;
    using hub::UrlError;
    auto listing = [](UrlError::Code code) {
        return std::make_exception_ptr(HubClientError::downloadError("listing", std::make_exception_ptr(UrlError(code))));
    };
    ZazizirOdaEngineProvider provider;
    for (auto code : {UrlError::Code::cannotFindHost, UrlError::Code::cannotConnectToHost, UrlError::Code::timedOut,
                      UrlError::Code::notConnectedToInternet}) {
        EXPECT_TRUE(provider.isHubUnreachable(listing(code)));
        EXPECT_TRUE(provider.isHubUnreachable(std::make_exception_ptr(UrlError(code))));
        EXPECT_TRUE(provider.isHubUnreachable(std::make_exception_ptr(HubClientError::networkError(UrlError(code)))));
    }
    EXPECT_FALSE(provider.isHubUnreachable(listing(UrlError::Code::networkConnectionLost)));
    EXPECT_FALSE(provider.isHubUnreachable(listing(UrlError::Code::badServerResponse)));
    EXPECT_FALSE(provider.isHubUnreachable(std::make_exception_ptr(HubClientError::httpStatusCode(503))));
    EXPECT_FALSE(provider.isHubUnreachable(std::make_exception_ptr(HubClientError::downloadError("disk full"))));
    EXPECT_FALSE(provider.isHubUnreachable(std::make_exception_ptr(std::runtime_error("other"))));
}

// At the default level the engine's log holds no word of what was said.
TEST_F(EngineFlow, TheTranscribedTextIsNotLoggedByDefault) {
    ::unsetenv(kDebugLogEnvironment);
    std::mutex mutex;
    std::vector<std::string> messages;
    platform::setLogCallback([&](const platform::LogRecord& record) {
        std::lock_guard lock(mutex);
        messages.emplace_back(record.message);
    });
    Harness h;
    h.modelStorage = hub.scratch() / "store";
    start(h, hub.endpoint());
    dictate(h);
    platform::setLogCallback(nullptr);
    ASSERT_EQ(h.model->transcript(), "hello world");
    std::lock_guard lock(mutex);
    EXPECT_FALSE(messages.empty()) << "the engine logs at info level";
    for (const auto& message : messages) EXPECT_EQ(message.find("hello"), std::string::npos) << message;
}

}  // namespace
}  // namespace app::testing
