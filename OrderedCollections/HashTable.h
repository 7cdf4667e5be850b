#pragma once

// The index beneath OrderedSet (and through its keys, OrderedDictionary): a
// bit-packed open-addressing table with linear probing that maps an element's
// hash to the element's offset in the owner's element array. The table stores
// neither elements nor hash bits.
//
// At scale s there are 2^s buckets of exactly s bits each, packed as one
// little-endian bit string into 64-bit words (buckets may straddle two words).
// Bucket contents 0 mean empty; offset o is stored as m ^ ((o - bias) mod m)
// with m = 2^s - 1, so that changing the bias renumbers every stored offset
// at once (used when elements are inserted or removed near the front).
//
// Header words: `scaleAndSeed` (scale in bits 0-5, the storage's own address
// shifted left by 6 above it; the whole word is the table's seed) and
// `reservedScaleAndBias` (reserved scale in bits 0-5, bias above). A third
// word keeps the seed keyed with the process secret, which is what the hash
// functions receive. Copies keep their source's seed: every stored position
// depends on it.
//
// The owner decides when a table exists and when it grows, shrinks or is
// rebuilt; this class only stores and renumbers. A table object may be
// "absent" (no storage): the owner then searches its elements linearly.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrderedCollections/Hasher.h"
#include "OrderedCollections/HashTableBucketIterator.h"
#include "platform/base/Precondition.h"

namespace ordered::detail {

static_assert(std::endian::native == std::endian::little, "bucket words are read as little-endian bytes");

class HashTable {
public:
    static constexpr int minimumScale = 5;
    static constexpr int maximumScale = 56;
    static constexpr std::size_t maximumUnhashedCount = 15;

    using BucketIterator = HashTableBucketIterator;

    // Most elements a table of this scale may index (15 below scale 5).
    static std::size_t maximumCapacity(int scale) {
        if (scale < minimumScale) return maximumUnhashedCount;
        return (std::size_t(3) << scale) >> 2;  // 2^s * 3/4, exact for s >= 2
    }

    // Below this count an owner shrinks its table (0 below scale 5).
    static std::size_t minimumCapacity(int scale) {
        if (scale < minimumScale) return 0;
        return std::size_t(1) << (scale - 2);  // 2^s / 4
    }

    // The smallest scale whose table holds `capacity` elements; 0 (no table)
    // for 15 or fewer.
    static int scaleForCapacity(std::size_t capacity) {
        if (capacity <= maximumUnhashedCount) return 0;
        VELMORAND_PRECONDITION(capacity < (std::size_t(1) << 61), "capacity too large");
        const double x = std::ceil(static_cast<double>(capacity) / 0.75);
        const std::uint64_t v = std::max<std::uint64_t>(capacity + 1, static_cast<std::uint64_t>(x));
        return 64 - std::countl_zero(v - 1);
    }

    HashTable() = default;

    HashTable(int scale, int reservedScale) {
        VELMORAND_PRECONDITION(scale >= minimumScale && scale <= maximumScale,
                               "hash table scale out of range");
        const std::size_t words = wordCount(scale);
        // One zero word of padding after the buckets lets every bucket be read
        // with a single unaligned 8-byte load (see loadBucket).
        storage_ = std::make_unique<std::uint64_t[]>(headerWords + words + 1);  // zeroed
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
        storage_[0] = static_cast<std::uint64_t>(scale) | (static_cast<std::uint64_t>(address) << 6);
        storage_[1] = static_cast<std::uint64_t>(reservedScale);
        storage_[2] = detail::hashBytes(&storage_[0], sizeof(std::uint64_t), 0x243f6a8885a308d3ULL);
    }

