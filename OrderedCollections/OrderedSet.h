#pragma once

// OrderedSet<T, HashFn, Equal>: unique members in an order chosen by the user
// (insertion order unless an operation reorders them), reached by position
// like an array and found by value like a hash set.
//
// Members live in a std::vector in set order; a member's position is its
// offset in that vector. A set of more than 15 members also has a HashTable
// index (bit-packed, linear probing) mapping a member's hash to its offset;
// a smaller set has one only after a capacity was reserved for it, or when it
// was built from a larger input. Without an index, lookups compare at most 15
// members.
//
// Table lifecycle:
//   - built from <= 15 members, nothing reserved: no table;
//   - built from >= 16 members: table at scaleForCapacity(count);
//   - an insertion that makes count exceed capacity (24 at scale 5, 48 at 6,
//     2^s * 3/4 in general; 15 without a table): rebuilt at the scale for the
//     new count (never below the reserved scale);
//   - a removal that leaves fewer than minimumCapacity (2^s / 4; 0 when the
//     scale is the reserved scale): rebuilt at the scale for the new count, or
//     dropped at <= 15 members without a reserved scale;
//   - reserveCapacity(n) / withMinimumCapacity(n, persistent): resized to the
//     largest of scaleForCapacity(n), the reserved scale and the scale for the
//     count (can grow or shrink it); persistent reservations set the reserved
//     scale, below which the table never shrinks;
//   - removeAll(false): dropped; removeAll(true): same scale, emptied;
//   - sort, shuffle: same scale, refilled;
//   - reverse, removeAllWhere, a range removal leaving at most half the
//     members: rebuilt at the scale for the count (or dropped);
//   - swapAt, partition: same table, two bucket contents exchanged per swap.
//
// Equality and hashing are parameters: HashFn is a callable
// `uint64_t(const T&, uint64_t seed)` (see Hasher.h), Equal a binary
// predicate; equal members must hash equally under every seed.
//
// Value semantics: copies are independent (the members and the index are
// copied). Iterators are those of the member vector and see the live set: any
// mutation invalidates them, as for std::vector. Iterate a copy to keep a
// snapshot.
//
// Cost (n members). Lookups (contains, firstIndex) take expected O(1) with
// an index and at most 15 comparisons without one; append, removeLast and
// swapAt take amortised O(1). Linear, as for std::vector: insert and
// updateOrInsert at an index (the members after it move; the index
// renumbers min(index, n - index) offsets, or rewrites its buckets when that
// is cheaper), remove, removeAt, removeFirst and removeSubrange (the members
// after the removed ones move, even at the front, where only the index
// renumbers in O(1)), removeAllWhere, reverse, shuffle, partition, filter and
// the set algebra (linear in both operands). sort and difference are
// O(n log n); applying k changes is O(k n). A mutation that crosses a
// capacity threshold (see the lifecycle above) rebuilds the index in O(n)
// once.
//
// Invalidation: every mutation may invalidate iterators, references and
// pointers to members (the member vector may reallocate or move members),
// and changes the positions of the members after an insertion or removal
// point. A Slice refers to its set and must see no mutation of it; an
// UnorderedView owns its set.
//
// Threads: like std::vector. Const members may run concurrently on one set
// (they write nothing); a mutation needs exclusive access to the set.
//
// Exception safety: lookups let exceptions from HashFn and Equal propagate.
// Mutations are strong when the member type moves without throwing: tables
// are built before they replace the old ones, and sorts order a permutation of
// indices so that a throwing comparator leaves the set unchanged. HashFn must
// not throw while a mutation repairs the index in place; if it does, the
// program terminates rather than keep an inconsistent index.
//
// Broken preconditions (positions out of range, removing from an empty set,
// update() with an unequal member ...) stop the program with a message.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrderedCollections/DecodingError.h"
#include "OrderedCollections/HashTable.h"
#include "OrderedCollections/Hasher.h"
#include "OrderedCollections/_Utilities/BitSet.h"
#include "OrderedCollections/_Utilities/VectorGrowth.h"
#include "OrderedCollections/_Utilities/Description.h"
#include "platform/base/Precondition.h"

namespace ordered {

namespace detail {
template <class HashFn, class Equal>
concept TransparentPair = requires {
    typename HashFn::is_transparent;
    typename Equal::is_transparent;
};
}  // namespace detail

template <class T, class HashFn, class Equal>
class OrderedSetSlice;

template <class T, class HashFn, class Equal>
class OrderedSetUnorderedView;

template <class K, class V, class HashFn, class Equal>
class OrderedDictionary;

// The result of append/insert: whether the value went in, and the offset of
// the member equal to it.
struct InsertionResult {
    bool inserted;
    std::size_t index;
    bool operator==(const InsertionResult&) const = default;
};

// The result of updateOrInsert: the member it replaced (if any) and its offset.
template <class T>
struct UpdateResult {
    std::optional<T> originalMember;
    std::size_t index;
};

// The table parameters of a set, for tests and diagnostics.
struct HashTableInternals {
    std::size_t capacity;
    std::size_t minimumCapacity;
    int scale;
    int reservedScale;
    std::int64_t bias;
};

// One change of a difference between two ordered sets.
template <class T>
struct Change {
    enum class Kind { insertion, removal };
    Kind kind;
    std::size_t offset;  // removal: position in the source; insertion: in the result
    T element;
    std::optional<std::size_t> associatedWith;  // position on the other side
    bool operator==(const Change&) const = default;
};

template <class T, class HashFn = Hash<T>, class Equal = EqualTo<T>>
class OrderedSet {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    using iterator = typename std::vector<T>::const_iterator;
    using const_iterator = iterator;
    using hasher = HashFn;
    using key_equal = Equal;
    using Slice = OrderedSetSlice<T, HashFn, Equal>;
    using UnorderedView = OrderedSetUnorderedView<T, HashFn, Equal>;

    // ----- Construction -----

    OrderedSet() = default;
    explicit OrderedSet(HashFn hash, Equal equal = Equal())
        : hash_(std::move(hash)), equal_(std::move(equal)) {}

