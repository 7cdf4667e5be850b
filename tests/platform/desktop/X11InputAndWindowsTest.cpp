// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <tuple>

#include "DesktopTestKit.h"
#include "PostedJobs.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/X11InputMonitors.h"
#include "platform/desktop/linux/X11PasteKeys.h"
#include "platform/desktop/linux/X11Pasteboard.h"
#include "platform/desktop/linux/X11WindowSystem.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::desktop;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

const DesktopKitOptions kXAndWindowManager{true, false, false, false};

class DesktopInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_DESKTOP_KIT(kXAndWindowManager);
        kit_ = std::make_unique<DesktopTestKit>(kXAndWindowManager);
        kit_->resetKeyboard();
    }
    void TearDown() override {
        if (kit_) kit_->resetKeyboard();
    }
    velmorand_test::PostedJobs jobs_;
    std::unique_ptr<DesktopTestKit> kit_;
};

// Each tap reaches the monitor once (master devices only), with the flags
// after the change, so two taps are exactly two presses. Of the keys that
// are no modifiers and of the buttons, the first press after each modifier
// change is reported, which is what makes Control+A a chord.
TEST_F(DesktopInputTest, ModifierChangesCarryTheFlagsAfterThemAndOtherInputBetweenThemShows) {
    X11ModifierMonitor monitor(jobs_.poster());
    using Seen = std::tuple<std::uint32_t, std::uint64_t, bool>;
    std::vector<Seen> seen;
    ASSERT_TRUE(monitor.start([&](const ModifierEvent& e) { seen.emplace_back(e.keyCode, e.flags, e.otherInput); }));
    kit_->typeKeys({"ctrl", "ctrl", "a"});
    kit_->pressKey("ctrl");
    kit_->pressKey("shift");
    kit_->releaseKey("shift");
    kit_->releaseKey("ctrl");
    kit_->pressKey("ctrl");
    kit_->click(5, 5);
    kit_->typeKeys({"c"});
    kit_->releaseKey("ctrl");
    const std::vector<Seen> expected{
        {kKeyControl, kFlagControl, false}, {kKeyControl, 0, false}, {kKeyControl, kFlagControl, false},
        {kKeyControl, 0, false},            {0, 0, true},            {kKeyControl, kFlagControl, false},
        {kKeyShift, kFlagControl | kFlagShift, false}, {kKeyShift, kFlagControl, false}, {kKeyControl, 0, false},
        {kKeyControl, kFlagControl, false}, {0, kFlagControl, true}, {kKeyControl, 0, false}};
    jobs_.runUntil([&] { return seen.size() >= expected.size(); }, 10s);
    jobs_.runFor(300ms);
    EXPECT_EQ(seen, expected);

    monitor.stop();
    kit_->typeKeys({"ctrl"});
    jobs_.runFor(300ms);
    EXPECT_EQ(seen.size(), expected.size()) << "an event arrived after stop()";
}

TEST_F(DesktopInputTest, AClickOnAnotherApplicationIsReportedAndOneOnOurOwnWindowIsNot) {
    auto editor = kit_->startEditor("other application");
    const Window own = kit_->createWindow("ours");
    X11WindowSystem windows;
    X11MouseMonitor monitor(jobs_.poster());
    std::vector<Point> clicks;
    ASSERT_TRUE(monitor.start([&](Point p) { clicks.push_back(p); }));

    const auto ownFrame = [&] {
        const int pid = ::getpid();
        return windows.windowFrame(pid);
    }();
    ASSERT_TRUE(ownFrame.has_value());
    kit_->click(static_cast<int>(ownFrame->mid().x), static_cast<int>(ownFrame->mid().y));
    jobs_.runFor(500ms);
    EXPECT_TRUE(clicks.empty()) << "a click on our own window was reported";

    const auto editorFrame = windows.windowFrame(editor->pid());
    ASSERT_TRUE(editorFrame.has_value());
    const Point target{editorFrame->x + 10, editorFrame->y + 10};
    kit_->click(static_cast<int>(target.x), static_cast<int>(target.y));
    kit_->click(static_cast<int>(target.x), static_cast<int>(target.y), 3);  // not the left button
    ASSERT_TRUE(jobs_.runUntil([&] { return !clicks.empty(); }, 10s));
    jobs_.runFor(300ms);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks.front(), target);
    (void)own;
}

TEST_F(DesktopInputTest, APasteLandsInTheEditorActivatedFromAnotherWindow) {
    auto editor = kit_->startEditor("target");
    auto other = kit_->startEditor("other");
    ASSERT_TRUE(kit_->activate(*other));
    X11WindowSystem windows;
    X11PasteKeys keys;
    X11Pasteboard pasteboard;
    EXPECT_TRUE(keys.available());
    ASSERT_EQ(windows.frontmostProcess(), other->pid());

    ASSERT_TRUE(windows.isProcessRunning(editor->pid()));
    ASSERT_TRUE(windows.activateProcess(editor->pid()));
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return windows.frontmostProcess() == editor->pid(); }, 10s));
    ASSERT_EQ(kit_->activeWindow(), editor->window());
    ASSERT_TRUE(editor->waitForActive());

    pasteboard.setString("pasted words ");
    kit_->pressKey("super");  // still held from the hot key: must not turn Control+V into Super+Control+V
    ASSERT_TRUE(keys.postPaste());
    EXPECT_TRUE(editor->waitForText("pasted words"));
    EXPECT_EQ(other->text(), "");
}

TEST_F(DesktopInputTest, WindowFramesAndScreensShareOneTopLeftSpace) {
    auto editor = kit_->startEditor("framed");
    X11WindowSystem windows;
    const auto screens = windows.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens.front().frame, (Rect{0, 0, 1280, 800}));
    const auto frame = windows.windowFrame(editor->pid());
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(screens.front().frame.contains(frame->mid()));
    EXPECT_GT(frame->width, 100);
    EXPECT_EQ(windows.mainScreen(), screens.front());
    EXPECT_FALSE(windows.windowFrame(999999).has_value());

    // A client that sets no _NET_WM_PID is still traced to its process.
    Display* display = kit_->display();
    const Window bare = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSync(display, False);
    EXPECT_EQ(windows.processOfWindow(bare), ::getpid());
    XDestroyWindow(display, bare);
    EXPECT_FALSE(windows.activateProcess(999999));
}

}  // namespace