    HashTable(const HashTable& other) {
        if (other.storage_) {
            const std::size_t total = headerWords + wordCount(other.scale()) + 1;
            storage_ = std::make_unique_for_overwrite<std::uint64_t[]>(total);
            std::copy_n(other.storage_.get(), total, storage_.get());
        }
    }
    HashTable& operator=(const HashTable& other) {
        if (this != &other) {
            HashTable copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    HashTable(HashTable&&) noexcept = default;
    HashTable& operator=(HashTable&&) noexcept = default;

    bool exists() const { return storage_ != nullptr; }
    explicit operator bool() const { return exists(); }

    // Header fields (the absent table answers 0).
    int scale() const { return storage_ ? static_cast<int>(storage_[0] & 63) : 0; }
    int reservedScale() const { return storage_ ? static_cast<int>(storage_[1] & 63) : 0; }
    std::int64_t bias() const {
        return storage_ ? static_cast<std::int64_t>(storage_[1]) >> 6 : 0;
    }
    std::uint64_t seed() const { return storage_ ? storage_[0] : 0; }
    // The seed handed to hash functions: the table's seed keyed with the process secret.
    std::uint64_t hashSeed() const { return storage_[2]; }

    void setBias(std::int64_t bias) {
        const std::int64_t m = static_cast<std::int64_t>(bucketMask());
        if (bias < 0) bias += m;
        if (bias >= m) bias -= m;
        storage_[1] = (storage_[1] & 63) | (static_cast<std::uint64_t>(bias) << 6);
    }
    void setReservedScale(int reservedScale) {
        storage_[1] = (storage_[1] & ~std::uint64_t(63)) | static_cast<std::uint64_t>(reservedScale);
    }

    std::size_t bucketCount() const { return std::size_t(1) << scale(); }
    std::uint64_t bucketMask() const { return (std::uint64_t(1) << scale()) - 1; }
    std::size_t wordCount() const { return wordCount(scale()); }
    std::size_t capacity() const { return maximumCapacity(scale()); }
    // 0 as well when the table sits at its reserved scale: it never shrinks then.
    std::size_t minimumCapacityValue() const {
        if (!storage_ || scale() == reservedScale()) return 0;
        return minimumCapacity(scale());
    }

    static std::size_t wordCount(int scale) {
        const std::uint64_t bits = static_cast<std::uint64_t>(scale) << scale;
        VELMORAND_PRECONDITION(bits < (std::uint64_t(1) << 62), "hash table too large");
        return static_cast<std::size_t>((bits + 63) >> 6);
    }

    std::uint64_t* words() { return storage_.get() + headerWords; }
    const std::uint64_t* words() const { return storage_.get() + headerWords; }

    // Bucket contents encoding.
    [[gnu::always_inline]] std::uint64_t encode(std::size_t offset) const {
        const std::int64_t m = static_cast<std::int64_t>(bucketMask());
        std::int64_t v = static_cast<std::int64_t>(offset) - bias();
        if (v < 0) v += m;
        return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(v);
    }
    [[gnu::always_inline]] std::size_t decode(std::uint64_t raw) const {
        const std::uint64_t m = bucketMask();
        std::uint64_t v = (m ^ raw) + static_cast<std::uint64_t>(bias());
        if (v >= m) v -= m;
        return static_cast<std::size_t>(v);
    }

    // Buckets are read and written as 8 unaligned bytes starting at the byte
    // that holds the bucket's lowest bit: with s <= 56 the bucket always lies
    // within those 64 bits, so no bucket needs two reads or a branch.
    std::uint64_t raw(std::size_t bucket) const {
        return loadBucket(words(), bucket, scale(), bucketMask());
    }
    void setRaw(std::size_t bucket, std::uint64_t value) {
        // Only a table with storage has buckets. Saying so lets the optimiser
        // drop the null-storage path it cannot rule out after inlining, where
        // it would otherwise warn of an 8-byte write into nothing.
        if (!storage_) __builtin_unreachable();
        const int s = scale();
        const std::uint64_t bit = static_cast<std::uint64_t>(bucket) * static_cast<std::uint64_t>(s);
        unsigned char* byte = reinterpret_cast<unsigned char*>(words()) + (bit >> 3);
        const unsigned shift = bit & 7;
        std::uint64_t chunk;
        std::memcpy(&chunk, byte, 8);
        chunk = (chunk & ~(bucketMask() << shift)) | (value << shift);
        std::memcpy(byte, &chunk, 8);
    }
    [[gnu::always_inline]] static std::uint64_t loadBucket(const std::uint64_t* ws, std::uint64_t bucket, int scale, std::uint64_t mask) {
        const std::uint64_t bit = bucket * static_cast<std::uint64_t>(scale);
        std::uint64_t chunk;
        std::memcpy(&chunk, reinterpret_cast<const unsigned char*>(ws) + (bit >> 3), 8);
        return (chunk >> (bit & 7)) & mask;
    }
    std::optional<std::size_t> value(std::size_t bucket) const {
        const std::uint64_t r = raw(bucket);
        if (r == 0) return std::nullopt;
        return decode(r);
    }
    void setValue(std::size_t bucket, std::optional<std::size_t> offset) {
        setRaw(bucket, offset ? encode(*offset) : 0);
    }
    bool isOccupied(std::size_t bucket) const { return raw(bucket) != 0; }

    std::size_t nextWord(std::size_t w) const { return w + 1 == wordCount() ? 0 : w + 1; }
    std::size_t bucketAfter(std::size_t b) const { return b + 1 == bucketCount() ? 0 : b + 1; }
    std::size_t bucketBefore(std::size_t b) const { return b == 0 ? bucketCount() - 1 : b - 1; }

    std::size_t idealBucket(std::uint64_t hash) const { return static_cast<std::size_t>(hash & bucketMask()); }

    BucketIterator iteratorAt(std::size_t bucket) {
        return BucketIterator(words(), wordCount(), scale(), bucket);
    }

    // Empties every bucket; bias and reserved scale stay.
    void clear() { std::fill_n(words(), wordCount(), std::uint64_t(0)); }

    // Every bucket's offset, in bucket order.
    std::vector<std::optional<std::size_t>> debugContents() const {
        std::vector<std::optional<std::size_t>> contents;
        if (!storage_) return contents;
        contents.reserve(bucketCount());
        for (std::size_t b = 0; b < bucketCount(); ++b) contents.push_back(value(b));
        return contents;
    }

    double debugLoadFactor() const {
        std::size_t occupied = 0;
        for (std::size_t b = 0; b < bucketCount(); ++b) occupied += isOccupied(b);
        return static_cast<double>(occupied) / static_cast<double>(bucketCount());
    }

    std::string description() const {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "HashTable(scale: %d, reservedScale: %d, bias: %lld, seed: %llx)", scale(),
                      reservedScale(), static_cast<long long>(bias()),
                      static_cast<unsigned long long>(seed()));
        std::string text = buffer;
        std::snprintf(buffer, sizeof buffer, "\n  load factor: %g", debugLoadFactor());
        text += buffer;
        if (bucketCount() <= 127) {
            text += "\n ";
            for (std::size_t b = 0; b < bucketCount(); ++b) {
                const auto v = value(b);
                text += ' ';
                text += v ? std::to_string(*v) : std::string("_");
            }
        }
        return text;
    }

    // ----- Operations. `hashAt(offset)` answers the hash (under hashSeed())
    // of the element at an offset of the owner's array; `equalAt(offset)`
    // whether that element equals the value sought. -----

    // An offset or none, kept in one word (a sentinel for none): lookups
    // hand it around in registers, where std::optional<std::size_t> made
    // GCC spill and reload it through the stack on every lookup.
    class OptionalOffset {
    public:
        OptionalOffset() = default;
        OptionalOffset(std::size_t offset) : value_(offset) {}
        OptionalOffset(std::nullopt_t) {}
        explicit operator bool() const { return value_ != none; }
        bool has_value() const { return value_ != none; }
        std::size_t operator*() const { return value_; }
        operator std::optional<std::size_t>() const {
            return value_ == none ? std::nullopt : std::optional<std::size_t>(value_);
        }
        friend bool operator==(OptionalOffset a, OptionalOffset b) { return a.value_ == b.value_; }

    private:
        static constexpr std::size_t none = ~std::size_t(0);
        std::size_t value_ = none;
    };

    struct FindResult {
        OptionalOffset offset;
        std::size_t bucket;
    };

    // Probes from the value's ideal bucket: the offset of the equal element
    // and its bucket, or none and the empty bucket where it would go.
    template <class EqualAt>
    [[gnu::always_inline]] FindResult find(std::uint64_t hash, EqualAt&& equalAt) const {
        // The hot path: buckets are read directly rather than through a
        // cursor, which probes that end after a bucket or two - the common
        // case - do not pay for. The bucket's bit position advances by an
        // addition (no multiply on the probe's dependency chain) and wraps
        // to 0 past the last bucket.
        const auto* bytes = reinterpret_cast<const unsigned char*>(words());
        const int s = static_cast<int>(storage_[0] & 63);
        const std::uint64_t mask = (std::uint64_t(1) << s) - 1;
        const std::uint64_t bias = storage_[1] >> 6;
        const std::uint64_t endBit = (mask + 1) * static_cast<std::uint64_t>(s);
        std::uint64_t b = hash & mask;
        std::uint64_t bit = b * static_cast<std::uint64_t>(s);
        for (std::uint64_t probes = 0;; ++probes) {
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + (bit >> 3), 8);
            const std::uint64_t r = (chunk >> (bit & 7)) & mask;
            if (r == 0) return {std::nullopt, static_cast<std::size_t>(b)};
            std::uint64_t offset = (mask ^ r) + bias;
            if (offset >= mask) offset -= mask;
            if (equalAt(static_cast<std::size_t>(offset))) {
                return {static_cast<std::size_t>(offset), static_cast<std::size_t>(b)};
            }
            b = (b + 1) & mask;
            bit += static_cast<std::uint64_t>(s);
            if (bit == endBit) bit = 0;
            VELMORAND_PRECONDITION(probes < mask, "Hash table has no unoccupied buckets");
        }
    }