    // First occurrence of each value kept, in order.
    OrderedSet(std::initializer_list<T> values) { assignChecked(std::vector<T>(values)); }
    explicit OrderedSet(std::vector<T> values) { assignChecked(std::move(values)); }
    template <std::input_iterator It, std::sentinel_for<It> S>
    OrderedSet(It first, S last) {
        if constexpr (std::forward_iterator<It>) {
            assignChecked(std::vector<T>(first, last));
        } else {
            for (; first != last; ++first) append(*first);
        }
    }
    // From any other range of members (first occurrences kept).
    template <std::ranges::input_range R>
        requires(!std::same_as<std::remove_cvref_t<R>, OrderedSet> &&
                 !std::same_as<std::remove_cvref_t<R>, std::vector<T>> &&
                 std::convertible_to<std::ranges::range_reference_t<R>, T>)
    explicit OrderedSet(R&& range) : OrderedSet(std::ranges::begin(range), std::ranges::end(range)) {}

    explicit OrderedSet(const Slice& slice);

    // An empty set with room for `minimumCapacity` members; a persistent
    // reservation keeps the table at that scale whatever is removed.
    static OrderedSet withMinimumCapacity(std::size_t minimumCapacity, bool persistent = false) {
        OrderedSet set;
        set.reserveCapacity(minimumCapacity, persistent);
        return set;
    }

    // Members taken as they come; the caller guarantees they are unique.
    static OrderedSet uncheckedUnique(std::vector<T> members) {
        OrderedSet set;
        set.elements_ = std::move(members);
        set.table_ = set.createTable(set.elements_.size(), 0, 0, set.elementAt());
        return set;
    }

    // A set whose table has exactly the given scale and bias (tests and
    // diagnostics). Scale 0 (no table) or 5 ... 56; stops the program on
    // anything else, on duplicates, or when the scale is too small.
    static OrderedSet withLayout(int scale, std::int64_t bias, std::vector<T> contents) {
        OrderedSet set;
        set.elements_ = std::move(contents);
        const std::size_t n = set.elements_.size();
        VELMORAND_PRECONDITION(bias >= 0, "negative bias");
        VELMORAND_PRECONDITION(scale >= 0 && scale <= detail::HashTable::maximumScale, "bad scale");
        VELMORAND_PRECONDITION(scale >= detail::HashTable::scaleForCapacity(n), "scale too small");
        VELMORAND_PRECONDITION(bias < (scale == 0 ? 1 : (std::int64_t(1) << scale) - 1), "bias too large");
        VELMORAND_PRECONDITION(scale > 4 || bias == 0, "bias without a table");
        detail::HashTable table(std::max(scale, 5), 0);
        table.setBias(bias);
        const std::size_t end = set.fillUntilDuplicate(table, n);
        VELMORAND_PRECONDITION(end == n, "duplicate members");
        if (scale > 4) set.table_ = std::move(table);
        VELMORAND_PRECONDITION(set.table_.scale() == scale && set.table_.bias() == bias,
                               "scale between 1 and 4");
        return set;
    }

    // ----- Reading -----

    std::size_t count() const { return elements_.size(); }
    std::size_t size() const { return elements_.size(); }
    bool isEmpty() const { return elements_.empty(); }
    bool empty() const { return elements_.empty(); }

    const T& operator[](std::size_t offset) const {
        VELMORAND_PRECONDITION(offset < elements_.size(), "OrderedSet position out of range");
        return elements_[offset];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const {
        VELMORAND_PRECONDITION(!elements_.empty(), "back() of an empty OrderedSet");
        return elements_.back();
    }

    iterator begin() const { return elements_.begin(); }
    iterator end() const { return elements_.end(); }
    const T* data() const { return elements_.data(); }

    // The members in order.
    const std::vector<T>& elements() const& { return elements_; }
    std::vector<T> elements() && { table_ = {}; return std::move(elements_); }
    // Replaces the whole set (duplicates dropped, first occurrence kept).
    void setElements(std::vector<T> values) { assignChecked(std::move(values)); }

    bool contains(const T& value) const { return find(value).offset.has_value(); }
    std::optional<std::size_t> firstIndex(const T& value) const { return findOffset(value); }
    std::optional<std::size_t> lastIndex(const T& value) const { return findOffset(value); }

    // Lookups by a different type, when both HashFn and Equal are transparent
    // (for example std::string members searched with a std::string_view).
    template <class K>
        requires detail::TransparentPair<HashFn, Equal>
    bool contains(const K& value) const { return find(value).offset.has_value(); }

    template <class K>
        requires detail::TransparentPair<HashFn, Equal>
    std::optional<std::size_t> firstIndex(const K& value) const { return findOffset(value); }

    template <class K>
        requires detail::TransparentPair<HashFn, Equal>
    std::optional<std::size_t> lastIndex(const K& value) const { return findOffset(value); }

    // A view of the members lower..<upper (bounds checked when it is used).
    Slice slice(std::size_t lower, std::size_t upper) const;

    // The same members seen as a plain set: order-insensitive == and hash.
    UnorderedView unordered() const&;
    UnorderedView unordered() &&;

    HashTableInternals internals() const {
        return {capacityValue(), table_.minimumCapacityValue(), table_.scale(), table_.reservedScale(),
                table_.bias()};
    }
    // One entry per bucket (empty without a table).
    std::vector<std::optional<std::size_t>> hashTableContents() const { return table_.debugContents(); }

    const HashFn& hashFunction() const { return hash_; }
    const Equal& equalFunction() const { return equal_; }

    // The members for which the predicate holds, in order.
    template <class Predicate>
    OrderedSet filter(Predicate&& isIncluded) const {
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& bits) {
            for (std::size_t i = 0; i < count(); ++i) {
                if (isIncluded(elements_[i])) bits.insert(i);
            }
            return extractSubset(bits, std::nullopt, 0);
        });
    }

    // ----- Capacity -----

    void reserveCapacity(std::size_t minimumCapacity) { reserveCapacity(minimumCapacity, false); }

    void reserveCapacity(std::size_t minimumCapacity, bool persistent) {
        elements_.reserve(minimumCapacity);
        const int current = table_.scale();
        const int wanted = detail::HashTable::scaleForCapacity(minimumCapacity);
        const int reserved = persistent ? wanted : table_.reservedScale();
        if (current < wanted) {
            regenerate(wanted, reserved);
            return;
        }
        const int required = std::max({wanted, reserved, detail::HashTable::scaleForCapacity(count())});
        if (required < current) {
            regenerate(required, reserved);
        } else if (table_ && table_.reservedScale() != reserved) {
            table_.setReservedScale(reserved);
        }
    }

