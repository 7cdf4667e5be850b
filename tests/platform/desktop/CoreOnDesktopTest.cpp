// The dictation core's hot-key manager on the real desktop layer: what the
// user presses on a real X display turns into exactly the core's commands.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "DesktopTestKit.h"
#include "app/core/AppModel.h"
#include "app/core/HotkeyManager.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/ManualMainQueue.h"
#include "platform/desktop/linux/X11GlobalHotKeys.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/LinuxDesktop.h"
#include "platform/desktop/linux/X11InputMonitors.h"

namespace {

using namespace std::chrono_literals;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

// The real monitor, counting the modifier changes it hands to the core, so
// a test can wait until every modifier it typed has been seen.
class CountingMonitor final : public platform::desktop::ModifierMonitor {
public:
    explicit CountingMonitor(platform::desktop::ModifierMonitor& inner) : inner_(inner) {}
    bool start(std::function<void(const platform::desktop::ModifierEvent&)> handler) override {
        return inner_.start([this, handler](const platform::desktop::ModifierEvent& event) {
            if (!event.otherInput) ++modifierChanges;
            handler(event);
        });
    }
    void stop() override { inner_.stop(); }
    bool canReport(std::uint32_t keyCode) override { return inner_.canReport(keyCode); }
    int modifierChanges = 0;  // main queue only

private:
    platform::desktop::ModifierMonitor& inner_;
};

TEST(CoreOnDesktop, TwoQuickControlTapsToggleOnceChordsNeverAndTheStoredShortcutToggles) {
    const DesktopKitOptions xOnly{false, false, false, false};
    VELMORAND_NEEDS_DESKTOP_KIT(xOnly);
    DesktopTestKit kit(xOnly);
    kit.resetKeyboard();
    app::ManualMainQueue queue;
    const auto post = [&queue](std::function<void()> job) { queue.post(std::move(job)); };
    app::JsonSettingsStore settings(kit.folder() / "settings.json");
    platform::desktop::X11GlobalHotKeys hotKeys(post);
    platform::desktop::X11ModifierMonitor x11Monitor(post);
    CountingMonitor monitor(x11Monitor);
    app::HotkeyManager manager(queue, settings, hotKeys, monitor);
    int toggles = 0;
    manager.onToggle = [&] { ++toggles; };
    manager.currentDoubleTapModifier = app::DoubleTapModifier::control;
    manager.startDoubleTapMonitoring();
    ASSERT_TRUE(manager.isToggleRegistered());

    const auto settle = [&](int expected) {
        velmorand_test::waitUntil(
            [&] {
                queue.waitAndRun(20ms);
                return toggles >= expected;
            },
            10s);
        for (int i = 0; i < 10; ++i) queue.waitAndRun(20ms);
        return toggles;
    };
    // Control+A then Control+C, the everyday chords, quickly: no toggle.
    // Each has two Control changes, down and up, with the letter between.
    kit.typeKeys({"ctrl+a", "ctrl+c", "ctrl+a", "ctrl+c"});
    ASSERT_TRUE(velmorand_test::waitUntil(
        [&] {
            queue.waitAndRun(20ms);
            return monitor.modifierChanges >= 8;
        },
        10s));
    queue.runDue();
    EXPECT_EQ(toggles, 0);
    kit.typeKeys({"ctrl", "ctrl"});
    EXPECT_EQ(settle(1), 1);
    kit.typeKeys({"super+shift+d"});  // the default shortcut
    EXPECT_EQ(settle(2), 2);
    kit.typeKeys({"shift", "Control_R"});  // neither the chosen key nor a second press
    EXPECT_EQ(settle(2), 2);

    // X11 has no Function key: the default "Function" listens to Control.
    EXPECT_FALSE(monitor.canReport(platform::desktop::kKeyFunction));
    EXPECT_TRUE(monitor.canReport(platform::desktop::kKeyLeftCommand));
    EXPECT_FALSE(manager.canDetect(app::DoubleTapModifier::fn));
    EXPECT_TRUE(manager.canDetect(app::DoubleTapModifier::eitherCommand));
    manager.currentDoubleTapModifier = app::DoubleTapModifier::fn;
    queue.advance(1s);
    kit.typeKeys({"ctrl", "ctrl"});
    EXPECT_EQ(settle(3), 3);
    manager.stopDoubleTapMonitoring();
    kit.resetKeyboard();
}

}  // namespace

// --- the main queue during a dictation ---------------------------------------

