#pragma once

// The element memory behind one or more multi-arrays. Arrays hold it through
// std::shared_ptr, so several arrays (views with their own shape, strides and
// offset) can alias the same elements; the memory lives as long as any of
// them or the caller holds it.

#include <cstddef>
#include <memory>

namespace platform {

class MLMultiArrayStorage {
public:
    // Zero-filled memory aligned for vector loads (64 bytes).
    static std::shared_ptr<MLMultiArrayStorage> allocate(std::size_t byteCount);

    // Memory owned elsewhere, for example a mapped weight file; `owner` keeps
    // it alive for as long as the storage exists. Writing through an array
    // over read-only memory is the caller's error.
    static std::shared_ptr<MLMultiArrayStorage> wrap(void* bytes, std::size_t byteCount,
                                                     std::shared_ptr<const void> owner);

    MLMultiArrayStorage(const MLMultiArrayStorage&) = delete;
    MLMultiArrayStorage& operator=(const MLMultiArrayStorage&) = delete;
    ~MLMultiArrayStorage();

    std::byte* bytes() const noexcept { return bytes_; }
    std::size_t byteCount() const noexcept { return byteCount_; }

private:
    MLMultiArrayStorage(std::byte* bytes, std::size_t byteCount, bool ownsBytes,
                        std::shared_ptr<const void> owner) noexcept;

    std::byte* bytes_;
    std::size_t byteCount_;
    bool ownsBytes_;
    std::shared_ptr<const void> owner_;
};

}  // namespace platform
