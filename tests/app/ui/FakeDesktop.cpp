#include "FakeDesktop.h"

#include <future>
#include <random>
#include <thread>

#include "ShellTestApplication.h"
#include "app/ui/QtMainQueue.h"
#include "platform/desktop/KeyCodes.h"

namespace velmorand::ui::testing {
namespace {

// Runs each job at once on the calling thread.
class InlineExecutor final : public app::Executor {
public:
    void async(std::function<void()> job) override { job(); }
};

}  // namespace

std::shared_ptr<app::SpeechEngine> HoldingProvider::load(const app::EngineLoadRequest& request) {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return scripted.load(request);
}

FakeDesktop::FakeDesktop(bool engineReady, const std::function<void(desktop::SettingsStore&)>& prepare)
    : folder_(std::filesystem::temp_directory_path() / ("velmorand-shell-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(folder_);
    engine.hold = !engineReady;
    modifierMonitor.unreported = {platform::desktop::kKeyFunction};
    queue_ = std::make_unique<QtMainQueue>();
    settings_ = std::make_unique<app::JsonSettingsStore>(folder_ / "settings.json");
    if (prepare) prepare(*settings_);
    app::AppServices services{*queue_,       *settings_,  hotKeys,      modifierMonitor, mouseMonitor,
                              pasteboard,    pasteKeys,   windowSystem, accessibility,   outputVolume,
                              notifier,      soundPlayer, microphone,   capture,         taskBar,
                              urlOpener,     engine};
    services.modelStorage = folder_ / "Models";
    services.modelQueue = modelQueue_ = app::makeSerialQueue();
    services.transcriptionQueue = transcriptionQueue_ = app::makeSerialQueue();
    // The sound server's doubles answer at once; as in the application,
    // their answers apply only once posted back to the main queue, in order
    // (the first check's answer before any later post, such as the engine's).
    services.microphoneQueue = microphoneQueue_ = std::make_shared<InlineExecutor>();
    model_ = std::make_unique<app::AppModel>(services);
}

void FakeDesktop::refreshPermissions() {
    model_->refreshPermissions();
    drainMicrophoneQueue();
}

void FakeDesktop::drainMicrophoneQueue() {
    // The answers reach the main queue in order: once a job queued after
    // them has posted back, they have been applied.
    auto through = std::make_shared<bool>(false);
    microphoneQueue_->async([this, through] { queue_->post([through] { *through = true; }); });
    spinUntil([&] { return *through; });
}

FakeDesktop::~FakeDesktop() {
    engine.hold = false;
    model_.reset();
    // A model setup or transcription still running calls the doubles below:
    // let the queues finish (nothing new can be queued once the model is
    // gone) before they go.
    for (const auto& queue : {modelQueue_, transcriptionQueue_}) {
        std::promise<void> drained;
        queue->async([&drained] { drained.set_value(); });
        drained.get_future().wait();
    }
    modelQueue_.reset();
    transcriptionQueue_.reset();
    microphoneQueue_.reset();
    settings_.reset();
    queue_.reset();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

void storeHistory(desktop::SettingsStore& settings, const std::vector<app::TranscriptionRecord>& history) {
    const std::string json = app::encodeHistory(history);
    settings.setValue(app::kHistoryKey, desktop::SettingsData{std::vector<std::uint8_t>(json.begin(), json.end())});
}

app::TranscriptionRecord record(const std::string& id, const std::string& text, std::chrono::seconds age) {
    return {id, text, std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - age};
}

}  // namespace velmorand::ui::testing
