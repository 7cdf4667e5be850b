#pragma once

// A non-owning set of small unsigned integers over a block of 64-bit words,
// and a way to get zeroed scratch words for the length of one call. The
// ordered set marks member offsets in these while it computes intersections,
// differences, subset tests and filters, instead of building intermediate
// sets.
//
// Member m is present when bit m % 64 of word m / 64 is set. Besides marking
// and testing, the set is a bidirectional range over its members in
// ascending order, with positions (`BitSet::Index`) that step member by
// member: `startIndex`, `endIndex` (= capacity), `indexAfter`,
// `indexBefore`, `distance` and `index(i, offset[, limit])`. `BitSet::Word`
// is one word seen as a set of the positions 0 ... 63.

#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "OrderedCollections/Hasher.h"
#include "OrderedCollections/_Utilities/Description.h"
#include "OrderedCollections/_Utilities/IntegerBits.h"
#include "platform/base/Precondition.h"

namespace ordered::detail {

// A size or member given as any integer; a negative one stops the program.
template <std::integral I>
constexpr std::size_t nonNegative(I n) {
    if constexpr (std::is_signed_v<I>) VELMORAND_PRECONDITION(n >= 0, "negative bit set size or member");
    return static_cast<std::size_t>(n);
}

class BitSet {
public:
    // One word as a set of bit positions 0 ... 63. The members named form*,
    // insert*, remove*, update and next change the word; the others answer a
    // new word or a fact about it.
    struct Word {
        static constexpr std::size_t capacity = 64;

        std::uint64_t value = 0;

        constexpr Word() = default;
        constexpr explicit Word(std::uint64_t bits) : value(bits) {}

        // Bits 0 ... n - 1; all bits when n >= 64.
        static constexpr Word upTo(std::size_t n) {
            return Word(n >= capacity ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1);
        }
        // Bits from ... to - 1, with from <= to <= 64.
        static constexpr Word range(std::size_t from, std::size_t to) {
            VELMORAND_PRECONDITION(from <= to && to <= capacity, "bit range reversed or beyond the word");
            return upTo(to).subtracting(upTo(from));
        }
        static constexpr Word allBits() { return Word(~std::uint64_t(0)); }

        constexpr bool isEmpty() const { return value == 0; }
        constexpr bool isFull() const { return value == ~std::uint64_t(0); }
        constexpr std::size_t count() const { return static_cast<std::size_t>(std::popcount(value)); }

        constexpr bool contains(std::size_t bit) const { return (value & mask(bit)) != 0; }
        // Answers true when the bit was clear.
        constexpr bool insert(std::size_t bit) {
            const std::uint64_t m = mask(bit);
            const bool inserted = (value & m) == 0;
            value |= m;
            return inserted;
        }
        // Answers true when the bit was set.
        constexpr bool remove(std::size_t bit) {
            const std::uint64_t m = mask(bit);
            const bool removed = (value & m) != 0;
            value &= ~m;
            return removed;
        }
        constexpr void update(std::size_t bit, bool present) {
            const std::uint64_t m = mask(bit);
            value = present ? value | m : value & ~m;
        }

        // Sets the bits below n (all of them when n >= 64).
        constexpr void insertAll(std::size_t n) { value |= upTo(n).value; }
        // Clears the bits below n.
        constexpr void removeAllUpTo(std::size_t n) { value &= ~upTo(n).value; }
        // Clears the bits up to and including n.
        constexpr void removeAllThrough(std::size_t n) {
            value &= n >= capacity ? 0 : ~upTo(n + 1).value;
        }
        // Clears the bits from n upwards.
        constexpr void removeAllFrom(std::size_t n) { value &= upTo(n).value; }

        // The lowest set bit; none when empty.
        constexpr std::optional<std::size_t> firstMember() const { return position(lastSetBit(value)); }
        // The highest set bit; none when empty.
        constexpr std::optional<std::size_t> lastMember() const { return position(firstSetBit(value)); }

