// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/desktop/linux/X11GlobalHotKeys.h"

#include <X11/keysym.h>

#include "DesktopTestKit.h"
#include "PostedJobs.h"
#include "platform/desktop/KeyCodes.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::kHotKeyCommand;
using platform::desktop::kHotKeyShift;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

constexpr std::uint32_t kToggle = 1, kCancel = 2, kConfirm = 3;
constexpr std::uint32_t kKeyD = 2, kKeyF = 3;
const DesktopKitOptions kXOnly{true, false, false, false};

class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
        kit_ = std::make_unique<DesktopTestKit>(kXOnly);
        kit_->resetKeyboard();
        hotKeys_ = std::make_unique<platform::desktop::X11GlobalHotKeys>(jobs_.poster());
        hotKeys_->setHandler([this](std::uint32_t id) { ++presses_[id]; });
    }
    void TearDown() override {
        hotKeys_.reset();
        if (kit_) kit_->resetKeyboard();
    }
    // Presses and waits until `id` has fired `count` times in all, then a
    // little longer to catch any extra press.
    bool firedExactly(std::uint32_t id, int count) {
        jobs_.runUntil([&] { return presses_[id] >= count; }, 5s);
        jobs_.runFor(300ms);
        return presses_[id] == count;
    }

    velmorand_test::PostedJobs jobs_;
    std::unique_ptr<DesktopTestKit> kit_;
    std::unique_ptr<platform::desktop::X11GlobalHotKeys> hotKeys_;
    std::map<std::uint32_t, int> presses_;
};

TEST_F(HotKeysTest, ShortcutFiresOnceWithNumLockOnAndWhileHeld) {
    ASSERT_TRUE(hotKeys_->registerHotKey(kToggle, kKeyD, kHotKeyCommand | kHotKeyShift));
    kit_->typeKeys({"super+shift+d"});
    EXPECT_TRUE(firedExactly(kToggle, 1));

    kit_->setNumLock(true);
    kit_->typeKeys({"super+shift+d"});
    EXPECT_TRUE(firedExactly(kToggle, 2));
    kit_->setNumLock(false);

    kit_->pressKey("super");
    kit_->pressKey("shift");
    kit_->pressKey("d");
    jobs_.runFor(1500ms);  // longer than the auto-repeat delay
    kit_->releaseKey("d");
    kit_->releaseKey("shift");
    kit_->releaseKey("super");
    EXPECT_TRUE(firedExactly(kToggle, 3));

    kit_->typeKeys({"shift+d", "super+d"});  // other combinations of the key
    EXPECT_TRUE(firedExactly(kToggle, 3));
}

TEST_F(HotKeysTest, AChangedShortcutLeavesTheOldCombinationInert) {
    ASSERT_TRUE(hotKeys_->registerHotKey(kToggle, kKeyD, kHotKeyCommand | kHotKeyShift));
    ASSERT_TRUE(hotKeys_->registerHotKey(kToggle, kKeyF, kHotKeyCommand | kHotKeyShift));
    kit_->typeKeys({"super+shift+d"});
    EXPECT_TRUE(firedExactly(kToggle, 0));
    kit_->typeKeys({"super+shift+f"});
    EXPECT_TRUE(firedExactly(kToggle, 1));
    hotKeys_->unregisterHotKey(kToggle);
    kit_->typeKeys({"super+shift+f"});
    EXPECT_TRUE(firedExactly(kToggle, 1));
}

TEST_F(HotKeysTest, ACombinationAnotherClientHoldsIsRefusedWithNothingLeftGrabbed) {
    Display* other = kit_->display();
    const Window root = DefaultRootWindow(other);
    const int keycode = XKeysymToKeycode(other, XK_d);
    const unsigned combination = ShiftMask | Mod4Mask;
    // The other client holds only the Caps Lock variant: our grabs of the
    // other variants succeed first and must be rolled back.
    XGrabKey(other, keycode, combination | LockMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    EXPECT_FALSE(hotKeys_->registerHotKey(kToggle, kKeyD, kHotKeyCommand | kHotKeyShift));

    XUngrabKey(other, keycode, combination | LockMask, root);
    platform::desktop::x11::XErrorTrap trap(other);
    for (const unsigned lock : {0u, unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XGrabKey(other, keycode, combination | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    EXPECT_EQ(trap.sync(), 0) << "a grab of the refused registration was left behind";
}

TEST_F(HotKeysTest, EscapeAndReturnReachUsOnlyWhileRegisteredThenTheEditorAgain) {
    auto editor = kit_->startEditor("target");
    ASSERT_TRUE(kit_->activate(*editor));
    ASSERT_TRUE(hotKeys_->registerHotKey(kCancel, platform::desktop::kKeyEscape, 0));
    ASSERT_TRUE(hotKeys_->registerHotKey(kConfirm, platform::desktop::kKeyReturn, 0));
    kit_->typeKeys({"Escape", "Return"});
    EXPECT_TRUE(firedExactly(kCancel, 1));
    EXPECT_TRUE(firedExactly(kConfirm, 1));
    EXPECT_EQ(editor->keyCount("Return") + editor->keyCount("Escape"), 0);

    hotKeys_->unregisterHotKey(kCancel);
    hotKeys_->unregisterHotKey(kConfirm);
    kit_->typeKeys({"Escape", "Return"});
    EXPECT_TRUE(velmorand_test::waitUntil(
        [&] { return editor->keyCount("Return") == 1 && editor->keyCount("Escape") == 1; }, 10s));
    EXPECT_TRUE(firedExactly(kCancel, 1));
    EXPECT_TRUE(firedExactly(kConfirm, 1));
}

}  // namespace
