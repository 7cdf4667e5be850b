// The dictation core's hot-key manager on the real desktop layer: what the
// user presses on a real X display turns into exactly the core's commands.
#include <gtest/gtest.h>

#include "DesktopTestKit.h"
#include "app/core/HotkeyManager.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/ManualMainQueue.h"
#include "platform/desktop/linux/X11GlobalHotKeys.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/X11InputMonitors.h"

namespace {

using namespace std::chrono_literals;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

TEST(CoreOnDesktop, TwoQuickControlTapsToggleOnceAndTheStoredShortcutToggles) {
    const DesktopKitOptions xOnly{false, false, false, false};
    VELMORAND_NEEDS_DESKTOP_KIT(xOnly);
    DesktopTestKit kit(xOnly);
    kit.resetKeyboard();
    app::ManualMainQueue queue;
    const auto post = [&queue](std::function<void()> job) { queue.post(std::move(job)); };
    app::JsonSettingsStore settings(kit.folder() / "settings.json");
    platform::desktop::X11GlobalHotKeys hotKeys(post);
    platform::desktop::X11ModifierMonitor monitor(post);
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
