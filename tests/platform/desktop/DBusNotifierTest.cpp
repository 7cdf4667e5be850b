// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/desktop/linux/DBusNotifier.h"

#include "DesktopTestKit.h"
#include "NotificationTestServer.h"
#include "PostedJobs.h"
#include "ScopedEnvironment.h"
#include "platform/desktop/linux/X11Pasteboard.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::DBusNotifier;
using platform::desktop::Notification;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

const DesktopKitOptions kXAndBus{false, true, false, false};

std::string clipboardText(platform::desktop::X11Pasteboard& pasteboard) {
    const auto snapshot = pasteboard.snapshot();
    if (snapshot.empty()) return {};
    for (const auto& [type, bytes] : snapshot.front().representations) {
        if (type == "UTF8_STRING") return {bytes.begin(), bytes.end()};
    }
    return {};
}

TEST(DBusNotifier, CopyPutsTheWholeTextOnTheClipboardAndTheDefaultActionOpensTheHistory) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXAndBus);
    DesktopTestKit kit(kXAndBus);
    velmorand_test::NotificationTestServer server;
    velmorand_test::PostedJobs jobs;
    platform::desktop::X11Pasteboard pasteboard;
    int historyOpened = 0;
    DBusNotifier notifier(pasteboard, jobs.poster(), [&] { ++historyOpened; });

    const std::string whole(150, 'w');
    std::string error;
    notifier.post(Notification{"id-1", "PASTE_FAILED", "Paste may have failed", "a < b & \"c\"...", whole, true},
                  [&](const std::string& e) { error = e; });
    notifier.post(Notification{"id-2", "OTHER", "Other", "plain", "other text", false}, nullptr);
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return server.received().size() == 2; }, 10s)) << error;
    const auto received = server.received();
    EXPECT_EQ(received[0].summary, "Paste may have failed");
    EXPECT_EQ(received[0].body, "a &lt; b &amp; &quot;c&quot;...");
    EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open History", "COPY_ACTION", "Copy"}));
    EXPECT_EQ(received[1].actions, (std::vector<std::string>{"default", "Open History"}));
    EXPECT_EQ(received[0].expireTimeout, 0) << "a paste failure stays until dismissed, with its Copy action";
    EXPECT_EQ(received[1].expireTimeout, -1);

    server.invokeAction(received[0].id, "COPY_ACTION");
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return clipboardText(pasteboard) == whole; }, 10s));
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return notifier.openNotificationCount() == 1; }, 10s))
        << "the closed notification's text was kept";

    server.invokeAction(received[1].id, "default");
    EXPECT_TRUE(jobs.runUntil([&] { return historyOpened == 1; }, 10s));
    server.invokeAction(4242, "default");  // someone else's notification
    jobs.runFor(300ms);
    EXPECT_EQ(historyOpened, 1);
    EXPECT_EQ(notifier.openNotificationCount(), 0u);
}

TEST(DBusNotifier, WithoutASessionBusPostReportsTheErrorAndNothingCrashes) {
    velmorand_test::ScopedEnvironment noBus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorand-no-bus"}};
    struct NoPasteboard final : platform::desktop::Pasteboard {
        platform::desktop::PasteboardSnapshot snapshot() override { return {}; }
        void restore(const platform::desktop::PasteboardSnapshot&) override {}
        void setString(std::string_view) override {}
        void setTransientString(std::string_view) override {}
        std::uint64_t changeCount() const override { return 0; }
    } pasteboard;
    DBusNotifier notifier(pasteboard, [](std::function<void()> job) { job(); }, nullptr);
    std::string error;
    notifier.post(Notification{"id", "PASTE_FAILED", "t", "b", "c", true}, [&](const std::string& e) { error = e; });
    EXPECT_NE(error.find("No D-Bus session bus"), std::string::npos) << error;
}

}  // namespace
