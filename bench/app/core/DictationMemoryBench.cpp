// Memory over many dictations through the dictation core with the real
// engine: the trained speech model (or the model folder given as the first
// argument) loaded by the engine facade, a spoken sentence fed through the
// recorder, transcription, history and paste, all on real threads as in the
// application. Prints the resident size and the heap in use every 20
// dictations, so growth that levels off (allocator caches, the history
// itself) can be told from a leak (heap in use growing per dictation).
//
//   dictation_memory_bench [model-folder] [dictations]

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "app/core/ZazizirOdaEngine.h"
#include "platform/base/Logger.h"
#include "tests/app/core/Fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long residentKilobytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double heapInUseMegabytes() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The engine facade over a folder already on disk: no hub.
class LocalModel final : public app::SpeechEngineProvider {
public:
    explicit LocalModel(fs::path folder) : folder_(std::move(folder)) {}
    std::string recommendedModel() override { return folder_.filename().string(); }
    fs::path download(const std::string&, const fs::path&, const std::string&, std::function<void(double)>) override {
        return folder_;
    }
    bool isModelAvailable(const std::string&, const std::string&) override { return true; }
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest& request) override {
        return engine_.load(request);
    }

private:
    fs::path folder_;
    app::ZazizirOdaEngineProvider engine_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef VELMORAND_SPEECH_MODEL_DIR
    fs::path model = VELMORAND_SPEECH_MODEL_DIR;
#else
    fs::path model;
#endif
    if (argc > 1) model = argv[1];
    const int dictations = argc > 2 ? std::stoi(argv[2]) : 200;
    if (model.empty() || !fs::exists(model / "tokenizer.json")) {
        std::fprintf(stderr, "usage: %s MODEL-FOLDER [DICTATIONS] (a folder with its tokenizer)\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it comes
    platform::setLogCallback([](const platform::LogRecord&) {});
    const auto speech = zaziziroda::AudioProcessor::loadAudioAsFloatArray(
        (fs::path(VELMORAND_TEST_DATA_DIR) / "audio" / "speech-16k-mono.wav").string(),
        zaziziroda::AudioInputConfig::SumChannels{});

    app::testing::Harness h;
    LocalModel provider(model);
    auto services = h.services();
    app::AppServices real{services.mainQueue, services.settings, services.hotKeys, services.modifierMonitor,
                          services.mouseMonitor, services.pasteboard, services.pasteKeys, services.windowSystem,
                          services.accessibility, services.outputVolume, services.notifier, services.soundPlayer,
                          services.microphonePermission, services.captureSource, services.taskBar, services.urlOpener,
                          provider, nullptr, nullptr, nullptr, services.modelStorage, services.wallClock,
                          services.indicatorPanel};
    h.model = std::make_unique<app::AppModel>(real);
    auto waitFor = [&](auto condition) {
        for (int i = 0; i < 30000 && !condition(); ++i) h.queue.waitAndRun(10ms);
        return condition();
    };
    if (!waitFor([&] { return h.model->isEngineLoaded(); })) {
        std::fprintf(stderr, "the model did not load: %s\n", h.model->status().c_str());
        return 1;
    }
    std::printf("model %s, %d dictations of %.1f s of speech\n", model.string().c_str(), dictations,
                double(speech.size()) / 16000.0);
    std::printf("%10s %12s %14s %10s\n", "dictations", "VmRSS (kB)", "heap in use MB", "history");
    std::printf("%10d %12ld %14.1f %10zu\n", 0, residentKilobytes(), heapInUseMegabytes(),
                h.model->transcriptionHistory().size());
    int unpasted = 0;
    for (int n = 1; n <= dictations; ++n) {
        const std::size_t recorded = h.model->transcriptionHistory().size();
        h.model->toggleRecording();
        // The microphone is asked on the desktop queue: the recorder starts
        // once that answer is back, and takes no samples before.
        if (!waitFor([&] { return h.capture.running(); })) return 1;
        h.capture.feed(std::vector<float>(160, 0.0f));  // the recorder drops the first buffer
        h.capture.feed(speech);
        h.model->toggleRecording();
        h.queue.advance(150ms);
        if (!waitFor([&] { return !h.model->isTranscribing(); })) return 1;
        // The paste's clipboard snapshot runs on the desktop queue as well:
        // the clock moves on until this dictation's text is in the history,
        // so pastes never pile up behind the dictations.
        for (int i = 0; i < 400 && h.model->transcriptionHistory().size() == recorded; ++i) {
            h.queue.waitAndRun(1ms);
            h.queue.advance(50ms);
        }
        if (h.model->transcriptionHistory().size() == recorded) ++unpasted;
        h.queue.advance(1s);  // paste check and clipboard restore
        if (n % 20 == 0)
            std::printf("%10d %12ld %14.1f %10zu\n", n, residentKilobytes(), heapInUseMegabytes(),
                        h.model->transcriptionHistory().size());
    }
    if (unpasted > 0) std::printf("%d dictations left no text in the history\n", unpasted);
    std::fflush(stdout);
    h.model.reset();
    return 0;
}
