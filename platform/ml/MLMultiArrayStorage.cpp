/*
 * Creates the byte buffers behind multi-arrays. A buffer is either allocated here (zero-filled,
 * 64-byte aligned and freed by the destructor) or wrapped from memory owned elsewhere and kept
 * alive by the owner handle stored beside it.
 */
#include "platform/ml/MLMultiArrayStorage.h"

#include "platform/base/Precondition.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {
namespace {

constexpr std::size_t storageAlignment = 64;

}  // namespace

std::shared_ptr<MLMultiArrayStorage> MLMultiArrayStorage::allocate(std::size_t byteCount) {
    // Never zero bytes, so even an empty array has a valid, unique data pointer.
    const std::size_t rounded =
        (std::max<std::size_t>(byteCount, 1) + storageAlignment - 1) / storageAlignment *
        storageAlignment;
    // If byteCount is within 63 of the size limit, the rounding wraps to a small value, and this
    // check turns that into bad_alloc; otherwise 100 bytes round to 128, and 0 bytes to 64.
    if (rounded < byteCount) throw std::bad_alloc();
    auto* bytes = static_cast<std::byte*>(::operator new(rounded, std::align_val_t(storageAlignment)));
    // The whole rounded block is zeroed, padding included.
    std::memset(bytes, 0, rounded);
    try {
        return std::shared_ptr<MLMultiArrayStorage>(
            new MLMultiArrayStorage(bytes, byteCount, true, nullptr));
    } catch (...) {
        ::operator delete(bytes, std::align_val_t(storageAlignment));
        throw;
    }
}

std::shared_ptr<MLMultiArrayStorage> MLMultiArrayStorage::wrap(void* bytes, std::size_t byteCount,
                                                               std::shared_ptr<const void> owner) {
    VELMORAND_PRECONDITION(bytes != nullptr || byteCount == 0,
                           "MLMultiArrayStorage: null memory of non-zero size");
    return std::shared_ptr<MLMultiArrayStorage>(new MLMultiArrayStorage(
        static_cast<std::byte*>(bytes), byteCount, false, std::move(owner)));
}

MLMultiArrayStorage::MLMultiArrayStorage(std::byte* bytes, std::size_t byteCount, bool ownsBytes,
                                         std::shared_ptr<const void> owner) noexcept
    : bytes_(bytes), byteCount_(byteCount), ownsBytes_(ownsBytes), owner_(std::move(owner)) {}

MLMultiArrayStorage::~MLMultiArrayStorage() {
    // Wrapped memory is not freed here; it is released when owner_ drops its reference.
    if (ownsBytes_) ::operator delete(bytes_, std::align_val_t(storageAlignment));
}

}  // namespace platform
