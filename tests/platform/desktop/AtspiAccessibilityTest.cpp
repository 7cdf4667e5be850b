// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/desktop/linux/AtspiAccessibility.h"

#include "DesktopTestKit.h"
#include "ScopedEnvironment.h"
#include "platform/desktop/linux/X11PasteKeys.h"
#include "platform/desktop/linux/X11WindowSystem.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::desktop;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

const DesktopKitOptions kNoSound{true, true, true, false};

// The caret's bounds as the dictation core asks for them: the empty range
// at the caret, else the character before it.
std::optional<Rect> caretBounds(AccessibleElement& element) {
    const auto range = element.selectedTextRange();
    if (!range) return std::nullopt;
    const auto caret = range->location + range->length;
    if (auto bounds = element.boundsForRange({caret, 0}); bounds && bounds->height > 0) return bounds;
    if (caret < 1) return std::nullopt;
    auto bounds = element.boundsForRange({caret - 1, 1});
    if (bounds && bounds->isEmpty()) return std::nullopt;
    return bounds;
}

TEST(AtspiAccessibility, TheFocusedFieldsTextSelectionAndCaretAreRead) {
    VELMORAND_NEEDS_DESKTOP_KIT(kNoSound);
    DesktopTestKit kit(kNoSound);
    auto editor = kit.startEditor("accessible editor");
    ASSERT_TRUE(editor->waitForAccessible());
    ASSERT_TRUE(kit.activate(*editor));
    kit.typeKeys({"h", "e", "l", "l", "o"});
    ASSERT_TRUE(editor->waitForText("hello"));

    X11WindowSystem windows;
    X11PasteKeys keys;
    AtspiAccessibility accessibility(windows, [&] { return keys.available(); });
    EXPECT_TRUE(accessibility.isTrusted());

    AccessibleElementRef focused;
    ASSERT_TRUE(velmorand_test::waitUntil(
        [&] {
            focused = accessibility.focusedElement();  // through the active window's process
            return focused && focused->value() == std::optional<std::string>("hello");
        },
        20s));
    EXPECT_TRUE(focused->hasSelectedTextRange());
    EXPECT_FALSE(focused->hasSelectedTextMarkerRange());
    EXPECT_EQ(focused->selectedTextRange(), (TextRange{5, 0}));
    ASSERT_NE(accessibility.focusedElement(editor->pid()), nullptr);

    const auto caret = caretBounds(*focused);
    const auto frame = windows.windowFrame(editor->pid());
    ASSERT_TRUE(caret.has_value());
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->contains(caret->mid())) << "caret at " << caret->x << "," << caret->y << " outside the window at "
                                                << frame->x << "," << frame->y;

    kit.typeKeys({"shift+Left", "shift+Left"});  // a selection of "lo", caret at its start
    EXPECT_TRUE(velmorand_test::waitUntil(
        [&] {
            const auto range = focused->selectedTextRange();
            return range && range->location == 3 && range->length == 2;
        },
        10s));
    EXPECT_EQ(accessibility.focusedElement(999999), nullptr);
}

TEST(AtspiAccessibility, WithoutDisplayOrBusEveryAnswerIsAbsent) {
    velmorand_test::ScopedEnvironment nowhere{{"DISPLAY", ":4242"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorand-no-bus"}};
    {
        X11WindowSystem windows;
        X11PasteKeys keys;
        AtspiAccessibility accessibility(windows, [&] { return keys.available(); });
        EXPECT_FALSE(accessibility.isTrusted());
        EXPECT_FALSE(accessibility.isTrustedWithPrompt());
        EXPECT_EQ(accessibility.focusedElement(), nullptr);
        EXPECT_EQ(accessibility.focusedElement(1), nullptr);
        EXPECT_FALSE(windows.frontmostProcess().has_value());
        EXPECT_TRUE(windows.screens().empty());
        EXPECT_FALSE(keys.postPaste());
    }
}

}  // namespace
