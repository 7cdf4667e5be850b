// The dictation core's hot-key manager on the real desktop layer: what the
// user presses on a real X display turns into exactly the core's commands.
#include <gtest/gtest.h>

#include "DesktopTestKit.h"
#include "app/core/HotkeyManager.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/ManualMainQueue.h"
#include "platform/desktop/linux/X11GlobalHotKeys.h"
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
    manager.stopDoubleTapMonitoring();
    kit.resetKeyboard();
}

}  // namespace
