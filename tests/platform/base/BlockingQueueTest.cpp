/*
 * Tests BlockingQueue: values come out first in, first out. Only the first close returns true, and
 * a closed queue refuses pushes but still hands out what it holds, then nullopt on every later
 * pop. A consumer blocked in pop receives every value in order and ends once the queue is closed.
 */
#include "platform/base/BlockingQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(BlockingQueueTest, HandsOutValuesInOrderAndDrainsAfterClosing) {
    BlockingQueue<std::string> queue;
    EXPECT_TRUE(queue.push("a"));
    EXPECT_TRUE(queue.push("b"));
    EXPECT_TRUE(queue.close());
    EXPECT_FALSE(queue.close()) << "only the first close reports closing";
    EXPECT_FALSE(queue.push("late")) << "a closed queue refuses values";
    EXPECT_TRUE(queue.isClosed());
    EXPECT_EQ(queue.pop(), "a");
    EXPECT_EQ(queue.pop(), "b");
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BlockingQueueTest, AWaitingConsumerGetsEveryValueThenTheEnd) {
    BlockingQueue<int> queue;
    std::vector<int> received;
    // Loops until pop returns nullopt, which happens only after close and once the queue is empty.
    std::thread consumer([&] {
        while (const auto value = queue.pop()) received.push_back(*value);
    });
    for (int i = 0; i < 1000; ++i) queue.push(i);
    queue.close();
    consumer.join();
    ASSERT_EQ(received.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(received[std::size_t(i)], i);
}

}  // namespace
}  // namespace platform