        // Counting set bits from the lowest (n = 0 is the lowest): when
        // n < count(), sets n to 0 and answers the position of bit number n;
        // otherwise subtracts count() from n and answers none. Called on
        // word after word with the same n, it finds member n of all of them.
        constexpr std::optional<std::size_t> nthElement(std::size_t& n) const { return nth(n, false); }
        // The same, counting from the highest set bit.
        constexpr std::optional<std::size_t> nthElementFromEnd(std::size_t& n) const { return nth(n, true); }

        constexpr Word complement() const { return Word(~value); }
        constexpr void formComplement() { value = ~value; }
        // (`union` is a keyword.)
        constexpr Word unionWith(Word other) const { return Word(value | other.value); }
        constexpr void formUnion(Word other) { value |= other.value; }
        constexpr Word intersection(Word other) const { return Word(value & other.value); }
        constexpr void formIntersection(Word other) { value &= other.value; }
        constexpr Word symmetricDifference(Word other) const { return Word(value ^ other.value); }
        constexpr void formSymmetricDifference(Word other) { value ^= other.value; }
        constexpr Word subtracting(Word other) const { return Word(value & ~other.value); }
        constexpr void subtract(Word other) { value &= ~other.value; }

        // Shifts by n modulo 64.
        constexpr Word shiftedDown(std::size_t n) const { return Word(value >> (n % capacity)); }
        constexpr Word shiftedUp(std::size_t n) const { return Word(value << (n % capacity)); }

        // Takes out and answers the lowest set bit; none when empty. Bits
        // come out in ascending order.
        constexpr std::optional<std::size_t> next() {
            if (value == 0) return std::nullopt;
            const auto bit = static_cast<std::size_t>(std::countr_zero(value));
            value &= value - 1;
            return bit;
        }

        // Lowercase hexadecimal, without leading zeros.
        std::string description() const { return lowercaseHex(value); }

        friend constexpr bool operator==(Word, Word) = default;
        friend void hashInto(Hasher& hasher, const Word& word) { hasher.combine(word.value); }

    private:
        static constexpr std::uint64_t mask(std::size_t bit) {
            VELMORAND_PRECONDITION(bit < capacity, "bit beyond the word");
            return std::uint64_t(1) << bit;
        }
        constexpr std::optional<std::size_t> nth(std::size_t& n, bool fromEnd) const {
            const std::size_t c = count();
            if (n >= c) {
                n -= c;
                return std::nullopt;
            }
            const std::size_t rank = std::exchange(n, 0);
            if (rank == 0) return fromEnd ? lastMember() : firstMember();
            return position(bitRanked(value, static_cast<int>(fromEnd ? c - 1 - rank : rank)));
        }
        static constexpr std::optional<std::size_t> position(std::optional<int> bit) {
            if (!bit) return std::nullopt;
            return static_cast<std::size_t>(*bit);
        }
    };

    // A position in the set: the member itself. Ordered by value.
    struct Index {
        struct Split {
            std::size_t word;
            std::size_t bit;
            friend constexpr bool operator==(Split, Split) = default;
        };

        std::size_t value = 0;

        constexpr Index() = default;
        // From any integer; a negative one stops the program.
        template <std::integral I>
        constexpr explicit Index(I member) : value(nonNegative(member)) {}
        // word * 64 + bit; stops the program when that overflows.
        constexpr Index(std::size_t word, std::size_t bit) {
            VELMORAND_PRECONDITION(word <= (SIZE_MAX - bit) / Word::capacity, "bit set index overflows");
            value = word * Word::capacity + bit;
        }

        constexpr std::size_t word() const { return value / Word::capacity; }
        constexpr std::size_t bit() const { return value % Word::capacity; }
        constexpr Split split() const { return {word(), bit()}; }
        // Like split(), except that the position just past a word's last bit
        // (a non-zero multiple of 64) stays in that word as bit 64: the word
        // whose bits lie below the position.
        constexpr Split endSplit() const {
            if (value != 0 && bit() == 0) return {word() - 1, Word::capacity};
            return split();
        }

        friend constexpr auto operator<=>(Index, Index) = default;
        friend void hashInto(Hasher& hasher, const Index& index) { hasher.combine(index.value); }
    };

