#pragma once

// The probing cursor of HashTable. It decodes consecutive buckets from a
// running 64-bit window (`nextBits`) so that a linear probe reads every
// bucket word once, even though buckets are s bits wide and may straddle two
// words. At scale 5 the table has three words and the third holds only 32
// meaningful bits; the cursor counts that word as 32 bits long.
//
// The cursor may pass from the last bucket to bucket 0 once; arriving at the
// end a second time means the table has no empty bucket, which the owners'
// load limit (3/4) rules out, and stops the program.

#include <cstddef>
#include <cstdint>

#include "platform/base/Precondition.h"

namespace ordered::detail {

class HashTableBucketIterator {
public:
    HashTableBucketIterator(std::uint64_t* words, std::size_t wordCount, int scale,
                            std::size_t bucket)
        : words_(words),
          wordCount_(wordCount),
          scale_(scale),
          mask_((std::uint64_t(1) << scale) - 1),
          bucket_(bucket) {
        start(bucket);
    }

    std::size_t currentBucket() const { return bucket_; }
    std::uint64_t currentRaw() const { return raw_; }
    bool isOccupied() const { return raw_ != 0; }
    bool wrappedAround() const { return wrapped_; }
    std::uint64_t nextBits() const { return nextBits_; }
    int remainingBitCount() const { return remaining_; }

    // Writes raw contents into the current bucket (one XOR per word touched).
    void setCurrentRaw(std::uint64_t value) {
        const std::uint64_t diff = value ^ raw_;
        const std::uint64_t bit = static_cast<std::uint64_t>(bucket_) * scale_;
        const std::size_t w = bit >> 6;
        const unsigned q = bit & 63;
        words_[w] ^= diff << q;
        if (q + scale_ > 64) words_[nextWord(w)] ^= diff >> (64 - q);
        raw_ = value;
    }

    void advance() {
        ++bucket_;
        if (bucket_ == (std::size_t(1) << scale_)) {
            VELMORAND_PRECONDITION(!wrapped_, "Hash table has no unoccupied buckets");
            wrapped_ = true;
            bucket_ = 0;
        }
        if (remaining_ >= scale_) {
            raw_ = nextBits_ & mask_;
            nextBits_ >>= scale_;
            remaining_ -= scale_;
            return;
        }
        std::size_t w = (static_cast<std::uint64_t>(bucket_) * scale_) >> 6;
        if (remaining_ != 0) w = nextWord(w);
        const std::uint64_t word = words_[w];
        raw_ = (nextBits_ | (word << remaining_)) & mask_;
        nextBits_ = word >> (scale_ - remaining_);
        remaining_ = available(w) - (scale_ - remaining_);
    }

    void advanceToNextUnoccupiedBucket() {
        while (raw_ != 0) advance();
    }

private:
    int available(std::size_t w) const { return (scale_ == 5 && w == 2) ? 32 : 64; }
    std::size_t nextWord(std::size_t w) const { return w + 1 == wordCount_ ? 0 : w + 1; }

    void start(std::size_t bucket) {
        const std::uint64_t bit = static_cast<std::uint64_t>(bucket) * scale_;
        const std::size_t w = bit >> 6;
        const int q = static_cast<int>(bit & 63);
        if (q + scale_ <= 64) {
            raw_ = (words_[w] >> q) & mask_;
            const int used = q + scale_;
            nextBits_ = used >= available(w) ? 0 : words_[w] >> used;
            remaining_ = available(w) - used;
        } else {
            const std::size_t w2 = nextWord(w);
            raw_ = ((words_[w] >> q) | (words_[w2] << (64 - q))) & mask_;
            const int used = q + scale_ - 64;
            nextBits_ = words_[w2] >> used;
            remaining_ = available(w2) - used;
        }
    }

    std::uint64_t* words_;
    std::size_t wordCount_;
    int scale_;
    std::uint64_t mask_;
    std::size_t bucket_;
    std::uint64_t raw_ = 0;
    std::uint64_t nextBits_ = 0;
    int remaining_ = 0;
    bool wrapped_ = false;
};

}  // namespace ordered::detail