    // ----- Insertion -----

    // Appends the value unless an equal member exists: (false, its offset),
    // the stored member left in place; otherwise (true, count - 1).
    InsertionResult append(T value) {
        const auto found = find(value);
        if (found.offset) return {false, *found.offset};
        appendNew(std::move(value), found.bucket);
        return {true, count() - 1};
    }

    // Appends each value of the range that is not yet a member, in order.
    template <std::ranges::input_range R>
    void append(R&& values) {
        for (auto&& value : values) append(T(std::forward<decltype(value)>(value)));
    }
    void append(std::initializer_list<T> values) {
        for (const T& value : values) append(value);
    }

    // Inserts the value at `index` (0 ... count) unless an equal member exists:
    // (false, its offset) without looking at `index`; otherwise (true, index).
    InsertionResult insert(T value, std::size_t index) {
        const auto found = find(value);
        if (found.offset) return {false, *found.offset};
        insertNew(std::move(value), index, found.bucket);
        return {true, index};
    }

    // Replaces the member at `index` with an equal value; answers the old member.
    T update(T value, std::size_t index) {
        VELMORAND_PRECONDITION(index < count(), "OrderedSet position out of range");
        VELMORAND_PRECONDITION(equal_(elements_[index], value),
                               "OrderedSet::update: the value must equal the member it replaces");
        std::swap(elements_[index], value);
        return value;
    }

    // Replaces an equal member and answers it, or appends the value.
    std::optional<T> updateOrAppend(T value) {
        const auto found = find(value);
        if (found.offset) {
            std::swap(elements_[*found.offset], value);
            return std::optional<T>(std::move(value));
        }
        appendNew(std::move(value), found.bucket);
        return std::nullopt;
    }

    // Replaces an equal member where it is, or inserts the value at `index`.
    UpdateResult<T> updateOrInsert(T value, std::size_t index) {
        const auto found = find(value);
        if (found.offset) {
            std::swap(elements_[*found.offset], value);
            return {std::optional<T>(std::move(value)), *found.offset};
        }
        insertNew(std::move(value), index, found.bucket);
        return {std::nullopt, index};
    }

    // ----- Removal -----

    // Removes the member equal to the value; answers it.
    std::optional<T> remove(const T& value) { return removeValue(value); }
    template <class K>
        requires detail::TransparentPair<HashFn, Equal>
    std::optional<T> remove(const K& value) { return removeValue(value); }

    T removeAt(std::size_t offset) {
        VELMORAND_PRECONDITION(offset < count(), "OrderedSet position out of range");
        return removeExistingMember(offset, bucketFor(offset));
    }

    T removeFirst() {
        VELMORAND_PRECONDITION(!isEmpty(), "removeFirst() on an empty OrderedSet");
        return removeAt(0);
    }

    T removeLast() {
        VELMORAND_PRECONDITION(!isEmpty(), "removeLast() on an empty OrderedSet");
        const std::size_t n = count();
        if (!table_) {
            T removed = std::move(elements_.back());
            elements_.pop_back();
            return removed;
        }
        if (n - 1 < table_.minimumCapacityValue()) {
            detail::HashTable table = tableFor(n - 1, elementAt());
            T removed = std::move(elements_.back());
            elements_.pop_back();
            table_ = std::move(table);
            return removed;
        }
        [&]() noexcept {
            const std::size_t bucket = table_.bucketHolding(n - 1, hashOf(elements_.back()));
            table_.erase(bucket, hashAt());
        }();
        T removed = std::move(elements_.back());
        elements_.pop_back();
        return removed;
    }

    void removeFirst(std::size_t k) {
        VELMORAND_PRECONDITION(k <= count(), "removeFirst(k) with k above count");
        removeSubrange(0, k);
    }
    void removeLast(std::size_t k) {
        VELMORAND_PRECONDITION(k <= count(), "removeLast(k) with k above count");
        removeSubrange(count() - k, count());
    }

    // Removes the members at offsets lower..<upper.
    void removeSubrange(std::size_t lower, std::size_t upper) {
        VELMORAND_PRECONDITION(lower <= upper && upper <= count(), "OrderedSet range out of bounds");
        const std::size_t n = count();
        const std::size_t d = upper - lower;
        if (!table_) {
            eraseRange(lower, upper);
            return;
        }
        if (d == 0) return;
        if (n - d <= n / 2 || n - d < table_.minimumCapacityValue()) {
            detail::HashTable table = tableFor(n - d, [&](std::size_t k) -> const T& {
                return elements_[k < lower ? k : k + d];
            });
            eraseRange(lower, upper);
            table_ = std::move(table);
            return;
        }
        [&]() noexcept {
            for (std::size_t k = lower; k < upper; ++k) {
                const auto found = find(elements_[k]);
                VELMORAND_PRECONDITION(found.offset.has_value(), "hash table is inconsistent");
                table_.erase(found.bucket, hashAt());
            }
            table_.adjustForRemoval(lower, upper, n, hashAt());
        }();
        eraseRange(lower, upper);
    }

    void removeAll(bool keepingCapacity = false) {
        if (keepingCapacity) {
            elements_.clear();
            if (table_) table_.clear();
        } else {
            elements_ = std::vector<T>();
            table_ = detail::HashTable();
        }
    }

    // Removes the members for which the predicate holds; the others keep
    // their order. A throwing predicate leaves the members unchanged (the
    // predicate runs over every member before anything moves).
    template <class Predicate>
    void removeAllWhere(Predicate&& shouldBeRemoved) {
        const std::size_t n = count();
        detail::withTemporaryBitSetFor(n, [&](detail::BitSet& bits) {
            try {
                for (std::size_t i = 0; i < n; ++i) {
                    if (shouldBeRemoved(std::as_const(elements_[i]))) bits.insert(i);
                }
            } catch (...) {
                // Nothing was removed; the index is still rebuilt, as it would
                // have been after a full pass.
                regenerateHashTable();
                throw;
            }
            compactKeeping(bits);
        });
    }

    // ----- Reordering -----

    void swapAt(std::size_t i, std::size_t j) {
        VELMORAND_PRECONDITION(i < count() && j < count(), "OrderedSet position out of range");
        if (i == j) return;
        std::swap(elements_[i], elements_[j]);
        swapOffsetsInTable(i, j);
    }