namespace {

// The main queue of these tests: the manual queue, its clock kept in step
// with real time, and every job's run time measured.
class TimedMainQueue final : public app::MainQueue {
public:
    TaskId post(std::function<void()> job) override { return inner_.post(timed(std::move(job))); }
    TaskId postAfter(Duration delay, std::function<void()> job) override {
        return inner_.postAfter(delay, timed(std::move(job)));
    }
    void cancel(TaskId id) override { inner_.cancel(id); }
    Clock::time_point now() const override { return inner_.now(); }
    // Runs what is due for a few milliseconds of real time.
    void pump() {
        inner_.waitAndRun(std::chrono::milliseconds(5));
        const auto now = Clock::now();
        inner_.advance(now - last_);
        last_ = now;
    }
    std::chrono::nanoseconds longestJob() const { return longest_; }
    std::thread::id thread() const { return thread_; }

private:
    std::function<void()> timed(std::function<void()> job) {
        return [this, job = std::move(job)] {
            const auto start = Clock::now();
            job();
            longest_ = std::max<std::chrono::nanoseconds>(longest_, Clock::now() - start);
        };
    }
    app::ManualMainQueue inner_;
    Clock::time_point last_ = Clock::now();
    std::chrono::nanoseconds longest_{0};
    std::thread::id thread_ = std::this_thread::get_id();
};

// Notes every call that can wait for another process and was made on the
// main thread.
struct MainThreadCalls {
    std::thread::id mainThread;
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(const char* what) {
        if (!armed || std::this_thread::get_id() != mainThread) return;
        std::lock_guard lock(mutex);
        calls.emplace_back(what);
    }
};

class WatchedPasteboard final : public platform::desktop::Pasteboard {
public:
    WatchedPasteboard(platform::desktop::Pasteboard& inner, MainThreadCalls& calls) : inner_(inner), calls_(calls) {}
    platform::desktop::PasteboardSnapshot snapshot() override {
        calls_.note("clipboard snapshot");
        return inner_.snapshot();
    }
    void restore(const platform::desktop::PasteboardSnapshot& snapshot) override { inner_.restore(snapshot); }
    void setString(std::string_view text) override { inner_.setString(text); }
    void setTransientString(std::string_view text) override { inner_.setTransientString(text); }
    std::uint64_t changeCount() const override { return inner_.changeCount(); }
    std::optional<std::string> plainText() override {
        calls_.note("clipboard text");
        return inner_.plainText();
    }

private:
    platform::desktop::Pasteboard& inner_;
    MainThreadCalls& calls_;
};

class WatchedMicrophone final : public platform::desktop::MicrophonePermission {
public:
    WatchedMicrophone(platform::desktop::MicrophonePermission& inner, MainThreadCalls& calls)
        : inner_(inner), calls_(calls) {}
    platform::desktop::MicrophoneAuthorization status() override {
        calls_.note("microphone check");
        return inner_.status();
    }
    void request(std::function<void(bool)> completion) override {
        calls_.note("microphone request");
        inner_.request(std::move(completion));
    }

private:
    platform::desktop::MicrophonePermission& inner_;
    MainThreadCalls& calls_;
};

// The focused field the paste check reads, before and after the keys.
class WatchedElement final : public platform::desktop::AccessibleElement {
public:
    WatchedElement(platform::desktop::AccessibleElementRef inner, MainThreadCalls& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    bool hasSelectedTextRange() override { return inner_->hasSelectedTextRange(); }
    bool hasSelectedTextMarkerRange() override { return inner_->hasSelectedTextMarkerRange(); }
    std::optional<platform::desktop::TextRange> selectedTextRange() override { return inner_->selectedTextRange(); }
    std::optional<platform::desktop::Rect> boundsForRange(platform::desktop::TextRange range) override {
        return inner_->boundsForRange(range);
    }
    std::vector<platform::desktop::AccessibleElementRef> children() override { return inner_->children(); }
    std::optional<std::string> value() override {
        calls_.note("paste check: field value");
        return inner_->value();
    }

private:
    platform::desktop::AccessibleElementRef inner_;
    MainThreadCalls& calls_;
};

class WatchedAccessibility final : public platform::desktop::Accessibility {
public:
    WatchedAccessibility(platform::desktop::Accessibility& inner, MainThreadCalls& calls) : inner_(inner), calls_(calls) {}
    bool isTrusted() override { return inner_.isTrusted(); }
    bool isTrustedWithPrompt() override { return inner_.isTrustedWithPrompt(); }
    platform::desktop::AccessibleElementRef focusedElement() override {
        calls_.note("caret lookup");
        return inner_.focusedElement();
    }
    platform::desktop::AccessibleElementRef focusedElement(platform::desktop::ProcessId pid) override {
        calls_.note("paste check: focused field");
        auto element = inner_.focusedElement(pid);
        if (!element) return nullptr;
        ++pasteLookups;
        return std::make_shared<WatchedElement>(std::move(element), calls_);
    }
    std::atomic<int> pasteLookups{0};  // focused fields found for the paste check

private:
    platform::desktop::Accessibility& inner_;
    MainThreadCalls& calls_;
};

// The rest of what the model needs: an engine that always hears the same
// words, a task bar and an indicator that only remember.
class FixedEngine final : public app::SpeechEngine {
public:
    std::string transcribe(const std::vector<float>&, const zaziziroda::DecodingOptions&) override {
        return "Hello world";
    }
};

class FixedEngineProvider final : public app::SpeechEngineProvider {
public:
    std::string recommendedModel() override { return "fixed"; }
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& base, const std::string&,
                                   std::function<void(double)>) override {
        return base / variant;
    }
    bool isModelAvailable(const std::string&, const std::string&) override { return true; }
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest&) override {
        return std::make_shared<FixedEngine>();
    }
};

