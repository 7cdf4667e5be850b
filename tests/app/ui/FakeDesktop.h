#pragma once
// An application model for the shell's widget tests: the core's test
// doubles of every desktop service and of the engine, but the real Qt main
// queue, real executor threads (the sound server's doubles answer at once)
// and settings in a real JSON file, so the model behaves as in the
// application while the test decides what the desktop answers and sees what
// the model asked of it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/JsonSettingsStore.h"
#include "platform/desktop/LoginItem.h"
#include "tests/app/core/Fakes.h"

namespace velmorand::ui::testing {

namespace desktop = platform::desktop;

struct FakeLoginItem : desktop::LoginItem {
    bool isEnabled() override {
        ++reads;
        return enabled;
    }
    std::string setEnabled(bool enable) override {
        if (!refusal.empty()) return refusal;
        enabled = enable;
        return {};
    }
    bool enabled = false;
    std::string refusal;  // when set, every change fails with it
    int reads = 0;        // how often the state was read back
};

// The core's scripted engine provider, whose loading can be held back.
struct HoldingProvider : app::SpeechEngineProvider {
    std::string recommendedModel() override { return scripted.recommendedModel(); }
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& base,
                                   const std::string& repo, std::function<void(double)> progress) override {
        return scripted.download(variant, base, repo, std::move(progress));
    }
    bool isModelAvailable(const std::string& variant, const std::string& repo) override {
        return scripted.isModelAvailable(variant, repo);
    }
    bool isHubUnreachable(const std::exception_ptr& error) const override { return scripted.isHubUnreachable(error); }
    std::filesystem::path cachedFolder(const std::string& variant, const std::filesystem::path& base,
                                       const std::string& repo) override {
        return scripted.cachedFolder(variant, base, repo);
    }
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest& request) override;
    app::testing::ScriptedProvider scripted;
    std::atomic<bool> hold = false;
};

// One model with every double; like an X11 desktop, it reports no Function
// key. `engineReady` false keeps the model setup
// loading until releaseEngine(); `prepare` writes settings before the model
// reads them.
class FakeDesktop {
public:
    explicit FakeDesktop(bool engineReady = true, const std::function<void(desktop::SettingsStore&)>& prepare = {});
    ~FakeDesktop();
    app::AppModel& model() { return *model_; }
    desktop::SettingsStore& settings() { return *settings_; }
    void releaseEngine() { engine.hold = false; }
    // Checks the permissions again ("Check Again") and returns once the
    // answer, which comes from the microphone thread, has been applied.
    void refreshPermissions();
    // Returns once every answer of the sound server's doubles so far has
    // been applied on the main queue.
    void drainMicrophoneQueue();

    app::testing::EventLog outputLog;
    app::testing::EventLog soundLog;
    app::testing::FakeHotKeys hotKeys;
    app::testing::FakeModifierMonitor modifierMonitor;
    app::testing::FakeMouseMonitor mouseMonitor;
    app::testing::FakePasteboard pasteboard;
    app::testing::FakePasteKeys pasteKeys;
    app::testing::FakeWindowSystem windowSystem;
    app::testing::FakeAccessibility accessibility;
    app::testing::FakeOutputVolume outputVolume{outputLog};
    app::testing::FakeNotifier notifier;
    app::testing::FakeSoundPlayer soundPlayer{soundLog};
    app::testing::FakeMicrophone microphone;
    app::testing::FakeCapture capture;
    app::testing::FakeTaskBar taskBar;
    app::testing::FakeUrlOpener urlOpener;
    FakeLoginItem loginItem;
    HoldingProvider engine;

private:
    std::filesystem::path folder_;
    std::unique_ptr<app::MainQueue> queue_;
    std::shared_ptr<app::Executor> modelQueue_;
    std::shared_ptr<app::Executor> transcriptionQueue_;
    std::shared_ptr<app::Executor> microphoneQueue_;
    std::unique_ptr<app::JsonSettingsStore> settings_;
    std::unique_ptr<app::AppModel> model_;
};

// Stores a history the way the model keeps it.
void storeHistory(desktop::SettingsStore& settings, const std::vector<app::TranscriptionRecord>& history);
app::TranscriptionRecord record(const std::string& id, const std::string& text,
                                std::chrono::seconds age = std::chrono::seconds(90));

}  // namespace velmorand::ui::testing
