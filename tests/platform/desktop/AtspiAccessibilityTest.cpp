// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/desktop/linux/AtspiAccessibility.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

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

// The interface thread of the application as the toolkit runs it: a loop
// over the process's default GLib main context, counting the iterations
// that dispatched something.
class DefaultMainContextLoop {
public:
    // The context is made here, before its thread starts, as the toolkit
    // makes it on the interface thread before anything else uses it.
    DefaultMainContextLoop()
        : context_(g_main_context_default()), thread_([this] {
              while (!stopping_) {
                  if (g_main_context_iteration(context_, TRUE)) ++dispatched_;
              }
          }) {}
    ~DefaultMainContextLoop() { stop(); }
    void stop() {
        stopping_ = true;
        g_main_context_wakeup(context_);
        if (thread_.joinable()) thread_.join();
    }
    int dispatched() const { return dispatched_; }

private:
    GMainContext* context_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> dispatched_{0};
    std::thread thread_;
};

// Quick start/stop cycles as the application makes them: at every start
// the caret of the focused field is looked up from the desktop queue's
// thread (where the answer's elements also go away), while the focus moves
// between two editors, whose accessibility events reach the bus meanwhile,
// and the interface thread runs the default main context. The accessibility
// connection and its library's state belong to the worker thread alone:
// the interface thread's loop never gets anything of them to dispatch.
TEST(AtspiAccessibility, QuickCaretLookupsLeaveTheInterfaceThreadsMainLoopAlone) {
    VELMORAND_NEEDS_DESKTOP_KIT(kNoSound);
    DesktopTestKit kit(kNoSound);
    std::unique_ptr<velmorand_test::FixtureEditor> editors[] = {kit.startEditor("first editor"),
                                                                kit.startEditor("second editor")};
    for (auto& editor : editors) ASSERT_TRUE(editor->waitForAccessible());
    DefaultMainContextLoop interfaceThread;
    X11WindowSystem windows;
    X11PasteKeys keys;
    AtspiAccessibility accessibility(windows, [&] { return keys.available(); });

    std::string texts[2];
    constexpr int kCycles = 30;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto& editor = *editors[cycle % 2];
        std::string& text = texts[cycle % 2];
        ASSERT_TRUE(kit.activate(editor));
        kit.typeKeys({"x"});
        text += "x";
        ASSERT_TRUE(editor.waitForText(text));
        // The focus change reaches the editor's accessibility bridge a little
        // after its window: look until the field in front answers.
        const bool found = velmorand_test::waitUntil(
            [&] {
                return std::async(std::launch::async, [&] {
                           const auto focused = accessibility.focusedElement();
                           return focused && focused->value() == std::optional<std::string>(text) &&
                                  caretBounds(*focused).has_value();
                       })
                    .get();
            },
            20s);
        ASSERT_TRUE(found) << "no caret in the " << (cycle % 2 ? "second" : "first") << " editor";
    }
    interfaceThread.stop();
    EXPECT_EQ(interfaceThread.dispatched(), 0) << "the interface thread's main loop dispatched accessibility traffic";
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