    // Members for which the predicate fails come first; answers the offset of
    // the first member for which it holds. A throwing predicate leaves the
    // swaps made so far (members and index alike).
    template <class Predicate>
    std::size_t partition(Predicate&& belongsInSecondPartition) {
        return partitionImpl([&](std::size_t i) { return belongsInSecondPartition(std::as_const(elements_[i])); },
                             [](std::size_t, std::size_t) {});
    }

    // Ascending order of operator<, or of a strict weak ordering. The sort is
    // stable; a throwing comparator leaves the set unchanged.
    void sort() { sort(std::less<T>()); }
    template <class Compare>
    void sort(Compare&& areInIncreasingOrder) {
        applyPermutation(sortedPermutation(areInIncreasingOrder));
    }

    void shuffle() {
        std::random_device device;
        std::mt19937_64 generator((std::uint64_t(device()) << 32) ^ device());
        shuffle(generator);
    }
    template <class URBG>
    void shuffle(URBG&& generator) {
        std::shuffle(elements_.begin(), elements_.end(), generator);
        refillTable();
    }

    void reverse() {
        detail::HashTable table = tableFor(count(), [&](std::size_t k) -> const T& {
            return elements_[count() - 1 - k];
        });
        std::reverse(elements_.begin(), elements_.end());
        table_ = std::move(table);
    }

    // ----- Set algebra (results keep the receiver's order, then the other's) -----

    template <class Other>
    OrderedSet unionWith(const Other& other) const {
        OrderedSet result(*this);
        result.formUnion(other);
        return result;
    }
    template <class Other>
    void formUnion(const Other& other) {
        for (const auto& value : other) append(T(value));
    }
    template <class Other>
    OrderedSet appending(const Other& other) const {
        return unionWith(other);
    }