    // The bucket that holds `offset`, probing from the element's ideal bucket.
    std::size_t bucketHolding(std::size_t offset, std::uint64_t hash) const {
        return bucketWithRaw(hash, encode(offset));
    }

    // The first empty bucket at or after the ideal bucket of `hash`.
    std::size_t freeBucket(std::uint64_t hash) {
        BucketIterator it = iteratorAt(idealBucket(hash));
        it.advanceToNextUnoccupiedBucket();
        return it.currentBucket();
    }

    std::size_t firstOccupiedBucketInChain(std::size_t bucket) const {
        std::size_t b = bucketBefore(bucket);
        while (isOccupied(b)) b = bucketBefore(b);
        return bucketAfter(b);
    }

    // Empties `bucket` and closes the gap in its probe chain (no tombstones).
    template <class HashAt>
    void erase(std::size_t bucket, HashAt&& hashAt) {
        std::size_t hole = bucket;
        BucketIterator it = iteratorAt(hole);
        it.advance();
        if (it.isOccupied()) {
            const std::size_t chainStart = firstOccupiedBucketInChain(bucket);
            while (it.isOccupied()) {
                const std::uint64_t rawValue = it.currentRaw();
                const std::size_t ideal = idealBucket(hashAt(decode(rawValue)));
                const bool movable = hole >= chainStart ? (chainStart <= ideal && ideal <= hole)
                                                        : (ideal >= chainStart || ideal <= hole);
                if (movable) {
                    setRaw(hole, rawValue);
                    hole = it.currentBucket();
                }
                it.advance();
            }
        }
        setRaw(hole, 0);
    }

