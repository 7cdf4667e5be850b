#include <gtest/gtest.h>

#include "DesktopTestKit.h"

namespace {

using velmorand_test::DesktopTestKit;

// The kit itself: a desktop on which typed keys reach the active editor and
// the window manager follows activation requests. Every desktop test relies
// on this.
TEST(DesktopTestKit, TypedKeysReachTheActivatedEditor) {
    VELMORAND_NEEDS_DESKTOP_KIT();
    DesktopTestKit kit;
    auto first = kit.startEditor("first");
    auto second = kit.startEditor("second");
    ASSERT_TRUE(kit.activate(*first));
    kit.typeKeys({"h", "i"});
    ASSERT_TRUE(first->waitForText("hi"));
    ASSERT_TRUE(kit.activate(*second));
    kit.typeKeys({"shift+o", "k"});
    EXPECT_TRUE(second->waitForText("Ok"));
    EXPECT_EQ(first->text(), "hi");
    EXPECT_TRUE(second->waitForAccessible());
}

}  // namespace
