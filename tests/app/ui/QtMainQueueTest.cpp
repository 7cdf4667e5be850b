/*
 * Checks QtMainQueue: jobs run on the GUI thread in due order, delays count from the post,
 * cancelling works, and posts from several threads all run on the thread that spins the loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "ShellTestApplication.h"
#include "app/ui/QtMainQueue.h"

namespace velmorand::ui {
namespace {

using namespace std::chrono_literals;

using testing::spinUntil;

// Every test needs the shared shell application before a queue is built.
void application() {
    testing::shellApplication();
}

// Expected order: jobs due now run in post order, a job posted from inside one runs after those
// already queued, the 60 ms job runs last and the cancelled one never runs.
TEST(QtMainQueueTest, RunsJobsOnTheGuiThreadInDueOrder) {
    application();
    QtMainQueue queue;
    std::vector<int> order;
    // The delay counts from the post, so the clock is read before it.
    const auto start = queue.now();
    queue.postAfter(60ms, [&] { order.push_back(3); });
    queue.post([&] { order.push_back(1); });
    queue.post([&] {
        order.push_back(2);
        queue.post([&] { order.push_back(4); });  // due now, but after the jobs before it
    });
    const auto cancelled = queue.postAfter(10ms, [&] { order.push_back(99); });
    queue.cancel(cancelled);
    queue.cancel(12345);  // unknown ids are harmless
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_GE(queue.now() - start, 60ms);
}

TEST(QtMainQueueTest, JobsPostedFromOtherThreadsRunOnTheQueueThread) {
    application();
    QtMainQueue queue;
    std::atomic<int> ran = 0;
    std::atomic<bool> wrongThread = false;
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    // Four threads post 50 jobs each, 200 in all, with delays of 0 to 2 ms; each job checks it
    // runs on the test's own thread.
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                queue.postAfter(std::chrono::milliseconds(i % 3), [&] {
                    if (std::this_thread::get_id() != mainThread) wrongThread = true;
                    ++ran;
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(spinUntil([&] { return ran == 200; }));
    EXPECT_FALSE(wrongThread);
}

}  // namespace
}  // namespace velmorand::ui