    class Iterator;
    class const_iterator;

    BitSet(std::uint64_t* words, std::size_t wordCount) : words_(words), wordCount_(wordCount) {
        VELMORAND_PRECONDITION(wordCount <= SIZE_MAX / Word::capacity, "bit set capacity overflows");
    }

    // The words that hold members below `capacity`.
    template <std::integral I>
    static std::size_t wordCount(I capacity) {
        const std::size_t n = nonNegative(capacity);
        VELMORAND_PRECONDITION(n <= SIZE_MAX - (Word::capacity - 1), "bit set capacity overflows");
        return (n + Word::capacity - 1) / Word::capacity;
    }

    std::size_t wordCountValue() const { return wordCount_; }
    std::size_t capacity() const { return wordCount_ * Word::capacity; }
    bool isWithinBounds(std::size_t member) const { return member < capacity(); }

    // False for members beyond the last word.
    bool contains(std::size_t member) const {
        const Index::Split at = Index(member).split();
        return at.word < wordCount_ && wordAt(at.word).contains(at.bit);
    }

    // Answers true when the member was not present. The member must be below capacity().
    bool insert(std::size_t member) {
        return change(member, [](Word& word, std::size_t bit) { return word.insert(bit); });
    }

    // Answers true when the member was present; false for members beyond the last word.
    bool remove(std::size_t member) {
        if (!isWithinBounds(member)) return false;
        return change(member, [](Word& word, std::size_t bit) { return word.remove(bit); });
    }

    // Adds or removes the member, which must be below capacity(); answers
    // whether it lies in the last word.
    bool update(std::size_t member, bool present) {
        change(member, [present](Word& word, std::size_t bit) {
            word.update(bit, present);
            return present;
        });
        return Index(member).word() == wordCount_ - 1;
    }

    // Makes every member below n present; n must be at most capacity().
    void insertAll(std::size_t n) {
        VELMORAND_PRECONDITION(n <= capacity(), "bit set member beyond its capacity");
        const Index::Split end = Index(n).split();
        for (std::size_t i = 0; i < end.word; ++i) words_[i] = Word::allBits().value;
        if (end.bit != 0) words_[end.word] |= Word::upTo(end.bit).value;
    }

    std::size_t count() const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < wordCount_; ++i) total += wordAt(i).count();
        return total;
    }

    bool isEmpty() const {
        for (std::size_t i = 0; i < wordCount_; ++i) {
            if (words_[i] != 0) return false;
        }
        return true;
    }

    Iterator makeIterator() const;

    // Calls body(member) for every member in ascending order.
    template <class Body>
    void forEach(Body&& body) const;

    // --- Positions ---

    // The smallest member, or endIndex() when there is none.
    Index startIndex() const {
        std::size_t n = 0;
        if (wordCount_ == 0) return endIndex();
        return nthMemberUpwards(0, wordAt(0), n).value_or(endIndex());
    }

    Index endIndex() const { return Index(capacity()); }

    // The next larger member, or endIndex(); i need not be a member but must
    // lie below endIndex().
    Index indexAfter(Index i) const {
        VELMORAND_PRECONDITION(i < endIndex(), "bit set index at or beyond the end");
        const Index::Split at = i.split();
        Word word = wordAt(at.word);
        word.removeAllThrough(at.bit);
        std::size_t n = 0;
        return nthMemberUpwards(at.word, word, n).value_or(endIndex());
    }

    // The next smaller member; there must be one, and i must be at most endIndex().
    Index indexBefore(Index i) const {
        const std::optional<Index> before = step(i, -1, false);
        VELMORAND_PRECONDITION(before.has_value(), "no bit set member before the index");
        return *before;
    }

    // The number of members from the smaller position up to (not including)
    // the larger one; negative when `from` is the larger.
    std::ptrdiff_t distance(Index from, Index to) const {
        VELMORAND_PRECONDITION(from <= endIndex() && to <= endIndex(), "bit set index beyond the end");
        if (from > to) return -static_cast<std::ptrdiff_t>(countBetween(to.value, from.value));
        return static_cast<std::ptrdiff_t>(countBetween(from.value, to.value));
    }

    // The position `offset` members away from i, which must be a member or
    // endIndex(). Stepping up may end exactly at endIndex(); stepping beyond
    // it, or before the first member, stops the program.
    Index index(Index i, std::ptrdiff_t offset) const {
        const std::optional<Index> result = step(i, offset, true);
        VELMORAND_PRECONDITION(result.has_value(), "bit set index stepped past its members");
        return *result;
    }

    // The same, answering none when the result would pass `limit` (a limit
    // on the other side of i does not apply).
    std::optional<Index> index(Index i, std::ptrdiff_t offset, Index limit) const {
        VELMORAND_PRECONDITION(limit <= endIndex(), "bit set index beyond the end");
        const std::optional<Index> result = step(i, offset, true);
        const bool limitAhead = offset >= 0 ? limit >= i : limit <= i;
        if (!limitAhead) {
            VELMORAND_PRECONDITION(result.has_value(), "bit set index stepped past its members");
            return result;
        }
        if (!result || (offset >= 0 ? *result > limit : *result < limit)) return std::nullopt;
        return result;
    }

    // The member at a position, which must be a member.
    std::size_t operator[](Index i) const {
        VELMORAND_PRECONDITION(contains(i.value), "bit set index is not a member");
        return i.value;
    }

    const_iterator begin() const;
    const_iterator end() const;

