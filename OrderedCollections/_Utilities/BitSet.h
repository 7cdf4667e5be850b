#pragma once

// A non-owning set of small unsigned integers over a block of 64-bit words,
// and a way to get zeroed scratch words for the length of one call. The
// ordered set marks member offsets in these while it computes intersections,
// differences, subset tests and filters, instead of building intermediate
// sets.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/base/Precondition.h"

namespace ordered::detail {

class BitSet {
public:
    BitSet(std::uint64_t* words, std::size_t wordCount) : words_(words), wordCount_(wordCount) {}

    static std::size_t wordCount(std::size_t capacity) { return (capacity + 63) / 64; }

    std::size_t wordCountValue() const { return wordCount_; }
    std::size_t capacity() const { return wordCount_ * 64; }

    bool contains(std::size_t member) const {
        const std::size_t word = member / 64;
        if (word >= wordCount_) return false;
        return (words_[word] >> (member % 64)) & 1;
    }

    // Answers true when the member was not present. The member must be below capacity().
    bool insert(std::size_t member) {
        std::uint64_t& word = words_[member / 64];
        const std::uint64_t bit = std::uint64_t(1) << (member % 64);
        const bool inserted = (word & bit) == 0;
        word |= bit;
        return inserted;
    }

    // Answers true when the member was present.
    bool remove(std::size_t member) {
        const std::size_t index = member / 64;
        if (index >= wordCount_) return false;
        const std::uint64_t bit = std::uint64_t(1) << (member % 64);
        const bool removed = (words_[index] & bit) != 0;
        words_[index] &= ~bit;
        return removed;
    }

    // Makes every member below n present; n must be at most capacity().
    void insertAll(std::size_t n) {
        std::size_t index = 0;
        for (; index < n / 64; ++index) words_[index] = ~std::uint64_t(0);
        if (n % 64 != 0) words_[index] |= (std::uint64_t(1) << (n % 64)) - 1;
    }

    std::size_t count() const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < wordCount_; ++i) total += std::popcount(words_[i]);
        return total;
    }

    bool isEmpty() const {
        for (std::size_t i = 0; i < wordCount_; ++i) {
            if (words_[i] != 0) return false;
        }
        return true;
    }

    // Calls body(member) for every member in ascending order.
    template <class Body>
    void forEach(Body&& body) const {
        for (std::size_t i = 0; i < wordCount_; ++i) {
            std::uint64_t word = words_[i];
            while (word != 0) {
                const int bit = std::countr_zero(word);
                word &= word - 1;
                body(i * 64 + static_cast<std::size_t>(bit));
            }
        }
    }

private:
    std::uint64_t* words_;
    std::size_t wordCount_;
};

// Calls body(BitSet&) with `wordCount` zeroed words and answers its result.
// Up to 128 words (1 KiB) live on the stack; larger sets come from the heap.
// Exceptions from the body pass through; the words are released either way.
template <class Body>
decltype(auto) withTemporaryBitSet(std::size_t wordCount, Body&& body) {
    constexpr std::size_t stackWords = 128;
    VELMORAND_PRECONDITION(wordCount <= SIZE_MAX / 8, "bit set size overflows");
    if (wordCount <= stackWords) {
        std::uint64_t words[stackWords];
        for (std::size_t i = 0; i < wordCount; ++i) words[i] = 0;
        BitSet bits(words, wordCount);
        return std::forward<Body>(body)(bits);
    }
    auto words = std::make_unique<std::uint64_t[]>(wordCount);  // zeroed
    BitSet bits(words.get(), wordCount);
    return std::forward<Body>(body)(bits);
}

// Same, sized for members below `capacity`.
template <class Body>
decltype(auto) withTemporaryBitSetFor(std::size_t capacity, Body&& body) {
    return withTemporaryBitSet(BitSet::wordCount(capacity), std::forward<Body>(body));
}

}  // namespace ordered::detail
