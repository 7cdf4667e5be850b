#pragma once

// Scratch memory that costs resident memory only while it is in use.
//
// A ScratchArray reserves its pages from the system when it is sized, but a
// page becomes resident only when first written, and release() hands every
// page back while keeping the reservation: the next use faults in zeroed
// pages again, with no allocation. A network whose scratch serves one phase
// of a window (the encoder, the log-mel front end) releases it when the phase
// ends, so the phases' peaks do not add up.
//
// Threads: like a plain array. Threads may write disjoint elements at once;
// resize() and release() need exclusive access.

#include <cstddef>
#include <utility>

namespace platform {

// Drops the resident pages wholly inside [data, data + bytes) of a private
// mapping or of anonymous memory. Anonymous pages read back as zero after
// it; a read-only file mapping reads the file's contents again.
void releasePages(const void* data, size_t bytes);

namespace detail {
void* mapScratch(size_t bytes);  // zeroed pages, none resident yet
void unmapScratch(void* data, size_t bytes);
void releaseScratch(void* data, size_t bytes);  // the last, partly used page too
}  // namespace detail

template <class T>
class ScratchArray {
public:
    ScratchArray() = default;
    explicit ScratchArray(size_t count) { resize(count); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ScratchArray(ScratchArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ScratchArray& operator=(ScratchArray&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~ScratchArray() { unmap(data_, size_ * sizeof(T)); }

    // Sizes the array to `count` zeroed elements (contents are not kept when
    // the size changes). Throws std::bad_alloc when the system refuses.
    void resize(size_t count) {
        if (count == size_) return;
        unmap(data_, size_ * sizeof(T));
        data_ = nullptr;
        size_ = 0;
        data_ = static_cast<T*>(map(count * sizeof(T)));
        size_ = count;
    }
    // Returns the pages to the system; the elements read as zero afterwards.
    void release() { detail::releaseScratch(data_, size_ * sizeof(T)); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

private:
    static void* map(size_t bytes) { return detail::mapScratch(bytes); }
    static void unmap(void* data, size_t bytes) { detail::unmapScratch(data, bytes); }

    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace platform
