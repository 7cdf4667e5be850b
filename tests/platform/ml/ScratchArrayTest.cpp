#include "platform/ml/ScratchArray.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

// Pages of [data, data + bytes) that are resident.
size_t residentPages(const void* data, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> map((bytes + page - 1) / page);
    if (mincore(const_cast<void*>(data), bytes, map.data()) != 0) return SIZE_MAX;
    return size_t(std::count_if(map.begin(), map.end(), [](unsigned char bit) { return bit & 1; }));
}

TEST(ScratchArrayTest, PagesAreResidentOnlyBetweenFirstUseAndRelease) {
    // Large enough for huge pages, and not a multiple of a page.
    ScratchArray<float> scratch((size_t(5) << 20) + 3);
    const size_t bytes = scratch.size() * sizeof(float);
    EXPECT_EQ(residentPages(scratch.data(), bytes), 0u);
    std::fill(scratch.begin(), scratch.end(), 1.5f);
    EXPECT_GT(residentPages(scratch.data(), bytes), 0u);
    scratch.release();
    EXPECT_EQ(residentPages(scratch.data(), bytes), 0u);
    // Still usable, with no allocation: reads as zero, then holds what is written.
    EXPECT_EQ(scratch[0], 0.0f);
    EXPECT_EQ(scratch[scratch.size() - 1], 0.0f);
    scratch[scratch.size() - 1] = 2.0f;
    EXPECT_EQ(scratch[scratch.size() - 1], 2.0f);

    ScratchArray<float> moved(std::move(scratch));
    EXPECT_EQ(moved[moved.size() - 1], 2.0f);
    EXPECT_EQ(scratch.size(), 0u);
    scratch.release();  // an empty array releases nothing
}

TEST(ScratchArrayTest, ReleasingPartOfABufferKeepsThePagesAroundIt) {
    std::vector<uint8_t> bytes(size_t(64) << 10, 7);
    // Only whole pages inside the range go; the partial pages at either end
    // keep their contents.
    releasePages(bytes.data() + 100, 5000);
    EXPECT_EQ(bytes[100], 7);
    EXPECT_EQ(bytes[5099], 7);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100, [](uint8_t b) { return b == 7; }));
}

}  // namespace
}  // namespace platform
