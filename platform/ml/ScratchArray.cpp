#include "platform/ml/ScratchArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace platform {

namespace {
uintptr_t pageSize() {
    static const uintptr_t size = uintptr_t(sysconf(_SC_PAGESIZE));
    return size;
}
}  // namespace

void releasePages(const void* data, size_t bytes) {
    if (!data || bytes == 0) return;
    const uintptr_t page = pageSize();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    // Advice only: when the kernel declines, the pages merely stay resident.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace detail {

void* mapScratch(size_t bytes) {
    if (bytes == 0) return nullptr;
    // Large scratch is faulted in again at every use, and a fault per 4 KiB
    // page costs more than the work on it (far more under virtualisation):
    // ask for huge pages, on a huge-page boundary.
    constexpr size_t kHugePage = size_t(2) << 20;
    const bool huge = bytes >= kHugePage;
    const size_t reserved = huge ? bytes + kHugePage : bytes;
    void* mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    if (!huge) return mapped;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (aligned + bytes + pageSize() - 1) & ~(pageSize() - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    if (start + reserved > end) munmap(reinterpret_cast<void*>(end), start + reserved - end);
    madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void releaseScratch(void* data, size_t bytes) {
    // The mapping starts on a page and owns the rest of its last page.
    releasePages(data, (bytes + pageSize() - 1) & ~(pageSize() - 1));
}

void unmapScratch(void* data, size_t bytes) {
    if (data && bytes) munmap(data, bytes);
}

}  // namespace detail

}  // namespace platform
