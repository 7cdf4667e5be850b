#pragma once
// Scripted desktop services and speech engine for the shell's widget tests:
// an application model over them behaves as in the application (settings in
// a real JSON file, the Qt main queue), while the test decides what the
// desktop answers and sees what the model asked of it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "platform/desktop/LoginItem.h"

namespace velmorand::ui::testing {

namespace desktop = platform::desktop;

struct FakeHotKeys : desktop::GlobalHotKeys {
    void setHandler(Handler handler) override { this->handler = std::move(handler); }
    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(std::uint32_t) override {}
    Handler handler;
    std::vector<std::uint32_t> refusedKeyCodes;  // registrations answered false
};
struct FakeModifierMonitor : desktop::ModifierMonitor {
    bool start(std::function<void(const desktop::ModifierEvent&)>) override { return running = true; }
    void stop() override { running = false; }
    bool running = false;
};
struct FakeMouseMonitor : desktop::MouseMonitor {
    bool start(std::function<void(desktop::Point)>) override { return true; }
    void stop() override {}
};
struct FakePasteboard : desktop::Pasteboard {
    desktop::PasteboardSnapshot snapshot() override { return {}; }
    void restore(const desktop::PasteboardSnapshot&) override {}
    void setString(std::string_view text) override {
        std::lock_guard lock(mutex);
        strings.emplace_back(text);
        ++count;
    }
    std::uint64_t changeCount() const override { return count; }
    std::vector<std::string> copied() {
        std::lock_guard lock(mutex);
        return strings;
    }
    std::mutex mutex;
    std::vector<std::string> strings;
    std::atomic<std::uint64_t> count = 0;
};
struct FakePasteKeys : desktop::PasteKeys {
    bool postPaste() override { return true; }
};
struct FakeWindowSystem : desktop::WindowSystem {
    std::optional<desktop::ProcessId> frontmostProcess() override { return std::nullopt; }
    bool isProcessRunning(desktop::ProcessId) override { return false; }
    bool activateProcess(desktop::ProcessId) override { return false; }
    std::optional<desktop::Rect> windowFrame(desktop::ProcessId) override { return std::nullopt; }
    std::vector<desktop::Screen> screens() override { return {desktop::Screen{{0, 0, 1280, 1024}}}; }
    std::optional<desktop::Screen> mainScreen() override { return desktop::Screen{{0, 0, 1280, 1024}}; }
    desktop::Point mouseLocation() override { return {300, 200}; }
};
struct FakeAccessibility : desktop::Accessibility {
    bool isTrusted() override { return trusted; }
    bool isTrustedWithPrompt() override { return trusted; }
    desktop::AccessibleElementRef focusedElement() override { return nullptr; }
    desktop::AccessibleElementRef focusedElement(desktop::ProcessId) override { return nullptr; }
    std::atomic<bool> trusted = true;
};
struct FakeOutputVolume : desktop::OutputVolume {
    std::optional<desktop::OutputState> readState() override { return desktop::OutputState{"sink", false, {65536}}; }
    bool setMuted(bool) override { return true; }
    bool restoreVolume(const desktop::OutputState&) override { return true; }
    bool restoreMuted(const desktop::OutputState&) override { return true; }
};
struct FakeNotifier : desktop::Notifier {
    void post(const desktop::Notification&, std::function<void(const std::string&)>) override {}
};
struct FakeSoundPlayer : desktop::SoundPlayer {
    bool play(desktop::DictationSound) override { return true; }
};
struct FakeMicrophonePermission : desktop::MicrophonePermission {
    desktop::MicrophoneAuthorization status() override { return authorization; }
    void request(std::function<void(bool)> completion) override {
        ++requests;
        completion(authorization == desktop::MicrophoneAuthorization::authorized);
    }
    std::atomic<desktop::MicrophoneAuthorization> authorization = desktop::MicrophoneAuthorization::authorized;
    std::atomic<int> requests = 0;
};
struct FakeCaptureSource : desktop::AudioCaptureSource {
    void start(BufferHandler) override {}
    void stop() override {}
};
struct FakeTaskBar : desktop::TaskBarPresence {
    void setShown(bool shown) override { this->shown = shown; }
    bool shown = false;
};
struct FakeUrlOpener : desktop::UrlOpener {
    bool open(std::string_view url) override {
        opened.emplace_back(url);
        return true;
    }
    std::vector<std::string> opened;
};
struct FakeLoginItem : desktop::LoginItem {
    bool isEnabled() override { return enabled; }
    std::string setEnabled(bool enable) override {
        if (!refusal.empty()) return refusal;
        enabled = enable;
        return {};
    }
    bool enabled = false;
    std::string refusal;  // when set, every change fails with it
};
// Loads instantly unless `failLoad`; transcribes to `text`.
struct FakeEngineProvider : app::SpeechEngineProvider {
    std::string recommendedModel() override { return "tiny"; }
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& base, const std::string&,
                                   std::function<void(double)> progress) override;
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest&) override;
    std::atomic<bool> holdLoading = false;  // the load waits while this holds
    std::string text = "hello world";
};

// One model with every fake. `engineReady` false keeps the model setup
// waiting; `prepare` writes settings before the model reads them.
class FakeDesktop {
public:
    explicit FakeDesktop(bool engineReady = true, const std::function<void(desktop::SettingsStore&)>& prepare = {});
    ~FakeDesktop();
    app::AppModel& model() { return *model_; }
    desktop::SettingsStore& settings() { return *settings_; }
    void releaseEngine() { engine.holdLoading = false; }

    FakeHotKeys hotKeys;
    FakeModifierMonitor modifierMonitor;
    FakeMouseMonitor mouseMonitor;
    FakePasteboard pasteboard;
    FakePasteKeys pasteKeys;
    FakeWindowSystem windowSystem;
    FakeAccessibility accessibility;
    FakeOutputVolume outputVolume;
    FakeNotifier notifier;
    FakeSoundPlayer soundPlayer;
    FakeMicrophonePermission microphone;
    FakeCaptureSource capture;
    FakeTaskBar taskBar;
    FakeUrlOpener urlOpener;
    FakeLoginItem loginItem;
    FakeEngineProvider engine;

private:
    std::filesystem::path folder_;
    std::unique_ptr<app::MainQueue> queue_;
    std::unique_ptr<app::JsonSettingsStore> settings_;
    std::unique_ptr<app::AppModel> model_;
};

// Stores a history the way the model keeps it.
void storeHistory(desktop::SettingsStore& settings, const std::vector<app::TranscriptionRecord>& history);
app::TranscriptionRecord record(const std::string& id, const std::string& text,
                                std::chrono::seconds age = std::chrono::seconds(90));

}  // namespace velmorand::ui::testing
