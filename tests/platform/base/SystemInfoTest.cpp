/*
 * Tests the system readers through injectable inputs. residentMemoryMiB reads the resident page
 * count from a statm file and turns it into whole MiB, giving 0 on failure. readHardwareModel
 * takes a trimmed environment value before a firmware file, and an override can replace the
 * result. parseProcessorFacts counts cores and threads only over the allowed CPUs. systemParameter
 * maps a dotted name to a file under a root and rejects malformed names. Real-machine checks run
 * alongside each injected case.
 */
#include "platform/base/SystemInfo.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace {

std::filesystem::path writeFile(const std::string& name, const std::string& contents) {
    // Files live under gtest's temporary folder; a second call with the same name overwrites the
    // first.
    const auto path = std::filesystem::path(testing::TempDir()) / name;
    std::ofstream(path) << contents;
    return path;
}

TEST(SystemInfoTest, ResidentMemoryCountsWholeMebibytes) {
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages this is 1280 + 1 = 1281 resident pages, which is 5 MiB plus one page
    // and floors to 5.
    const std::uint64_t pages = (5u << 20) / pageSize + 1;  // a little over 5 MiB
    const auto statm = writeFile("statm", "100000 " + std::to_string(pages) + " 300 4 0 500 0\n");
    EXPECT_EQ(platform::residentMemoryMiB(statm), 5u);
    // Both unparsable contents and a missing file yield 0.
    EXPECT_EQ(platform::residentMemoryMiB(writeFile("statm-garbage", "not numbers")), 0u);
    EXPECT_EQ(platform::residentMemoryMiB("/nonexistent/statm"), 0u);
}

TEST(SystemInfoTest, ResidentMemoryOfThisProcessGrowsWithTouchedMemory) {
    const std::size_t size = 64u << 20;
    const std::unique_ptr<char[]> block(new char[size]);
    // Writes through a volatile pointer, one per page, so the compiler
    // cannot drop the allocation.
    volatile char* touch = block.get();
    // One write every 4096 bytes touches each page, so all 64 MiB become resident.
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
    // A non-blank environment value wins after trimming; a blank one falls through to the file; a
    // missing or blank file gives the empty string.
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
    // The expectation uses the same variable and firmware file as hardwareModel, so the test holds
    // on any machine.
    const std::string machine = platform::readHardwareModel(std::getenv("VELMORAND_HARDWARE_MODEL"),
                                                            "/sys/class/dmi/id/product_name");
    EXPECT_EQ(platform::hardwareModel(), machine);
    platform::setHardwareModelOverride(" Mac14,2\n");
    EXPECT_EQ(platform::hardwareModel(), "Mac14,2");
    // Passing nullopt clears the override.
    platform::setHardwareModelOverride(std::nullopt);
    EXPECT_EQ(platform::hardwareModel(), machine);
}

// Two sockets of two cores with two threads each (eight CPUs), shortened to
// the fields read; CPUs 4 to 7 sit on the second socket.
std::string twoSocketCpuinfo() {
    std::string text;
    for (int cpu = 0; cpu < 8; ++cpu) {
        text += "processor\t: " + std::to_string(cpu) + "\n";
        text += "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 79\n";
        text += "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n";
        // cpu / 4 puts CPUs 0–3 on socket 0 and 4–7 on socket 1. cpu % 2 gives each socket cores 0
        // and 1 with two threads each, so there are four distinct cores.
        text += "physical id\t: " + std::to_string(cpu / 4) + "\n";
        text += "core id\t\t: " + std::to_string(cpu % 2) + "\n\n";
    }
    return text;
}

// An ARM kernel: no model name, no topology, a "processor" line that names
// the chip instead of a CPU, implementer and architecture codes.
const char* kArmCpuinfo =
    "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU part\t: 0xd08\n\n"
    "processor\t: 1\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU part\t: 0xd08\n\n"
    "Hardware\t: BCM2835\n";

TEST(SystemInfoTest, ProcessorFactsComeFromCpuinfoForTheCpusTheProcessMayUse) {
    struct Case {
        const char* what;
        std::string cpuinfo;
        std::set<std::uint32_t> allowed;
        platform::ProcessorFacts expected;
    };
    const std::string xeon = "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz";
    // An empty allowed set means every CPU. {0, 5} is socket 0 core 0 plus socket 1 core 1, giving
    // 2 cores and 2 threads. On ARM, the implementer and architecture fill vendor and family, and
    // cores stay unknown.
    const Case cases[] = {
        {"every CPU", twoSocketCpuinfo(), {}, {xeon, "GenuineIntel", "6", 4u, 8u}},
        {"the first socket's CPUs", twoSocketCpuinfo(), {0, 1, 2, 3}, {xeon, "GenuineIntel", "6", 2u, 4u}},
        {"one thread of each of two cores", twoSocketCpuinfo(), {0, 5}, {xeon, "GenuineIntel", "6", 2u, 2u}},
        {"ARM: no name, no cores", kArmCpuinfo, {}, {"", "0x41", "8", std::nullopt, 2u}},
        {"nothing to read", "", {}, {"", "", "", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::parseProcessorFacts(c.cpuinfo, c.allowed), c.expected);
    }
}

TEST(SystemInfoTest, ThisMachineNamesAtLeastItsThreads) {
    const platform::ProcessorFacts& facts = platform::processorFacts();
    ASSERT_TRUE(facts.threads);
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    // Threads equal the CPUs in this process's affinity mask, not the machine's total.
    EXPECT_EQ(*facts.threads, std::uint32_t(CPU_COUNT(&mask)));
    if (facts.cores) {
        EXPECT_LE(*facts.cores, *facts.threads);
    }
}

TEST(SystemInfoTest, SystemParametersAreReadByTheirDottedName) {
    // A fake tree: kernel/ostype is a parameter, while "secret" sits outside any valid dotted
    // name.
    const auto root = std::filesystem::path(testing::TempDir()) / "sys";
    std::filesystem::create_directories(root / "kernel");
    std::ofstream(root / "kernel" / "ostype") << "Linux\n";
    std::ofstream(root / "secret") << "not a parameter\n";
    EXPECT_EQ(platform::systemParameter("kernel.ostype", root), "Linux");
    // A missing file, a bare folder, empty parts, leading or trailing dots, a slash, or a climbing
    // path all give the empty string, so "secret" is never read.
    for (const char* name : {"kernel.missing", "", "kernel", "kernel..ostype", ".kernel.ostype", "kernel.ostype.",
                             "kernel/ostype", "kernel.../secret"}) {
        EXPECT_EQ(platform::systemParameter(name, root), "") << name;
    }
    // The default root is the running system's, which reports "Linux" here.
    EXPECT_EQ(platform::systemParameter("kernel.ostype"), "Linux");
}

}  // namespace
