#include "platform/base/SystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

std::filesystem::path writeFile(const std::string& name, const std::string& contents) {
    const auto path = std::filesystem::path(testing::TempDir()) / name;
    std::ofstream(path) << contents;
    return path;
}

TEST(SystemInfoTest, ResidentMemoryCountsWholeMebibytes) {
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t pages = (5u << 20) / pageSize + 1;  // a little over 5 MiB
    const auto statm = writeFile("statm", "100000 " + std::to_string(pages) + " 300 4 0 500 0\n");
    EXPECT_EQ(platform::residentMemoryMiB(statm), 5u);
    EXPECT_EQ(platform::residentMemoryMiB(writeFile("statm-garbage", "not numbers")), 0u);
    EXPECT_EQ(platform::residentMemoryMiB("/nonexistent/statm"), 0u);
}

TEST(SystemInfoTest, ResidentMemoryOfThisProcessGrowsWithTouchedMemory) {
    const std::size_t size = 64u << 20;
    const std::unique_ptr<char[]> block(new char[size]);
    // Writes through a volatile pointer, one per page, so the compiler
    // cannot drop the allocation.
    volatile char* touch = block.get();
    for (std::size_t i = 0; i < size; i += 4096) touch[i] = 1;
    EXPECT_GE(platform::residentMemoryMiB(), 64u);
}

TEST(SystemInfoTest, HardwareModelComesFromEnvironmentThenFirmware) {
    const auto product = writeFile("product_name", "  Precision 5570\n");
    struct Case {
        const char* environment;
        std::filesystem::path file;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, product, "Precision 5570"},
        {" ThinkPad X1 \n", product, "ThinkPad X1"},
        {"   ", product, "Precision 5570"},  // a blank variable does not count
        {nullptr, "/nonexistent/product_name", ""},
        {nullptr, writeFile("product_empty", "\n"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::readHardwareModel(c.environment, c.file), c.expected)
            << (c.environment ? c.environment : "(unset)") << " " << c.file;
    }
}

TEST(SystemInfoTest, OverrideReplacesTheMachinesModelUntilCleared) {
    const std::string machine = platform::readHardwareModel(std::getenv("VELMORAND_HARDWARE_MODEL"),
                                                            "/sys/class/dmi/id/product_name");
    EXPECT_EQ(platform::hardwareModel(), machine);
    platform::setHardwareModelOverride(" Mac14,2\n");
    EXPECT_EQ(platform::hardwareModel(), "Mac14,2");
    platform::setHardwareModelOverride(std::nullopt);
    EXPECT_EQ(platform::hardwareModel(), machine);
}

}  // namespace