class NoTaskBar final : public platform::desktop::TaskBarPresence {
public:
    void setShown(bool) override {}
};

class RememberingPanel final : public app::IndicatorPanel {
public:
    platform::desktop::Size size() const override { return {35, 26}; }
    void setOrigin(platform::desktop::Point) override {}
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    void setIgnoresMouseEvents(bool) override {}
    bool visible = false;
};

// A client that owns the clipboard and never answers a request for it, as
// a hung application does.
class SilentClipboardOwner {
public:
    explicit SilentClipboardOwner(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
    }
    ~SilentClipboardOwner() { XCloseDisplay(display_); }

private:
    Display* display_;
    Window window_ = 0;
};

}  // namespace

// A whole dictation on the real desktop, with a clipboard owner that never
// answers: the clipboard snapshot, the microphone check ("Check Again"
// included) and request, the caret lookup and the paste check's look at the
// focused field all wait on other processes, and none of them may run on the
// main thread. The longest main-queue job is the stall a user would feel.
TEST(CoreOnDesktop, ADictationLeavesTheWaitingToOtherThreads) {
    VELMORAND_NEEDS_DESKTOP_KIT();
    DesktopTestKit kit;
    kit.resetKeyboard();
    auto editor = kit.startEditor("Dictation target");
    ASSERT_TRUE(kit.activate(*editor));
    ASSERT_TRUE(editor->waitForAccessible());
    SilentClipboardOwner hung(kit.displayName());

    TimedMainQueue queue;
    auto desktop = platform::desktop::makeLinuxDesktopServices(
        [&queue](std::function<void()> job) { queue.post(std::move(job)); }, nullptr);
    MainThreadCalls calls;
    calls.mainThread = queue.thread();
    WatchedPasteboard pasteboard(*desktop.pasteboard, calls);
    WatchedMicrophone microphone(*desktop.microphonePermission, calls);
    WatchedAccessibility accessibility(*desktop.accessibility, calls);
    app::JsonSettingsStore settings(kit.folder() / "settings.json");
    NoTaskBar taskBar;
    FixedEngineProvider engine;
    RememberingPanel panel;
    app::AppServices services{queue,        settings,      *desktop.hotKeys,       *desktop.modifierMonitor,
                              *desktop.mouseMonitor, pasteboard, *desktop.pasteKeys, *desktop.windowSystem,
                              accessibility, *desktop.outputVolume, *desktop.notifier, *desktop.soundPlayer,
                              microphone,   *desktop.captureSource, taskBar,           *desktop.urlOpener,
                              engine};
    services.modelStorage = kit.folder() / "Models";
    services.indicatorPanel = &panel;
    app::AppModel model(services);
    const auto pumpUntil = [&](auto condition, std::chrono::seconds timeout) {
        return velmorand_test::waitUntil(
            [&] {
                queue.pump();
                return condition();
            },
            timeout);
    };
    ASSERT_TRUE(pumpUntil([&] { return model.status() == "Ready" && model.allPermissionsGranted(); }, 30s))
        << model.status();
    calls.armed = true;
    model.refreshPermissions();  // "Check Again"

    model.toggleRecording();
    ASSERT_TRUE(model.isRecording());
    pumpUntil([] { return false; }, 3s);  // the indicator is placed, two permission checks pass
    EXPECT_TRUE(panel.visible);
    model.toggleRecording();
    ASSERT_TRUE(pumpUntil([&] { return model.status() == "Ready" || model.status() == "Paste may have failed"; }, 60s))
        << model.status();
    EXPECT_TRUE(editor->waitForText("Hello world")) << editor->text();
    pumpUntil([] { return false; }, 1s);  // the clipboard restore
    std::printf("[ figures  ] longest main-queue job during a dictation with a hung clipboard owner: %.1f ms\n",
                std::chrono::duration<double, std::milli>(queue.longestJob()).count());
    EXPECT_GE(accessibility.pasteLookups, 2) << "the paste was checked before and after its keys";
    EXPECT_EQ(calls.calls, std::vector<std::string>{});
}