    OrderedSet intersection(const OrderedSet& other) const {
        OrderedSet result(hash_, equal_);
        for (const T& member : elements_) {
            if (other.contains(member)) result.appendNewProbing(T(member));
        }
        return result;
    }
    template <std::ranges::input_range Other>
    OrderedSet intersection(const Other& other) const {
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& bits) {
            for (const auto& value : other) {
                if (const auto offset = findOffset(value)) bits.insert(*offset);
            }
            return extractSubset(bits, std::nullopt, 0);
        });
    }
    template <class Other>
    void formIntersection(const Other& other) {
        *this = intersection(other);
    }

    template <std::ranges::input_range Other>
    OrderedSet subtracting(const Other& other) const {
        if (isEmpty()) return OrderedSet(hash_, equal_);
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& bits) {
            bits.insertAll(count());
            std::size_t remaining = count();
            for (const auto& value : other) {
                const auto offset = findOffset(value);
                if (offset && bits.remove(*offset)) {
                    if (remaining == 1) return OrderedSet(hash_, equal_);
                    --remaining;
                }
            }
            return extractSubset(bits, remaining, 0);
        });
    }
    template <class Other>
    void subtract(const Other& other) {
        *this = subtracting(other);
    }

    OrderedSet symmetricDifference(const OrderedSet& other) const {
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& mine) {
            return detail::withTemporaryBitSetFor(other.count(), [&](detail::BitSet& theirs) {
                mine.insertAll(count());
                theirs.insertAll(other.count());
                for (const T& member : other.elements_) {
                    if (const auto offset = findOffset(member)) mine.remove(*offset);
                }
                for (const T& member : elements_) {
                    if (const auto offset = other.findOffset(member)) theirs.remove(*offset);
                }
                const std::size_t extra = theirs.count();
                OrderedSet result = extractSubset(mine, std::nullopt, extra);
                theirs.forEach([&](std::size_t offset) { result.appendNewProbing(T(other.elements_[offset])); });
                return result;
            });
        });
    }
    template <std::ranges::input_range Other>
    OrderedSet symmetricDifference(const Other& other) const {
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& mine) {
            mine.insertAll(count());
            OrderedSet added(hash_, equal_);
            for (const auto& value : other) {
                if (const auto offset = findOffset(value)) {
                    mine.remove(*offset);
                } else {
                    added.append(T(value));
                }
            }
            OrderedSet result = extractSubset(mine, std::nullopt, added.count());
            for (T& member : added.elements_) result.appendNewProbing(std::move(member));
            return result;
        });
    }
    template <class Other>
    void formSymmetricDifference(const Other& other) {
        *this = symmetricDifference(other);
    }

    bool isSubsetOf(const OrderedSet& other) const {
        if (other.count() < count()) return false;
        return std::all_of(begin(), end(), [&](const T& member) { return other.contains(member); });
    }
    template <std::ranges::input_range Other>
    bool isSubsetOf(const Other& other) const {
        if (isEmpty()) return true;
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& seen) {
            std::size_t seenCount = 0;
            for (const auto& value : other) {
                const auto offset = findOffset(value);
                if (offset && seen.insert(*offset) && ++seenCount == count()) return true;
            }
            return false;
        });
    }

    bool isSupersetOf(const OrderedSet& other) const { return other.isSubsetOf(*this); }
    template <std::ranges::input_range Other>
    bool isSupersetOf(const Other& other) const {
        for (const auto& value : other) {
            if (!contains(value)) return false;
        }
        return true;
    }

    bool isStrictSubsetOf(const OrderedSet& other) const {
        return count() < other.count() && isSubsetOf(other);
    }
    template <std::ranges::input_range Other>
    bool isStrictSubsetOf(const Other& other) const {
        if (isEmpty()) return std::ranges::begin(other) != std::ranges::end(other);
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& seen) {
            std::size_t seenCount = 0;
            bool strict = false;
            for (const auto& value : other) {
                const auto offset = findOffset(value);
                if (!offset) {
                    strict = true;
                    if (seenCount == count()) return true;
                } else if (seen.insert(*offset)) {
                    if (++seenCount == count() && strict) return true;
                }
            }
            return false;
        });
    }

    bool isStrictSupersetOf(const OrderedSet& other) const {
        return other.count() < count() && other.isSubsetOf(*this);
    }
    template <std::ranges::input_range Other>
    bool isStrictSupersetOf(const Other& other) const {
        if (isEmpty()) return false;
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& seen) {
            std::size_t seenCount = 0;
            for (const auto& value : other) {
                const auto offset = findOffset(value);
                if (!offset) return false;
                if (seen.insert(*offset) && ++seenCount == count()) return false;
            }
            return seenCount < count();
        });
    }

    bool isDisjointWith(const OrderedSet& other) const {
        if (isEmpty() || other.isEmpty()) return true;
        const OrderedSet& walked = other.count() < count() ? other : *this;
        const OrderedSet& searched = other.count() < count() ? *this : other;
        return std::none_of(walked.begin(), walked.end(), [&](const T& m) { return searched.contains(m); });
    }
    template <std::ranges::input_range Other>
    bool isDisjointWith(const Other& other) const {
        if (isEmpty()) return true;
        for (const auto& value : other) {
            if (contains(value)) return false;
        }
        return true;
    }

    // Same members, whatever the order (and, for a range, the repetitions).
    bool isEqualSet(const OrderedSet& other) const {
        if (count() != other.count()) return false;
        return std::all_of(begin(), end(), [&](const T& member) { return other.contains(member); });
    }
    template <std::ranges::input_range Other>
    bool isEqualSet(const Other& other) const {
        if (isEmpty()) return std::ranges::begin(other) == std::ranges::end(other);
        return detail::withTemporaryBitSetFor(count(), [&](detail::BitSet& seen) {
            std::size_t seenCount = 0;
            for (const auto& value : other) {
                const auto offset = findOffset(value);
                if (!offset) return false;
                if (seen.insert(*offset)) ++seenCount;
            }
            return seenCount == count();
        });
    }

    // ----- Equality, hashing, text -----

    // Order-sensitive: [1, 2] != [2, 1].
    friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
        if (a.count() != b.count()) return false;
        for (std::size_t i = 0; i < a.count(); ++i) {
            if (!a.equal_(a.elements_[i], b.elements_[i])) return false;
        }
        return true;
    }

    // Feeds the count, then each member in order.
    friend void hashInto(Hasher& hasher, const OrderedSet& set) {
        hasher.combineWord(set.count());
        for (const T& member : set.elements_) hasher.combineWord(set.hash_(member, 0));
    }

    // "[" + members' debug forms separated by ", " + "]".
    std::string description() const { return arrayDescription(elements_); }
    friend std::string debugDescription(const OrderedSet& set) { return set.description(); }

    // ----- Coding: the members as one sequence, in order -----

    // `container` offers encode(const T&).
    template <class UnkeyedEncodingContainer>
    void encodeTo(UnkeyedEncodingContainer& container) const {
        for (const T& member : elements_) container.encode(member);
    }

    // `container` offers isAtEnd(), codingPath() and decode<T>(). A repeated
    // member throws DecodingError (data corrupted) "Decoded elements aren't
    // unique (first duplicate at offset N)"; nothing is dropped silently.
    template <class UnkeyedDecodingContainer>
    static OrderedSet decodeFrom(UnkeyedDecodingContainer& container) {
        std::vector<T> members;
        while (!container.isAtEnd()) members.push_back(container.template decode<T>());
        OrderedSet set;
        const std::size_t n = members.size();
        set.elements_ = std::move(members);
        std::size_t end = n;
        const int s = detail::HashTable::scaleForCapacity(n);
        if (s >= detail::HashTable::minimumScale) {
            detail::HashTable table(s, 0);
            end = set.fillUntilDuplicate(table, n);
            set.table_ = std::move(table);
        } else {
            end = set.firstDuplicateByComparison();
        }
        if (end != n) {
            throw DecodingError(DecodingError::Case::dataCorrupted, container.codingPath(),
                                "Decoded elements aren't unique (first duplicate at offset " +
                                    std::to_string(end) + ")");
        }
        return set;
    }

    // ----- Difference -----

    // The changes that turn `source` into this set: removals (offsets in
    // `source`), then insertions (offsets in this set), each by ascending
    // offset; a member present on both sides carries its other offset.
    std::vector<Change<T>> difference(const OrderedSet& source) const {
        std::vector<Change<T>> changes;
        std::size_t i = 0;
        std::size_t j = 0;
        const std::size_t n = source.count();
        const std::size_t m = count();
        const auto removal = [&] {
            changes.push_back({Change<T>::Kind::removal, i, source.elements_[i], findOffset(source.elements_[i])});
            ++i;
        };
        const auto insertion = [&] {
            changes.push_back({Change<T>::Kind::insertion, j, elements_[j], source.findOffset(elements_[j])});
            ++j;
        };
        while (i < n || j < m) {
            if (j == m) { removal(); continue; }
            if (i == n) { insertion(); continue; }
            const auto k = findOffset(source.elements_[i]);
            if (!k || *k < j) { removal(); continue; }
            const auto p = source.findOffset(elements_[j]);
            if (!p || *p < i) { insertion(); continue; }
            if (*p == i) { ++i; ++j; continue; }
            if (*k - j <= *p - i) removal(); else insertion();
        }
        // Canonical order: removals, then insertions, each by ascending offset.
        std::stable_sort(changes.begin(), changes.end(), [](const Change<T>& a, const Change<T>& b) {
            if (a.kind != b.kind) return a.kind == Change<T>::Kind::removal;
            return a.offset < b.offset;
        });
        return changes;
    }

    // This set with a difference applied, or none when the difference does
    // not fit or would repeat a member.
    std::optional<OrderedSet> applying(const std::vector<Change<T>>& changes) const {
        std::vector<T> values(elements_);
        // Removals from the highest offset down, then insertions from the lowest up.
        std::vector<const Change<T>*> removals, insertions;
        for (const auto& change : changes) {
            (change.kind == Change<T>::Kind::removal ? removals : insertions).push_back(&change);
        }
        std::sort(removals.begin(), removals.end(), [](auto* a, auto* b) { return a->offset > b->offset; });
        std::sort(insertions.begin(), insertions.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
        for (std::size_t r = 1; r < removals.size(); ++r) {
            if (removals[r]->offset == removals[r - 1]->offset) return std::nullopt;
        }
        for (const auto* change : removals) {
            if (change->offset >= values.size() || !equal_(values[change->offset], change->element)) {
                return std::nullopt;
            }
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(change->offset));
        }
        for (const auto* change : insertions) {
            if (change->offset > values.size()) return std::nullopt;
            values.insert(values.begin() + static_cast<std::ptrdiff_t>(change->offset), change->element);
        }
        const std::size_t expected = values.size();
        OrderedSet result(std::move(values));
        if (result.count() < expected) return std::nullopt;
        return result;
    }

