#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "app/ui/SingleInstance.h"

namespace velmorand::ui {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceTest, ASecondHolderIsRefusedUntilTheFirstEnds) {
    const fs::path lock = fs::temp_directory_path() / ("velmorand-lock-" + std::to_string(std::random_device()()));
    {
        SingleInstance first = SingleInstance::acquire(lock);
        ASSERT_TRUE(first.acquired());
        const SingleInstance second = SingleInstance::acquire(lock);
        EXPECT_FALSE(second.acquired());
        EXPECT_FALSE(second.lockFileUnusable());
        SingleInstance moved(std::move(first));
        EXPECT_TRUE(moved.acquired());
        EXPECT_FALSE(SingleInstance::acquire(lock).acquired());
    }
    EXPECT_TRUE(SingleInstance::acquire(lock).acquired());
    fs::remove(lock);
}

fs::path freshLock() {
    return fs::temp_directory_path() / ("velmorand-lock-" + std::to_string(std::random_device()()) + ".lock");
}

bool readable(int descriptor, int milliseconds) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

TEST(SingleInstanceTest, ALaterStartAsksTheHolderToShowItself) {
    const fs::path lock = freshLock();
    // A socket file left by a holder that died is replaced.
    std::ofstream(SingleInstance::requestSocketPath(lock)) << "stale";
    SingleInstance first = SingleInstance::acquire(lock);
    ASSERT_TRUE(first.acquired());
    ASSERT_GE(first.requestDescriptor(), 0);
    int shown = 0;
    for (int round = 0; round < 2; ++round) {
        auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToShow(lock); });
        ASSERT_TRUE(readable(first.requestDescriptor(), 5000));
        first.answerRequests([&] { ++shown; });
        EXPECT_TRUE(asked.get());
        EXPECT_EQ(shown, round + 1);
    }
    first.answerRequests([&] { ++shown; });  // nothing waiting: returns at once
    EXPECT_EQ(shown, 2);
}

TEST(SingleInstanceTest, NobodyToAskOrNoAnswerIsFalse) {
    const fs::path lock = freshLock();
    EXPECT_FALSE(SingleInstance::askToShow(lock, std::chrono::milliseconds(200)));  // no holder at all
    {
        SingleInstance silent = SingleInstance::acquire(lock);  // holds, never answers
        ASSERT_TRUE(silent.acquired());
        EXPECT_FALSE(SingleInstance::askToShow(lock, std::chrono::milliseconds(300)));
    }
    EXPECT_FALSE(fs::exists(SingleInstance::requestSocketPath(lock))) << "the holder takes its socket with it";
    fs::remove(lock);
}

TEST(SingleInstanceTest, AnUnusableLockFileIsReportedAsSuch) {
    const SingleInstance guard = SingleInstance::acquire("/nonexistent-folder/velmorand.lock");
    EXPECT_FALSE(guard.acquired());
    EXPECT_TRUE(guard.lockFileUnusable());
}

TEST(SingleInstanceTest, TheLockLivesInTheRuntimeFolder) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(SingleInstance::defaultLockPath(), fs::path("/run/user/4242/velmorand.lock"));
}

}  // namespace
}  // namespace velmorand::ui
