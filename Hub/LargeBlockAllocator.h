#pragma once

// An allocator for the large, build-once arrays of configuration trees (a
// tokenizer vocabulary, its merges, the reader's work stacks).
//
// Blocks of at least largeBlockBytes are mapped directly and advised for
// transparent huge pages, so that filling them takes a handful of page
// faults instead of one per 4 KiB (faults dominate the first load of a
// multi-megabyte tokenizer file). Smaller blocks come from operator new.
// Where the kernel offers no huge pages the advice is simply ignored.

#include <cstddef>
#include <limits>
#include <new>

namespace hub {

namespace detail {

inline constexpr std::size_t largeBlockBytes = std::size_t{1} << 20;

void* allocateLargeBlock(std::size_t bytes);
void deallocateLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace detail

template <typename T>
class LargeBlockAllocator {
public:
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}  // NOLINT

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= detail::largeBlockBytes) {
            return static_cast<T*>(detail::allocateLargeBlock(bytes));
        }
        return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= detail::largeBlockBytes) {
            detail::deallocateLargeBlock(block, bytes);
        } else {
            ::operator delete(block, std::align_val_t{alignof(T)});
        }
    }

    template <typename U>
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace hub