private:
    template <class, class, class>
    friend class OrderedSetSlice;
    template <class, class, class>
    friend class OrderedSetUnorderedView;
    template <class, class, class, class>
    friend class OrderedDictionary;

    using FindResult = detail::HashTable::FindResult;

    template <class K>
    std::optional<T> removeValue(const K& value) {
        const auto found = find(value);
        if (!found.offset) return std::nullopt;
        return removeExistingMember(*found.offset, found.bucket);
    }

    std::uint64_t hashOf(const auto& value) const { return hash_(value, table_.hashSeed()); }

    auto hashAt() const {
        return [this](std::size_t k) { return hash_(elements_[k], table_.hashSeed()); };
    }
    auto elementAt() const {
        return [this](std::size_t k) -> const T& { return elements_[k]; };
    }

    std::size_t capacityValue() const { return table_.capacity(); }

    // Offset of the equal member (or none) and the bucket where it is or would go.
    template <class K>
    FindResult find(const K& value) const {
        if (!table_) {
            for (std::size_t i = 0; i < elements_.size(); ++i) {
                if (equal_(elements_[i], value)) return {i, 0};
            }
            return {std::nullopt, 0};
        }
        return table_.find(hashOf(value), [&](std::size_t offset) { return equal_(elements_[offset], value); });
    }

    template <class K>
    std::optional<std::size_t> findOffset(const K& value) const {
        return find(value).offset;
    }

    std::size_t bucketFor(std::size_t offset) {
        if (!table_) return 0;
        return table_.bucketHolding(offset, hashOf(elements_[offset]));
    }

    // A table of at least `scale` (and the reserved scale) for `n` unique
    // elements given by offset; absent when no table is needed.
    template <class ElementAt>
    detail::HashTable createTable(std::size_t n, int scale, int reservedScale, ElementAt&& elementAt) const {
        const int s = std::max({scale, detail::HashTable::scaleForCapacity(n), reservedScale});
        if (s < detail::HashTable::minimumScale) return {};
        detail::HashTable table(s, reservedScale);
        const std::uint64_t seed = table.hashSeed();
        table.fillUnique(n, [&](std::size_t k) { return hash_(elementAt(k), seed); });
        return table;
    }

    // The table regenerated for `n` elements: at the scale for n (at least
    // the reserved scale), or none at <= 15 without a reserved scale.
    template <class ElementAt>
    detail::HashTable tableFor(std::size_t n, ElementAt&& elementAt) const {
        const int reserved = table_.reservedScale();
        if (n <= detail::HashTable::maximumUnhashedCount && reserved == 0) return {};
        return createTable(n, detail::HashTable::scaleForCapacity(n), reserved, elementAt);
    }

    void regenerateHashTable() { table_ = tableFor(count(), elementAt()); }
    void regenerate(int scale, int reserved) {
        table_ = createTable(count(), std::max(scale, reserved), reserved, elementAt());
    }

    // Same scale, emptied and refilled from the current order.
    void refillTable() {
        if (!table_) return;
        [&]() noexcept {
            table_.clear();
            table_.fillUnique(count(), hashAt());
        }();
    }

    // Enters offsets until the first repeat into `table`; answers its offset or n.
    std::size_t fillUntilDuplicate(detail::HashTable& table, std::size_t n) const {
        const std::uint64_t seed = table.hashSeed();
        return table.fillUntilFirstDuplicate(
            n, [&](std::size_t k) { return hash_(elements_[k], seed); },
            [&](std::size_t a, std::size_t b) { return equal_(elements_[a], elements_[b]); });
    }

    // Builds the set from values that may repeat: first occurrences kept. The
    // table is sized for all of the input, so it may exist for <= 15 members.
    void assignChecked(std::vector<T> values) {
        const std::size_t n = values.size();
        const int s = detail::HashTable::scaleForCapacity(n);
        elements_ = std::move(values);
        table_ = detail::HashTable();
        std::size_t end = n;
        if (s >= detail::HashTable::minimumScale) {
            detail::HashTable table(s, 0);
            end = fillUntilDuplicate(table, n);
            table_ = std::move(table);
        } else {
            end = firstDuplicateByComparison();
        }
        if (end == n) return;
        std::vector<T> rest(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(end)),
                            std::make_move_iterator(elements_.end()));
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(end), elements_.end());
        for (T& value : rest) append(std::move(value));
    }

    // The offset of the first member equal to an earlier one, or count.
    std::size_t firstDuplicateByComparison() const {
        const std::size_t n = count();
        for (std::size_t k = 1; k < n; ++k) {
            for (std::size_t j = 0; j < k; ++j) {
                if (equal_(elements_[j], elements_[k])) return k;
            }
        }
        return n;
    }

    // Appends a value known to be absent into the bucket a failed find gave.
    void appendNew(T&& value, std::size_t bucket) {
        const std::size_t n = count();
        if (n + 1 > capacityValue()) {
            detail::reserveOneMore(elements_);
            detail::HashTable table = tableFor(n + 1, [&](std::size_t k) -> const T& {
                return k < n ? elements_[k] : value;
            });
            elements_.push_back(std::move(value));
            table_ = std::move(table);
            return;
        }
        detail::reserveOneMore(elements_);  // the same growth as the values of a dictionary
        elements_.push_back(std::move(value));
        if (table_) table_.setValue(bucket, n);
    }

    // Appends a value known to be absent, probing for its bucket.
    void appendNewProbing(T&& value) {
        const std::size_t bucket = table_ ? table_.freeBucket(hashOf(value)) : 0;
        appendNew(std::move(value), bucket);
    }

    // Inserts a value known to be absent at `index`, into the bucket a failed find gave.
    void insertNew(T&& value, std::size_t index, std::size_t bucket) {
        const std::size_t n = count();
        VELMORAND_PRECONDITION(index <= n, "OrderedSet insertion index out of range");
        detail::reserveOneMore(elements_);
        if (n < capacityValue()) {
            if (table_) {
                [&]() noexcept {
                    table_.adjustForInsertion(index, n, hashAt());
                    table_.setValue(bucket, index);
                }();
            }
            elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
            return;
        }
        detail::HashTable table = tableFor(n + 1, [&](std::size_t k) -> const T& {
            return k < index ? elements_[k] : k == index ? value : elements_[k - 1];
        });
        elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
        table_ = std::move(table);
    }

    // Removes the member at `offset`, whose bucket is `bucket`.
    T removeExistingMember(std::size_t offset, std::size_t bucket) {
        const std::size_t n = count();
        if (table_ && n - 1 < table_.minimumCapacityValue()) {
            detail::HashTable table = tableFor(n - 1, [&](std::size_t k) -> const T& {
                return elements_[k < offset ? k : k + 1];
            });
            T removed = std::move(elements_[offset]);
            elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(offset));
            table_ = std::move(table);
            return removed;
        }
        if (table_) {
            [&]() noexcept {
                table_.erase(bucket, hashAt());
                table_.adjustForRemoval(offset, offset + 1, n, hashAt());
            }();
        }
        T removed = std::move(elements_[offset]);
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(offset));
        return removed;
    }

    void eraseRange(std::size_t lower, std::size_t upper) {
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(lower),
                        elements_.begin() + static_cast<std::ptrdiff_t>(upper));
    }

    // Keeps the members whose offsets are NOT marked, in order, and rebuilds the table.
    void compactKeeping(const detail::BitSet& removed) {
        const std::size_t n = count();
        std::vector<std::size_t> kept;
        kept.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (!removed.contains(i)) kept.push_back(i);
        }
        detail::HashTable table = tableFor(kept.size(), [&](std::size_t k) -> const T& { return elements_[kept[k]]; });
        std::size_t out = 0;
        for (const std::size_t i : kept) {
            if (out != i) elements_[out] = std::move(elements_[i]);
            ++out;
        }
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(out), elements_.end());
        table_ = std::move(table);
    }

    // A new set of the members marked in `bits`, in order, with room for
    // `extraCapacity` more. All members marked: the set itself.
    OrderedSet extractSubset(const detail::BitSet& bits, std::optional<std::size_t> knownCount,
                             std::size_t extraCapacity) const {
        const std::size_t k = knownCount ? *knownCount : bits.count();
        if (k == 0) {
            OrderedSet result(hash_, equal_);
            result.reserveCapacity(extraCapacity);
            return result;
        }
        if (k == count()) {
            OrderedSet result(*this);
            if (capacityValue() - count() < extraCapacity) result.reserveCapacity(count() + extraCapacity);
            return result;
        }
        OrderedSet result(hash_, equal_);
        result.reserveCapacity(k + extraCapacity);
        bits.forEach([&](std::size_t offset) { result.appendNewProbing(T(elements_[offset])); });
        return result;
    }

    void swapOffsetsInTable(std::size_t i, std::size_t j) {
        if (!table_) return;
        // The member now at i came from j, and the other way round.
        const std::uint64_t hi = hashOf(elements_[i]);
        const std::uint64_t hj = hashOf(elements_[j]);
        table_.swapBucketValues(hi, j, hj, i);
    }

    // The two-pointer partition shared with the dictionary: `isSecond(i)`
    // classifies the member at i; `onSwap(lo, hi)` moves parallel data.
    template <class IsSecond, class OnSwap>
    std::size_t partitionImpl(IsSecond&& isSecond, OnSwap&& onSwap) {
        std::size_t lo = 0;
        std::size_t hi = count();
        while (lo != hi) {
            if (isSecond(lo)) {
                do {
                    --hi;
                    if (hi == lo) return lo;
                } while (isSecond(hi));
                std::swap(elements_[lo], elements_[hi]);
                swapOffsetsInTable(lo, hi);
                onSwap(lo, hi);
            }
            ++lo;
        }
        return lo;
    }

    // Keys before p fail the predicate and keep their relative order.
    template <class IsSecond, class OnSwap>
    std::size_t halfStablePartitionImpl(IsSecond&& isSecond, OnSwap&& onSwap) {
        const std::size_t n = count();
        std::size_t p = 0;
        while (p < n && !isSecond(p)) ++p;
        if (p == n) return n;
        for (std::size_t i = p + 1; i < n; ++i) {
            if (!isSecond(i)) {
                std::swap(elements_[p], elements_[i]);
                swapOffsetsInTable(p, i);
                onSwap(p, i);
                ++p;
            }
        }
        return p;
    }

    template <class Compare>
    std::vector<std::size_t> sortedPermutation(Compare& less) const {
        std::vector<std::size_t> order(count());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return static_cast<bool>(less(std::as_const(elements_[a]), std::as_const(elements_[b])));
        });
        return order;
    }

    // Moves the members into the order `order` (new position -> old offset).
    void applyPermutation(const std::vector<std::size_t>& order) {
        std::vector<T> reordered;
        reordered.reserve(order.size());
        for (const std::size_t old : order) reordered.push_back(std::move_if_noexcept(elements_[old]));
        elements_ = std::move(reordered);
        refillTable();
    }

    std::vector<T> elements_;
    detail::HashTable table_;
    [[no_unique_address]] HashFn hash_{};
    [[no_unique_address]] Equal equal_{};
};

