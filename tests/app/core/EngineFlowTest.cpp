// One dictation through the real engine: the model downloaded from the
// loopback hub, loaded through the model runtime and transcribing with a
// scripted decoder that answers " hello world", pasted by the core.

#include <gtest/gtest.h>

#include <algorithm>

#include "Fakes.h"
#include "ScriptedNetworks.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/engine/TokenizerLoading.h"
#include "app/core/ZazizirOdaEngine.h"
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

TEST(EngineFlow, ADictationThroughTheRealEnginePastesItsText) {
    zaziziroda::test::EngineHub hub;
    hub.addTokenizerRepo("openai/whisper-base");
    auto tokenizer = zaziziroda::loadTokenizer(zaziziroda::ModelVariant::base, hub.scratch() / "probe");
    auto text = tokenizer->encode(" hello world");
    text.erase(std::remove_if(text.begin(), text.end(), [](std::int64_t id) { return id >= kEndOfText; }), text.end());
    velmorand_test::ScriptedDecoderShape shape;
    shape.encoderWidth = 32;
    velmorand_test::ScriptedDecoderModel decoder(shape, answer(text));
    hub.addGeneratedVariant(kVariant, "toy");
    const fs::path variant = hub.hub().root() / "models" / zaziziroda::test::kModelRepo / kVariant;
    fs::remove_all(variant / "TextDecoder.mlmodelc");
    fs::remove_all(variant / "TextDecoderContextPrefill.mlmodelc");
    fs::copy(decoder.folder(), variant / "TextDecoder.mlmodelc", fs::copy_options::recursive);

    Harness h;
    ZazizirOdaEngineProvider engine(hub.endpoint());
    h.settings.values[kModelNameKey] = std::string(kVariant);
    h.modelStorage = hub.scratch() / "store";
    auto services = h.services();
    AppServices real{services.mainQueue, services.settings, services.hotKeys, services.modifierMonitor,
                     services.mouseMonitor, services.pasteboard, services.pasteKeys, services.windowSystem,
                     services.accessibility, services.outputVolume, services.notifier, services.soundPlayer,
                     services.microphonePermission, services.captureSource, services.taskBar, services.urlOpener,
                     engine, services.transcriptionQueue, services.modelQueue, services.outputQueue,
                     services.modelStorage, services.wallClock, services.indicatorPanel, services.desktopQueue};
    h.model = std::make_unique<AppModel>(real);
    h.settle();
    ASSERT_EQ(h.model->status(), "Ready");
    EXPECT_EQ(h.model->currentModelName(), kVariant);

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
    EXPECT_EQ(h.model->transcript(), "hello world");
    EXPECT_EQ(*h.focusedField->text, "hello world ");
    EXPECT_EQ(h.model->status(), "Ready");
}

}  // namespace
}  // namespace app::testing