private:
    Word wordAt(std::size_t i) const { return Word(words_[i]); }

    // Applies `op(word, bit)` to the member's word and stores the word back.
    template <class Op>
    bool change(std::size_t member, Op op) {
        VELMORAND_PRECONDITION(isWithinBounds(member), "bit set member beyond its capacity");
        const Index::Split at = Index(member).split();
        Word word = wordAt(at.word);
        const bool result = op(word, at.bit);
        words_[at.word] = word.value;
        return result;
    }

    // Member number n (0 = the first) counting upwards through `word` (the
    // bits of word w still to count) and the words after it; none when the
    // words run out first, with n reduced by every member passed.
    std::optional<Index> nthMemberUpwards(std::size_t w, Word word, std::size_t& n) const {
        for (;;) {
            if (const auto bit = word.nthElement(n)) return Index(w, *bit);
            if (++w >= wordCount_) return std::nullopt;
            word = wordAt(w);
        }
    }

    // The same counting downwards through word w and the words before it.
    std::optional<Index> nthMemberDownwards(std::size_t w, Word word, std::size_t& n) const {
        for (;;) {
            if (const auto bit = word.nthElementFromEnd(n)) return Index(w, *bit);
            if (w == 0) return std::nullopt;
            word = wordAt(--w);
        }
    }

    // The position `offset` members away from i, or none when the members
    // run out first (ending exactly at endIndex() counts as reaching it).
    // With `fromMember`, i must be a member or endIndex(); otherwise any
    // position up to endIndex() will do.
    std::optional<Index> step(Index i, std::ptrdiff_t offset, bool fromMember) const {
        VELMORAND_PRECONDITION(i <= endIndex(), "bit set index beyond the end");
        VELMORAND_PRECONDITION(!fromMember || i == endIndex() || contains(i.value),
                               "bit set index is not a member");
        if (offset > 0) {
            const Index::Split at = i.split();
            if (at.word >= wordCount_) return std::nullopt;  // i is endIndex()
            // The bits at or above i, so that i itself is member number 0.
            Word word = wordAt(at.word);
            word.removeAllUpTo(at.bit);
            std::size_t n = static_cast<std::size_t>(offset);
            const std::optional<Index> found = nthMemberUpwards(at.word, word, n);
            if (!found && n == 0) return endIndex();
            return found;
        }
        if (offset < 0) {
            const Index::Split at = i.endSplit();
            if (at.word >= wordCount_) return std::nullopt;  // no words at all
            Word word = wordAt(at.word);
            word.removeAllFrom(at.bit);
            // The member just below i is number 0.
            std::size_t n = static_cast<std::size_t>(-(offset + 1));
            return nthMemberDownwards(at.word, word, n);
        }
        return i;
    }

    // The number of members in [from, to), with from <= to <= capacity().
    std::size_t countBetween(std::size_t from, std::size_t to) const {
        if (from == to) return 0;
        const Index::Split first = Index(from).split();
        const Index::Split last = Index(to).endSplit();  // the word holding to - 1
        if (first.word == last.word) {
            return wordAt(first.word).intersection(Word::range(first.bit, last.bit)).count();
        }
        std::size_t total = wordAt(first.word).subtracting(Word::upTo(first.bit)).count();
        for (std::size_t w = first.word + 1; w < last.word; ++w) total += wordAt(w).count();
        return total + wordAt(last.word).intersection(Word::upTo(last.bit)).count();
    }

    std::uint64_t* words_;
    std::size_t wordCount_;
};