    // Renumbers the stored offsets before one element is inserted at `a`
    // into an array of n elements: offsets >= a go up by one.
    template <class HashAt>
    void adjustForInsertion(std::size_t a, std::size_t n, HashAt&& hashAt) {
        const std::size_t limit = capacity() / 3;
        if (a < n / 2) {
            setBias(bias() + 1);
            if (a <= limit) {
                for (std::size_t k = 0; k < a; ++k) {
                    setRaw(bucketWithRaw(hashAt(k), encode(k + 1)), encode(k));
                }
            } else {
                rewriteAll([&](std::size_t v) { return v <= a ? v - 1 : v; });
            }
        } else {
            if (n <= a + 1 + limit) {  // n - a - 1 <= limit, also for a == n
                for (std::size_t k = a; k < n; ++k) {
                    setRaw(bucketWithRaw(hashAt(k), encode(k)), encode(k + 1));
                }
            } else {
                rewriteAll([&](std::size_t v) { return v >= a ? v + 1 : v; });
            }
        }
    }

    // Renumbers the stored offsets before the elements lower..<upper of an
    // array of n elements are removed (their buckets already emptied):
    // offsets >= upper go down by upper - lower.
    template <class HashAt>
    void adjustForRemoval(std::size_t lower, std::size_t upper, std::size_t n, HashAt&& hashAt) {
        if (upper <= lower) return;
        const std::size_t d = upper - lower;
        const std::size_t limit = capacity() / 3;
        if (lower < (n - d) / 2) {
            if (lower < limit) {
                for (std::size_t k = 0; k < lower; ++k) {
                    setRaw(bucketWithRaw(hashAt(k), encode(k)), encode(k + d));
                }
            } else {
                rewriteAll([&](std::size_t v) { return v < lower ? v + d : v; });
            }
            setBias(bias() - static_cast<std::int64_t>(d));
        } else {
            if (n - upper < limit) {
                for (std::size_t k = upper; k < n; ++k) {
                    setRaw(bucketWithRaw(hashAt(k), encode(k)), encode(k - d));
                }
            } else {
                rewriteAll([&](std::size_t v) { return v >= upper ? v - d : v; });
            }
        }
    }

