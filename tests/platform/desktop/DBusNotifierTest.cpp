// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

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

struct NoPasteboard final : platform::desktop::Pasteboard {
    platform::desktop::PasteboardSnapshot snapshot() override { return {}; }
    void restore(const platform::desktop::PasteboardSnapshot&) override {}
    void setString(std::string_view) override {}
    void setTransientString(std::string_view) override {}
    std::uint64_t changeCount() const override { return 0; }
};

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
    return ids;
}

// What a thread of this process did: how often it gave up the processor to
// wait, and the processor time it used, in clock ticks.
struct ThreadActivity {
    long waits = -1;
    long ticks = -1;
};

ThreadActivity activity(const std::string& thread) {
    ThreadActivity result;
    std::ifstream status("/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) result.waits = std::stol(line.substr(line.find(':') + 1));
    }
    // utime and stime are the 14th and 15th fields, after the parenthesised name.
    std::ifstream statFile("/proc/self/task/" + thread + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) result.ticks = std::stol(field);
        if (i == 15) result.ticks += std::stol(field);
    }
    return result;
}

// Half a second of a thread that nothing asks anything of: it neither wakes
// (a loop on a timer woke twenty times a second) nor runs (a loop that no
// longer waits ran all the time).
void expectAsleepForHalfASecond(const std::string& thread) {
    const ThreadActivity from = activity(thread);
    std::this_thread::sleep_for(500ms);
    const ThreadActivity to = activity(thread);
    ASSERT_GE(from.waits, 0);
    ASSERT_GE(from.ticks, 0);
    EXPECT_LE(to.waits - from.waits, 2) << "it woke " << to.waits - from.waits << " times";
    EXPECT_LE(to.ticks - from.ticks, 5) << "it ran " << to.ticks - from.ticks << " clock ticks";
}

// The one thread a notifier made by `make` runs.
template <class Make>
std::string newThread(Make make) {
    // The thread sanitizer's runtime starts a thread of its own with the
    // first one a process makes: one is made first, so it is not counted.
    std::thread([] {}).join();
    const auto before = threadIds();
    make();
    std::vector<std::string> started;
    for (const auto& id : threadIds()) {
        if (!before.count(id)) started.push_back(id);
    }
    return started.size() == 1 ? started.front() : std::string();
}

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

// The application's quit ends the notifier: a thread that looked for work on
// a timer held the quit up to one period, and a post waited for it too. Idle,
// the thread sleeps until the bus, a post or the end wakes it.
TEST(DBusNotifier, AnIdleNotifierSleepsUntilAPostOrTheBusWakesIt) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXAndBus);
    DesktopTestKit kit(kXAndBus);
    velmorand_test::NotificationTestServer server;
    NoPasteboard pasteboard;
    std::unique_ptr<DBusNotifier> notifier;
    const std::string thread = newThread([&] {
        notifier = std::make_unique<DBusNotifier>(pasteboard, [](std::function<void()> job) { job(); }, nullptr);
    });
    ASSERT_FALSE(thread.empty()) << "the notifier runs one thread of its own";

    notifier->post(Notification{"id-1", "OTHER", "First", "body", "text", false}, nullptr);
    // Delivered and recorded: the thread has nothing left to do.
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return notifier->openNotificationCount() == 1; }, 10s));
    expectAsleepForHalfASecond(thread);

    // A post and a signal still wake it.
    notifier->post(Notification{"id-2", "OTHER", "Second", "body", "text", false}, nullptr);
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return server.received().size() == 2; }, 10s));
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return notifier->openNotificationCount() == 2; }, 10s));
    server.invokeAction(server.received()[1].id, "other-key");  // closes it as a click does
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return notifier->openNotificationCount() == 1; }, 10s));
    notifier.reset();
}

// A session bus that goes away leaves the thread asleep, and a post fails at
// once with the error.
TEST(DBusNotifier, AfterTheBusWentAwayTheNotifierNeitherSpinsNorWaits) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXAndBus);
    DesktopTestKit kit(kXAndBus);
    NoPasteboard pasteboard;
    std::unique_ptr<DBusNotifier> notifier;
    const std::string thread = newThread([&] {
        notifier = std::make_unique<DBusNotifier>(pasteboard, [](std::function<void()> job) { job(); }, nullptr);
    });
    ASSERT_FALSE(thread.empty());
    kit.stopSessionBus();
    std::atomic<bool> failed{false};
    // A post made before the loss is seen may still go out; later ones fail.
    ASSERT_TRUE(velmorand_test::waitUntil(
        [&] {
            notifier->post(Notification{"id", "OTHER", "t", "b", "c", false}, [&](const std::string&) { failed = true; });
            return failed.load();
        },
        10s));
    expectAsleepForHalfASecond(thread);
    notifier.reset();
}

TEST(DBusNotifier, WithoutASessionBusPostReportsTheErrorAndNothingCrashes) {
    velmorand_test::ScopedEnvironment noBus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorand-no-bus"}};
    NoPasteboard pasteboard;
    DBusNotifier notifier(pasteboard, [](std::function<void()> job) { job(); }, nullptr);
    std::promise<std::string> error;
    auto reported = error.get_future();
    notifier.post(Notification{"id", "PASTE_FAILED", "t", "b", "c", true},
                  [&](const std::string& e) { error.set_value(e); });
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    const std::string text = reported.get();
    EXPECT_NE(text.find("No D-Bus session bus"), std::string::npos) << text;
}

}  // namespace