// ----- Slice: members lower..<upper of a set, sharing its positions. -----
// A view that refers to its set; it must not outlive it or see it change.
template <class T, class HashFn, class Equal>
class OrderedSetSlice {
public:
    using Set = OrderedSet<T, HashFn, Equal>;
    using iterator = typename Set::iterator;

    OrderedSetSlice(const Set& base, std::size_t lower, std::size_t upper)
        : base_(&base), lower_(lower), upper_(upper) {}

    std::size_t count() const { return upper_ - lower_; }
    std::size_t size() const { return count(); }
    bool isEmpty() const { return lower_ == upper_; }
    std::size_t startIndex() const { return lower_; }
    std::size_t endIndex() const { return upper_; }

    const T& operator[](std::size_t offset) const {
        checkBounds();
        VELMORAND_PRECONDITION(offset >= lower_ && offset < upper_, "slice position out of range");
        return base_->elements_[offset];
    }
    OrderedSetSlice slice(std::size_t lower, std::size_t upper) const {
        checkBounds();
        return OrderedSetSlice(*base_, lower, upper);
    }

    iterator begin() const { checkBounds(); return base_->begin() + static_cast<std::ptrdiff_t>(lower_); }
    iterator end() const { checkBounds(); return base_->begin() + static_cast<std::ptrdiff_t>(upper_); }