    // Enters offsets 0..<count, taken as pairwise different.
    template <class HashAt>
    void fillUnique(std::size_t count, HashAt&& hashAt) {
        const std::uint64_t mask = bucketMask();
        const int s = scale();
        const std::uint64_t bias = storage_[1] >> 6;
        auto* bytes = reinterpret_cast<unsigned char*>(words());
        for (std::size_t k = 0; k < count; ++k) {
            std::uint64_t b = hashAt(k) & mask;
            while (loadBucket(words(), b, s, mask) != 0) b = (b + 1) & mask;
            const std::uint64_t raw = mask ^ (k >= bias ? k - bias : k + mask - bias);
            const std::uint64_t bit = b * static_cast<std::uint64_t>(s);
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + (bit >> 3), 8);
            chunk |= raw << (bit & 7);  // the bucket was empty
            std::memcpy(bytes + (bit >> 3), &chunk, 8);
        }
    }

    // Enters offsets 0..<count until an element equals an earlier one;
    // answers the offset of that element, or count.
    template <class HashAt, class EqualOffsets>
    std::size_t fillUntilFirstDuplicate(std::size_t count, HashAt&& hashAt, EqualOffsets&& equal) {
        for (std::size_t k = 0; k < count; ++k) {
            BucketIterator it = iteratorAt(idealBucket(hashAt(k)));
            while (it.isOccupied()) {
                if (equal(decode(it.currentRaw()), k)) return k;
                it.advance();
            }
            it.setCurrentRaw(encode(k));
        }
        return count;
    }

    // Exchanges the offsets stored for two elements whose positions were swapped:
    // the bucket of `left` (found by probing for `a`) gets b, that of `right` gets a.
    void swapBucketValues(std::uint64_t leftHash, std::size_t a, std::uint64_t rightHash,
                          std::size_t b) {
        BucketIterator it = iteratorAt(idealBucket(leftHash));
        advanceUntilValueOrEmpty(it, a);
        it.setCurrentRaw(encode(b));
        BucketIterator it2 = iteratorAt(idealBucket(rightHash));
        advanceUntilValueOrEmpty(it2, b);
        it2.setCurrentRaw(encode(a));
    }

private:
    static constexpr std::size_t headerWords = 3;

    // The first bucket on the probe path from `hash` whose raw contents are
    // `wanted`; an empty bucket before it means the index is inconsistent.
    std::size_t bucketWithRaw(std::uint64_t hash, std::uint64_t wanted) const {
        const std::uint64_t* ws = words();
        const int s = scale();
        const std::uint64_t mask = bucketMask();
        std::uint64_t b = hash & mask;
        for (std::uint64_t probes = 0;; ++probes) {
            const std::uint64_t r = loadBucket(ws, b, s, mask);
            if (r == wanted) return static_cast<std::size_t>(b);
            VELMORAND_PRECONDITION(r != 0 && probes < mask, "hash table is inconsistent");
            b = (b + 1) & mask;
        }
    }
    void advanceUntilValueOrEmpty(BucketIterator& it, std::size_t offset) const {
        const std::uint64_t wanted = encode(offset);
        while (it.isOccupied() && it.currentRaw() != wanted) it.advance();
    }

    // One pass over every bucket, renumbering the stored offsets. Header
    // fields are read once: bucket writes could otherwise alias them.
    template <class Rewrite>
    void rewriteAll(Rewrite&& rewrite) {
        auto* bytes = reinterpret_cast<unsigned char*>(words());
        const int s = scale();
        const std::uint64_t mask = bucketMask();
        const std::uint64_t bias = storage_[1] >> 6;
        const std::uint64_t count = std::uint64_t(1) << s;
        for (std::uint64_t b = 0; b < count; ++b) {
            const std::uint64_t bit = b * static_cast<std::uint64_t>(s);
            std::uint64_t chunk;
            std::memcpy(&chunk, bytes + (bit >> 3), 8);
            const unsigned shift = bit & 7;
            const std::uint64_t r = (chunk >> shift) & mask;
            if (r == 0) continue;
            std::uint64_t v = (mask ^ r) + bias;
            if (v >= mask) v -= mask;
            const std::uint64_t w = rewrite(static_cast<std::size_t>(v));
            if (w == v) continue;
            const std::uint64_t encoded = mask ^ (w >= bias ? w - bias : w + mask - bias);
            chunk = (chunk & ~(mask << shift)) | (encoded << shift);
            std::memcpy(bytes + (bit >> 3), &chunk, 8);
        }
    }

    std::unique_ptr<std::uint64_t[]> storage_;
};

}  // namespace ordered::detail
