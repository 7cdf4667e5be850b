#include <gtest/gtest.h>

#include <filesystem>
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