    // Looked up in the whole set; found only inside the bounds.
    std::optional<std::size_t> firstIndex(const T& value) const {
        const auto offset = base_->findOffset(value);
        if (offset && *offset >= lower_ && *offset < upper_) return offset;
        return std::nullopt;
    }
    std::optional<std::size_t> lastIndex(const T& value) const { return firstIndex(value); }
    bool contains(const T& value) const { return firstIndex(value).has_value(); }

    // Members compared in order; the bounds need not match.
    friend bool operator==(const OrderedSetSlice& a, const OrderedSetSlice& b) {
        if (a.count() != b.count()) return false;
        auto j = b.begin();
        for (const T& member : a) {
            if (!a.base_->equalFunction()(member, *j)) return false;
            ++j;
        }
        return true;
    }
    friend void hashInto(Hasher& hasher, const OrderedSetSlice& slice) {
        hasher.combineWord(slice.count());
        for (const T& member : slice) hasher.combineWord(slice.base_->hashFunction()(member, 0));
    }

    std::string description() const {
        checkBounds();
        return arrayDescription(*this);
    }
    friend std::string debugDescription(const OrderedSetSlice& slice) { return slice.description(); }

    const Set& base() const { return *base_; }

private:
    void checkBounds() const {
        VELMORAND_PRECONDITION(lower_ <= upper_ && upper_ <= base_->count(), "slice bounds out of range");
    }

    const Set* base_;
    std::size_t lower_;
    std::size_t upper_;
};

template <class T, class HashFn, class Equal>
OrderedSetSlice<T, HashFn, Equal> OrderedSet<T, HashFn, Equal>::slice(std::size_t lower, std::size_t upper) const {
    return Slice(*this, lower, upper);
}

template <class T, class HashFn, class Equal>
OrderedSet<T, HashFn, Equal>::OrderedSet(const Slice& slice)
    : hash_(slice.base().hash_), equal_(slice.base().equal_) {
    elements_.assign(slice.begin(), slice.end());
    table_ = createTable(elements_.size(), 0, 0, elementAt());
}

// ----- Unordered view: the members as a mathematical set. -----
template <class T, class HashFn, class Equal>
class OrderedSetUnorderedView {
public:
    using Set = OrderedSet<T, HashFn, Equal>;

    OrderedSetUnorderedView() = default;
    explicit OrderedSetUnorderedView(Set base) : base_(std::move(base)) {}
    OrderedSetUnorderedView(std::initializer_list<T> values) : base_(values) {}

    const Set& base() const& { return base_; }
    Set base() && { return std::move(base_); }

    std::size_t count() const { return base_.count(); }
    bool isEmpty() const { return base_.isEmpty(); }
    auto begin() const { return base_.begin(); }
    auto end() const { return base_.end(); }
    bool contains(const T& value) const { return base_.contains(value); }

    // (inserted, the member stored at the resulting offset).
    std::pair<bool, const T&> insert(T value) {
        const InsertionResult result = base_.append(std::move(value));
        return {result.inserted, base_[result.index]};
    }
    std::optional<T> update(T value) { return base_.updateOrAppend(std::move(value)); }
    std::optional<T> remove(const T& value) { return base_.remove(value); }

    template <class Other>
    OrderedSetUnorderedView unionWith(const Other& other) const { return OrderedSetUnorderedView(base_.unionWith(unwrap(other))); }
    template <class Other>
    OrderedSetUnorderedView intersection(const Other& other) const { return OrderedSetUnorderedView(base_.intersection(unwrap(other))); }
    template <class Other>
    OrderedSetUnorderedView subtracting(const Other& other) const { return OrderedSetUnorderedView(base_.subtracting(unwrap(other))); }
    template <class Other>
    OrderedSetUnorderedView symmetricDifference(const Other& other) const { return OrderedSetUnorderedView(base_.symmetricDifference(unwrap(other))); }
    template <class Other>
    void formUnion(const Other& other) { base_.formUnion(unwrap(other)); }
    template <class Other>
    void formIntersection(const Other& other) { base_.formIntersection(unwrap(other)); }
    template <class Other>
    void subtract(const Other& other) { base_.subtract(unwrap(other)); }
    template <class Other>
    void formSymmetricDifference(const Other& other) { base_.formSymmetricDifference(unwrap(other)); }
    template <class Other>
    bool isSubsetOf(const Other& other) const { return base_.isSubsetOf(unwrap(other)); }
    template <class Other>
    bool isSupersetOf(const Other& other) const { return base_.isSupersetOf(unwrap(other)); }
    template <class Other>
    bool isStrictSubsetOf(const Other& other) const { return base_.isStrictSubsetOf(unwrap(other)); }
    template <class Other>
    bool isStrictSupersetOf(const Other& other) const { return base_.isStrictSupersetOf(unwrap(other)); }
    template <class Other>
    bool isDisjointWith(const Other& other) const { return base_.isDisjointWith(unwrap(other)); }
    template <class Other>
    bool isEqualSet(const Other& other) const { return base_.isEqualSet(unwrap(other)); }

    // Order-insensitive.
    friend bool operator==(const OrderedSetUnorderedView& a, const OrderedSetUnorderedView& b) {
        return a.base_.isEqualSet(b.base_);
    }
    // XOR of the members' hashes under a seed taken from the hasher's state:
    // neither count nor order is fed.
    friend void hashInto(Hasher& hasher, const OrderedSetUnorderedView& view) {
        const std::uint64_t seed = hasher.finalize();
        std::uint64_t combined = 0;
        for (const T& member : view.base_) combined ^= view.base_.hashFunction()(member, seed);
        hasher.combineWord(combined);
    }

    std::string description() const { return base_.description(); }
    friend std::string debugDescription(const OrderedSetUnorderedView& view) { return view.description(); }

private:
    static const Set& unwrap(const OrderedSetUnorderedView& view) { return view.base_; }
    template <class Other>
    static const Other& unwrap(const Other& other) { return other; }

    Set base_;
};

template <class T, class HashFn, class Equal>
auto OrderedSet<T, HashFn, Equal>::unordered() const& -> UnorderedView {
    return UnorderedView(*this);
}
template <class T, class HashFn, class Equal>
auto OrderedSet<T, HashFn, Equal>::unordered() && -> UnorderedView {
    return UnorderedView(std::move(*this));
}

}  // namespace ordered
