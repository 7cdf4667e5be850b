#pragma once

// The dictation core over the real engine, for the benchmarks: a model
// folder already on disk loaded by the engine facade (no hub), the core's
// test doubles for the desktop, and real queues for the engine, so the
// model is set up and transcribes on threads of its own as in the
// application.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ZazizirOdaEngine.h"
#include "tests/app/core/Fakes.h"

namespace velmorand_bench {

class LocalModel final : public app::SpeechEngineProvider {
public:
    // `wrap`, when given, stands between the core and every engine loaded.
    using Wrap = std::function<std::shared_ptr<app::SpeechEngine>(std::shared_ptr<app::SpeechEngine>)>;
    explicit LocalModel(std::filesystem::path folder, Wrap wrap = {})
        : folder_(std::move(folder)), wrap_(std::move(wrap)) {}
    std::string recommendedModel() override { return folder_.filename().string(); }
    std::filesystem::path download(const std::string&, const std::filesystem::path&, const std::string&,
                                   std::function<void(double)>) override {
        return folder_;
    }
    bool isModelAvailable(const std::string&, const std::string&) override { return true; }
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest& request) override {
        auto engine = engine_.load(request);
        return wrap_ ? wrap_(std::move(engine)) : engine;
    }

private:
    std::filesystem::path folder_;
    Wrap wrap_;
    app::ZazizirOdaEngineProvider engine_;
};

// Starts the core over `h`'s doubles and `provider`, with real queues.
inline void startCore(app::testing::Harness& h, app::SpeechEngineProvider& provider) {
    auto services = h.services();
    app::AppServices real{services.mainQueue, services.settings, services.hotKeys, services.modifierMonitor,
                          services.mouseMonitor, services.pasteboard, services.pasteKeys, services.windowSystem,
                          services.accessibility, services.outputVolume, services.notifier, services.soundPlayer,
                          services.microphonePermission, services.captureSource, services.taskBar, services.urlOpener,
                          provider, nullptr, nullptr, nullptr, services.modelStorage, services.wallClock,
                          services.indicatorPanel};
    h.model = std::make_unique<app::AppModel>(real);
}

// Runs `h`'s main queue until the condition holds, for at most five minutes.
template <typename Condition>
bool waitFor(app::testing::Harness& h, Condition condition) {
    for (int i = 0; i < 30000 && !condition(); ++i) h.queue.waitAndRun(std::chrono::milliseconds(10));
    return condition();
}

// One dictation of `speech` through the recorder, transcription, history and
// paste. False when the core got stuck; `pasted` says whether its text
// reached the history.
inline bool dictate(app::testing::Harness& h, const std::vector<float>& speech, bool& pasted) {
    using namespace std::chrono_literals;
    const std::size_t recorded = h.model->transcriptionHistory().size();
    h.model->toggleRecording();
    // The microphone is asked on the desktop queue: the recorder starts
    // once that answer is back, and takes no samples before.
    if (!waitFor(h, [&] { return h.capture.running(); })) return false;
    h.capture.feed(std::vector<float>(160, 0.0f));  // the recorder drops the first buffer
    h.capture.feed(speech);
    h.model->toggleRecording();
    h.queue.advance(150ms);
    if (!waitFor(h, [&] { return !h.model->isTranscribing(); })) return false;
    // The paste's clipboard snapshot runs on the desktop queue as well:
    // the clock moves on until this dictation's text is in the history,
    // so pastes never pile up behind the dictations.
    for (int i = 0; i < 400 && h.model->transcriptionHistory().size() == recorded; ++i) {
        h.queue.waitAndRun(1ms);
        h.queue.advance(50ms);
    }
    pasted = h.model->transcriptionHistory().size() > recorded;
    h.queue.advance(1s);  // paste check and clipboard restore
    return true;
}

}  // namespace velmorand_bench
