#include "FakeDesktop.h"

#include <algorithm>
#include <random>
#include <thread>

#include "app/ui/QtMainQueue.h"

namespace velmorand::ui::testing {

namespace {

struct FakeEngine : app::SpeechEngine {
    explicit FakeEngine(std::string text) : text(std::move(text)) {}
    std::string transcribe(const std::vector<float>&, const zaziziroda::DecodingOptions&) override { return text; }
    std::string text;
};

}  // namespace

bool FakeHotKeys::registerHotKey(std::uint32_t, std::uint32_t keyCode, std::uint32_t) {
    return std::find(refusedKeyCodes.begin(), refusedKeyCodes.end(), keyCode) == refusedKeyCodes.end();
}

std::filesystem::path FakeEngineProvider::download(const std::string& variant, const std::filesystem::path& base,
                                                   const std::string&, std::function<void(double)> progress) {
    if (progress) progress(1.0);
    return base / variant;
}

std::shared_ptr<app::SpeechEngine> FakeEngineProvider::load(const app::EngineLoadRequest&) {
    while (holdLoading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::make_shared<FakeEngine>(text);
}

FakeDesktop::FakeDesktop(bool engineReady, const std::function<void(desktop::SettingsStore&)>& prepare)
    : folder_(std::filesystem::temp_directory_path() / ("velmorand-shell-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(folder_);
    engine.holdLoading = !engineReady;
    queue_ = std::make_unique<QtMainQueue>();
    settings_ = std::make_unique<app::JsonSettingsStore>(folder_ / "settings.json");
    if (prepare) prepare(*settings_);
    app::AppServices services{*queue_,       *settings_,  hotKeys,      modifierMonitor, mouseMonitor,
                              pasteboard,    pasteKeys,   windowSystem, accessibility,   outputVolume,
                              notifier,      soundPlayer, microphone,   capture,         taskBar,
                              urlOpener,     engine};
    services.modelStorage = folder_ / "Models";
    model_ = std::make_unique<app::AppModel>(services);
}

FakeDesktop::~FakeDesktop() {
    engine.holdLoading = false;
    model_.reset();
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
