// The small state holders of the client: broadcaster, progress tree and
// network state.

#include "Hub/Broadcaster.h"
#include "Hub/NetworkMonitor.h"
#include "Hub/Progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace hub {
namespace {

// The early subscriber receives every broadcast in order, so values queue per subscriber. The late
// one subscribed after 1 and 2, so it starts at 2, the latest state, not at the initial 0.
TEST(BroadcasterTest, LateSubscribersLearnTheLatestStateThenEveryLaterOne) {
    Broadcaster<int> broadcaster([] { return std::optional<int>(0); });
    auto early = broadcaster.subscribe();
    EXPECT_EQ(early->next(), 0);  // the initial state
    broadcaster.broadcast(1);
    broadcaster.broadcast(2);
    auto late = broadcaster.subscribe();
    broadcaster.broadcast(3);
    EXPECT_EQ(early->next(), 1);
    EXPECT_EQ(early->next(), 2);
    EXPECT_EQ(early->next(), 3);
    EXPECT_EQ(late->next(), 2);
    EXPECT_EQ(late->next(), 3);
}

TEST(BroadcasterTest, NoInitialStateAndEndOfStream) {
    // The factory returns an empty optional, so a new subscriber gets no initial value and next()
    // waits for the producer's 7. The broadcaster lives on the heap so reset() can destroy it
    // while the stream is still held.
    auto broadcaster = std::make_unique<Broadcaster<int>>([] { return std::optional<int>(); });
    auto stream = broadcaster->subscribe();
    std::thread producer([&] { broadcaster->broadcast(7); });
    EXPECT_EQ(stream->next(), 7);
    producer.join();
    // Reading a value does not unsubscribe; the stream stays registered until it is dropped.
    EXPECT_EQ(broadcaster->subscriberCount(), 1u);
    broadcaster.reset();
    EXPECT_EQ(stream->next(), std::nullopt);  // the broadcaster is gone
}

TEST(BroadcasterTest, DroppedSubscriptionsAreRemoved) {
    Broadcaster<int> broadcaster({});
    { auto stream = broadcaster.subscribe(); }
    // The stream is destroyed at the end of the inner block, and that alone unregisters it.
    EXPECT_EQ(broadcaster.subscriberCount(), 0u);
}

TEST(ProgressTest, ChildrenContributeTheirShareUntilFinished) {
    // Three parent units, each child worth one. When the first child finishes, the fraction is
    // 1/3. The second at 50 of 100 adds 0.5, giving 1.5/3. Once both finish, the completed count
    // is 2. A zero total reports 0 rather than dividing by zero.
    Progress overall(3);
    auto first = overall.addChild(100, 1);
    first->setCompletedUnitCount(100);
    EXPECT_DOUBLE_EQ(overall.fractionCompleted(), 1.0 / 3);
    auto second = overall.addChild(100, 1);
    second->setCompletedUnitCount(50);
    EXPECT_DOUBLE_EQ(overall.fractionCompleted(), 1.5 / 3);
    second->setCompletedUnitCount(100);
    EXPECT_EQ(overall.completedUnitCount(), 2);
    EXPECT_DOUBLE_EQ(Progress(0).fractionCompleted(), 0.0);
}

TEST(NetworkMonitorTest, PathUpdatesDecideInOrderAndTheClientSettingWins) {
    ::unsetenv("CI_DISABLE_NETWORK_MONITOR");
    auto source = std::make_unique<ManualNetworkPathSource>();
    // The raw pointer is taken before ownership moves into the monitor, so the test can still push
    // path updates.
    auto* paths = source.get();
    NetworkMonitor monitor(std::move(source));
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode());  // online until told otherwise

    paths->push({false, false, false});
    EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
    // An empty client setting defers to the monitor. An explicit false overrides the monitor's
    // offline verdict, and an explicit true forces offline even when the path is online.
    EXPECT_TRUE(decideOfflineMode(std::nullopt, monitor));
    EXPECT_FALSE(decideOfflineMode(false, monitor));

    paths->push({true, true, true});  // expensive and constrained still counts as online
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
    EXPECT_TRUE(monitor.state().isExpensive());
    EXPECT_TRUE(decideOfflineMode(true, monitor));
}

TEST(NetworkMonitorTest, OnlyTheExactValueOneDisablesTheMonitor) {
    auto source = std::make_unique<ManualNetworkPathSource>();
    auto* paths = source.get();
    NetworkMonitor monitor(std::move(source));
    paths->push({false, false, false});
    // Each value is set after the monitor was built and still changes the outcome, so the variable
    // is read when state() is asked.
    for (const char* value : {"0", "true", "", "1 "}) {
        ::setenv("CI_DISABLE_NETWORK_MONITOR", value, 1);
        EXPECT_TRUE(monitor.state().shouldUseOfflineMode()) << value;
    }
    ::setenv("CI_DISABLE_NETWORK_MONITOR", "1", 1);
    EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
    ::unsetenv("CI_DISABLE_NETWORK_MONITOR");
}

TEST(NetworkMonitorTest, NetlinkSourceStartsAndStopsCleanly) {
    NetworkMonitor monitor;  // the real source; whatever the machine says, it must not hang or crash
    monitor.startMonitoring();
    (void)monitor.state().isConnected();
}

}  // namespace
}  // namespace hub