// Hands out the members in ascending order, one per next().
class BitSet::Iterator {
public:
    explicit Iterator(const BitSet& bits)
        : bits_(bits), word_(bits.wordCount_ == 0 ? Word() : bits.wordAt(0)) {}

    std::optional<std::size_t> next() {
        while (word_.isEmpty()) {
            if (index_ + 1 >= bits_.wordCount_) return std::nullopt;
            word_ = bits_.wordAt(++index_);
        }
        return index_ * Word::capacity + *word_.next();
    }

private:
    BitSet bits_;
    std::size_t index_ = 0;  // the word being read
    Word word_;              // its members not yet handed out
};

// The standard-library view of the same walk (bidirectional; the
// position after the last member is end()).
class BitSet::const_iterator {
public:
    using iterator_concept = std::bidirectional_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // dereferences to a value
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::size_t;

    const_iterator() = default;
    const_iterator(const BitSet& bits, Index index) : bits_(bits), index_(index) {}

    std::size_t operator*() const { return bits_[index_]; }
    Index index() const { return index_; }
    const_iterator& operator++() {
        index_ = bits_.indexAfter(index_);
        return *this;
    }
    const_iterator operator++(int) {
        const_iterator old = *this;
        ++*this;
        return old;
    }
    const_iterator& operator--() {
        index_ = bits_.indexBefore(index_);
        return *this;
    }
    const_iterator operator--(int) {
        const_iterator old = *this;
        --*this;
        return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

private:
    BitSet bits_{nullptr, 0};
    Index index_;
};

inline BitSet::Iterator BitSet::makeIterator() const { return Iterator(*this); }

template <class Body>
void BitSet::forEach(Body&& body) const {
    Iterator members(*this);
    while (const auto member = members.next()) body(*member);
}

inline BitSet::const_iterator BitSet::begin() const { return const_iterator(*this, startIndex()); }
inline BitSet::const_iterator BitSet::end() const { return const_iterator(*this, endIndex()); }

// Calls body(BitSet&) with `wordCount` zeroed words and answers its result.
// Up to 128 words (1 KiB) live on the stack; larger sets come from the heap.
// Exceptions from the body pass through; the words are released either way.
// A negative or overflowing size stops the program.
template <std::integral I, class Body>
decltype(auto) withTemporaryBitSet(I wordCount, Body&& body) {
    constexpr std::size_t stackWords = 128;
    const std::size_t words = nonNegative(wordCount);
    VELMORAND_PRECONDITION(words <= SIZE_MAX / sizeof(std::uint64_t), "bit set size overflows");
    if (words <= stackWords) {
        std::uint64_t stack[stackWords];
        for (std::size_t i = 0; i < words; ++i) stack[i] = 0;
        BitSet bits(stack, words);
        return std::forward<Body>(body)(bits);
    }
    auto heap = std::make_unique<std::uint64_t[]>(words);  // zeroed
    BitSet bits(heap.get(), words);
    return std::forward<Body>(body)(bits);
}

// Same, sized for members below `capacity`.
template <std::integral I, class Body>
decltype(auto) withTemporaryBitSetFor(I capacity, Body&& body) {
    return withTemporaryBitSet(BitSet::wordCount(capacity), std::forward<Body>(body));
}

}  // namespace ordered::detail
