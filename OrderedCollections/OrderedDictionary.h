#pragma once

// OrderedDictionary<K, V, HashFn, Equal>: unique keys mapped to values, in
// order.
//
//   ordered::OrderedDictionary<std::string, int> counts;
//   counts["b"] += 1;                      // appends ("b", 0), then adds
//   counts.set("a", 5);                    // appends ("a", 5)
//   counts.updateValue("c", 7, 0);         // inserts ("c", 7) in front
//   if (const int* a = counts.get("a")) ... // lookup without inserting
//   for (auto [key, value] : counts) ...   // c, b, a
//   counts.removeValue("b");               // later entries move down
//
// OrderedDictionary<K, V, HashFn, Equal>: unique keys mapped to values, in a
// well-defined order (insertion order unless the caller reorders entries).
// Every entry has an offset 0 ..< count; keyed operations take expected
// constant time through the key set, an OrderedSet<K, HashFn, Equal> whose
// index exists above 15 keys (see OrderedSet.h for the index lifecycle).
//
// Storage: the key set and a parallel std::vector<V>; entry i is (key i,
// value i). Every keyed operation probes the index once and hands the bucket
// it found to the following insertion or removal.
//
// Equality and hashing of keys are parameters: the template engine passes a
// canonical-equivalence policy for text keys (CanonicalString.h), the hub
// the default exact one.
//
// Value semantics: copies are independent. Iteration yields `Entry` proxies
// {key, value} (references into the dictionary) and sees the live
// dictionary: like std::vector's, iterators and references are invalidated by
// any insertion, removal or reordering. Iterate a copy for a snapshot.
//
// Cost (n entries) follows the key set's (OrderedSet.h): keyed lookups,
// set() and updateValue() of a present key, appends and removeLast take
// expected (amortised) O(1); inserting at an index and every removal except
// the last entry's (removeValue, removeAt, removeFirst, removeSubrange,
// modify() or set() with none) are linear, since later keys and values move
// down; removeAllWhere, reverse, shuffle, partition and filter are O(n) and
// sort O(n log n). Replacing the value of a present key invalidates nothing;
// any insertion, removal or reordering invalidates iterators, `Entry`
// proxies, values()/keys() views' iterators and pointers from get().
//
// Threads: like std::vector. Lookups and iteration may run concurrently on
// one dictionary; anything that changes it (operator[] and getOrInsert
// included, since they may append) needs exclusive access.
//
// Exceptions from caller-supplied functions propagate; what the dictionary
// holds afterwards is stated per operation. A throwing sort comparator leaves
// the dictionary unchanged (the sort orders a permutation of offsets).
// Broken preconditions stop the program with a message.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <ranges>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrderedCollections/DecodingError.h"
#include "OrderedCollections/OrderedSet.h"
#include "platform/base/Precondition.h"

namespace ordered {

namespace detail {

template <class P>
concept LabelledPair = requires(P& p) {
    p.key;
    p.value;
};

template <class P>
decltype(auto) pairKey(P&& p) {
    if constexpr (LabelledPair<std::remove_cvref_t<P>>) {
        return (std::forward<P>(p).key);
    } else {
        return std::get<0>(std::forward<P>(p));
    }
}

template <class P>
decltype(auto) pairValue(P&& p) {
    if constexpr (LabelledPair<std::remove_cvref_t<P>>) {
        return (std::forward<P>(p).value);
    } else {
        return std::get<1>(std::forward<P>(p));
    }
}

// Runs a function when the scope ends, also by an exception.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

}  // namespace detail

template <class K, class V, class HashFn = Hash<K>, class Equal = EqualTo<K>>
class OrderedDictionary {
    static_assert(!std::is_same_v<V, bool>,
                  "values live in a std::vector, whose bool form has no references; wrap bool in a struct");

public:
    using Keys = OrderedSet<K, HashFn, Equal>;
    using key_type = K;
    using mapped_type = V;
    using size_type = std::size_t;

    // An entry by value (what removal answers and what literals are made of).
    struct Element {
        K key;
        V value;
        bool operator==(const Element&) const = default;
    };
    using value_type = Element;

    // An entry by reference, as iteration yields it.
    template <class ValueRef>
    struct Entry {
        const K& key;
        ValueRef& value;
    };

    template <bool Const>
    class Iterator {
    public:
        using ValueType = std::conditional_t<Const, const V, V>;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Element;
        using difference_type = std::ptrdiff_t;
        using reference = Entry<ValueType>;
        struct pointer {
            reference entry;
            const reference* operator->() const { return &entry; }
        };

        Iterator() = default;
        Iterator(const K* keys, ValueType* values, std::ptrdiff_t index)
            : keys_(keys), values_(values), index_(index) {}
        // A mutable iterator converts to a const one.
        template <bool C = Const>
            requires C
        Iterator(const Iterator<false>& other) : keys_(other.keys_), values_(other.values_), index_(other.index_) {}

        reference operator*() const { return {keys_[index_], values_[index_]}; }
        pointer operator->() const { return {**this}; }
        reference operator[](difference_type n) const { return *(*this + n); }

        Iterator& operator++() { ++index_; return *this; }
        Iterator operator++(int) { Iterator old = *this; ++index_; return old; }
        Iterator& operator--() { --index_; return *this; }
        Iterator operator--(int) { Iterator old = *this; --index_; return old; }
        Iterator& operator+=(difference_type n) { index_ += n; return *this; }
        Iterator& operator-=(difference_type n) { index_ -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.index_ - b.index_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

        // The entry's offset.
        std::size_t offset() const { return static_cast<std::size_t>(index_); }

    private:
        friend class Iterator<!Const>;
        const K* keys_ = nullptr;
        ValueType* values_ = nullptr;
        std::ptrdiff_t index_ = 0;
    };

    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    class ValuesView;
    class ConstValuesView;
    class Slice;

    // ----- Construction -----

    OrderedDictionary() = default;
    explicit OrderedDictionary(HashFn hash, Equal equal = Equal()) : keys_(std::move(hash), std::move(equal)) {}

    // A literal: {{"a", 1}, {"b", 2}}. A repeated key stops the program.
    OrderedDictionary(std::initializer_list<Element> elements) {
        *this = uniqueKeysWithValues(elements);
    }

    static OrderedDictionary withMinimumCapacity(std::size_t minimumCapacity, bool persistent = false) {
        OrderedDictionary dictionary;
        dictionary.keys_.reserveCapacity(minimumCapacity, persistent);
        dictionary.values_.reserve(minimumCapacity);
        return dictionary;
    }

    // Pairs ({key, value} elements, std::pair or tuples) in their order; a
    // repeated key stops the program.
    template <class R>
    static OrderedDictionary uniqueKeysWithValues(R&& pairs) {
        OrderedDictionary dictionary;
        if constexpr (std::ranges::sized_range<R>) dictionary.reserveCapacity(std::ranges::size(pairs));
        for (auto&& pair : pairs) {
            const InsertionResult result = dictionary.keys_.append(K(detail::pairKey(pair)));
            VELMORAND_PRECONDITION(result.inserted, "OrderedDictionary: duplicate key in unique-key input");
            dictionary.values_.push_back(V(detail::pairValue(std::forward<decltype(pair)>(pair))));
        }
        return dictionary;
    }

    // Pairs taken without a duplicate check; the caller guarantees unique
    // keys (for example the entries of a std::unordered_map, in its order).
    template <class R>
    static OrderedDictionary uncheckedUniqueKeysWithValues(R&& pairs) {
        OrderedDictionary dictionary;
        if constexpr (std::ranges::sized_range<R>) dictionary.reserveCapacity(std::ranges::size(pairs));
        for (auto&& pair : pairs) {
            detail::reserveOneMore(dictionary.values_);
            dictionary.keys_.appendNewProbing(K(detail::pairKey(pair)));
            dictionary.values_.push_back(V(detail::pairValue(std::forward<decltype(pair)>(pair))));
        }
        return dictionary;
    }

    // Entry i = (key i, value i). Different lengths or a repeated key stop the program.
    template <class KeyRange, class ValueRange>
    static OrderedDictionary uniqueKeys(KeyRange&& keys, ValueRange&& values) {
        auto [keyArray, valueArray] = gather(keys, values);
        OrderedDictionary dictionary;
        dictionary.keys_ = Keys(std::move(keyArray));
        VELMORAND_PRECONDITION(dictionary.keys_.count() == valueArray.size(),
                               "OrderedDictionary: duplicate key in unique-key input");
        dictionary.values_ = std::move(valueArray);
        return dictionary;
    }

    // As uniqueKeys without the duplicate check (different lengths still stop).
    template <class KeyRange, class ValueRange>
    static OrderedDictionary uncheckedUniqueKeys(KeyRange&& keys, ValueRange&& values) {
        auto [keyArray, valueArray] = gather(keys, values);
        OrderedDictionary dictionary;
        dictionary.keys_ = Keys::uncheckedUnique(std::move(keyArray));
        dictionary.values_ = std::move(valueArray);
        return dictionary;
    }

    // An empty dictionary merged with the pairs (see merge).
    template <class R, class Combine>
    static OrderedDictionary uniquingKeys(R&& pairs, Combine&& combine) {
        OrderedDictionary dictionary;
        dictionary.merge(std::forward<R>(pairs), combine);
        return dictionary;
    }

    // One entry per distinct key, in order of first appearance; each value
    // collects (push_back) the elements that gave its key, in input order.
    template <class R, class KeyOf>
    static OrderedDictionary grouping(R&& elements, KeyOf&& keyOf) {
        OrderedDictionary dictionary;
        for (auto&& element : elements) {
            dictionary.updateValueWithDefault(
                K(keyOf(element)), [] { return V(); },
                [&](V& group) { group.push_back(element); });
        }
        return dictionary;
    }

    // ----- Inspection and iteration -----

    std::size_t count() const { return values_.size(); }
    std::size_t size() const { return values_.size(); }
    bool isEmpty() const { return values_.empty(); }
    bool empty() const { return values_.empty(); }

    const Keys& keys() const { return keys_; }
    ValuesView values() { return ValuesView(values_); }
    ConstValuesView values() const { return ConstValuesView(values_); }

    iterator begin() { return iterator(keys_.data(), values_.data(), 0); }
    iterator end() { return iterator(keys_.data(), values_.data(), static_cast<std::ptrdiff_t>(count())); }
    const_iterator begin() const { return const_iterator(keys_.data(), values_.data(), 0); }
    const_iterator end() const {
        return const_iterator(keys_.data(), values_.data(), static_cast<std::ptrdiff_t>(count()));
    }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // The entry at an offset.
    Entry<V> entryAt(std::size_t offset) {
        VELMORAND_PRECONDITION(offset < count(), "OrderedDictionary offset out of range");
        return {keys_.elements_[offset], values_[offset]};
    }
    Entry<const V> entryAt(std::size_t offset) const {
        VELMORAND_PRECONDITION(offset < count(), "OrderedDictionary offset out of range");
        return {keys_.elements_[offset], values_[offset]};
    }

    // The entries lower..<upper (bounds checked when the slice is used).
    Slice slice(std::size_t lower, std::size_t upper) const { return Slice(*this, lower, upper); }

    // ----- Keyed access -----

    std::optional<std::size_t> indexForKey(const K& key) const { return keys_.findOffset(key); }
    bool contains(const K& key) const { return keys_.find(key).offset.has_value(); }

    iterator find(const K& key) {
        const auto offset = indexForKey(key);
        return offset ? begin() + static_cast<std::ptrdiff_t>(*offset) : end();
    }
    const_iterator find(const K& key) const {
        const auto offset = indexForKey(key);
        return offset ? begin() + static_cast<std::ptrdiff_t>(*offset) : end();
    }

    // The value for a key, or nullptr when absent.
    V* get(const K& key) {
        const auto offset = keys_.find(key).offset;
        return offset ? &values_[*offset] : nullptr;
    }
    const V* get(const K& key) const {
        const auto offset = keys_.find(key).offset;
        return offset ? &values_[*offset] : nullptr;
    }

    // Lookups by another type (for example std::string_view for std::string
    // keys) when both HashFn and Equal are transparent, as the defaults for
    // text are.
    template <class Q>
        requires(detail::TransparentPair<HashFn, Equal> && !std::is_same_v<std::remove_cvref_t<Q>, K>)
    std::optional<std::size_t> indexForKey(const Q& key) const {
        return keys_.findOffset(key);
    }
    template <class Q>
        requires(detail::TransparentPair<HashFn, Equal> && !std::is_same_v<std::remove_cvref_t<Q>, K>)
    bool contains(const Q& key) const {
        return keys_.find(key).offset.has_value();
    }
    template <class Q>
        requires(detail::TransparentPair<HashFn, Equal> && !std::is_same_v<std::remove_cvref_t<Q>, K>)
    V* get(const Q& key) {
        const auto offset = keys_.find(key).offset;
        return offset ? &values_[*offset] : nullptr;
    }
    template <class Q>
        requires(detail::TransparentPair<HashFn, Equal> && !std::is_same_v<std::remove_cvref_t<Q>, K>)
    const V* get(const Q& key) const {
        const auto offset = keys_.find(key).offset;
        return offset ? &values_[*offset] : nullptr;
    }

    // A copy of the value for a key, or none.
    std::optional<V> value(const K& key) const {
        const V* found = get(key);
        return found ? std::optional<V>(*found) : std::nullopt;
    }

    // The value for a key, or the default; never adds the key.
    V valueOr(const K& key, V defaultValue) const {
        const V* found = get(key);
        return found ? *found : std::move(defaultValue);
    }

    // Keyed write: a value replaces the present one in place or appends the
    // entry; none removes the entry (later entries move down by one).
    void set(K key, V value) {
        const auto found = keys_.find(key);
        if (found.offset) {
            values_[*found.offset] = std::move(value);
            return;
        }
        appendNewEntry(std::move(key), std::move(value), found.bucket);
    }
    void set(K key, std::optional<V> value) {
        if (value) {
            set(std::move(key), std::move(*value));
        } else {
            removeValue(key);
        }
    }

    // In-place keyed access: `body` mutates a std::optional<V> holding the
    // value (none when absent). Afterwards a value is stored at the entry's
    // offset (or appended), and none removes the entry, as set() would. This
    // also happens when body throws. Answers body's result.
    template <class Body>
    decltype(auto) modify(const K& key, Body&& body) {
        const auto found = keys_.find(key);
        std::optional<V> slot;
        if (found.offset) slot.emplace(std::move(values_[*found.offset]));
        detail::ScopeExit finalize([&] {
            if (found.offset) {
                if (slot) {
                    values_[*found.offset] = std::move(*slot);
                } else {
                    removeEntryAt(*found.offset, found.bucket);
                }
            } else if (slot) {
                appendNewEntry(K(key), std::move(*slot), found.bucket);
            }
        });
        return body(slot);
    }

    // The value for a key; an absent key is first appended with the default
    // (evaluated only then).
    V& getOrInsert(K key, V defaultValue) {
        return getOrInsertWith(std::move(key), [&] { return std::move(defaultValue); });
    }
    template <class MakeDefault>
    V& getOrInsertWith(K key, MakeDefault&& makeDefault) {
        const auto found = keys_.find(key);
        if (found.offset) return values_[*found.offset];
        appendNewEntry(std::move(key), V(makeDefault()), found.bucket);
        return values_.back();
    }
    // std::map-style: an absent key is appended with a value-initialised V.
    V& operator[](K key) {
        return getOrInsertWith(std::move(key), [] { return V(); });
    }

    // Replaces the value of a present key (answering the old one) or appends.
    std::optional<V> updateValue(K key, V value) {
        const auto found = keys_.find(key);
        if (found.offset) {
            std::swap(values_[*found.offset], value);
            return std::optional<V>(std::move(value));
        }
        appendNewEntry(std::move(key), std::move(value), found.bucket);
        return std::nullopt;
    }

    // As updateValue, but an absent key is inserted at `index` (0 ... count);
    // a present key stays where it is and `index` is not examined.
    UpdateResult<V> updateValue(K key, V value, std::size_t index) {
        const auto found = keys_.find(key);
        if (found.offset) {
            std::swap(values_[*found.offset], value);
            return {std::optional<V>(std::move(value)), *found.offset};
        }
        insertNewEntry(std::move(key), std::move(value), index, found.bucket);
        return {std::nullopt, index};
    }

    // Appends (key, makeDefault()) when the key is absent, then lets body
    // mutate the stored value in place; answers body's result. When body
    // throws, an entry it added stays, with the value as body left it.
    template <class MakeDefault, class Body>
    decltype(auto) updateValueWithDefault(K key, MakeDefault&& makeDefault, Body&& body) {
        const auto found = keys_.find(key);
        std::size_t offset;
        if (found.offset) {
            offset = *found.offset;
        } else {
            appendNewEntry(std::move(key), V(makeDefault()), found.bucket);
            offset = count() - 1;
        }
        return body(values_[offset]);
    }

    // As updateValueWithDefault, inserting an absent key at `index`.
    template <class MakeDefault, class Body>
    decltype(auto) updateValueInsertingDefault(K key, MakeDefault&& makeDefault, std::size_t index, Body&& body) {
        const auto found = keys_.find(key);
        std::size_t offset;
        if (found.offset) {
            offset = *found.offset;
        } else {
            insertNewEntry(std::move(key), V(makeDefault()), index, found.bucket);
            offset = index;
        }
        return body(values_[offset]);
    }

    // ----- Bulk operations -----

    // New keys are appended in the source's order; a present key gets
    // combine(current, new). When combine throws, the pairs before stay merged.
    template <class R, class Combine>
    void merge(R&& pairs, Combine&& combine) {
        for (auto&& pair : pairs) {
            const auto& key = detail::pairKey(pair);
            const auto found = keys_.find(key);
            if (found.offset) {
                V& current = values_[*found.offset];
                current = combine(std::as_const(current), detail::pairValue(std::forward<decltype(pair)>(pair)));
            } else {
                appendNewEntry(K(key), V(detail::pairValue(std::forward<decltype(pair)>(pair))), found.bucket);
            }
        }
    }
    template <class R, class Combine>
    OrderedDictionary merging(R&& pairs, Combine&& combine) const {
        OrderedDictionary result(*this);
        result.merge(std::forward<R>(pairs), combine);
        return result;
    }

    // The entries for which the predicate holds, in order.
    template <class Predicate>
    OrderedDictionary filter(Predicate&& isIncluded) const {
        OrderedDictionary result(keys_.hash_, keys_.equal_);
        for (std::size_t i = 0; i < count(); ++i) {
            if (isIncluded(entryAt(i))) result.appendUnchecked(keys_.elements_[i], values_[i]);
        }
        return result;
    }

    // Same keys (not rehashed), transformed values.
    template <class Transform>
    auto mapValues(Transform&& transform) const {
        using U = std::remove_cvref_t<std::invoke_result_t<Transform&, const V&>>;
        OrderedDictionary<K, U, HashFn, Equal> result(keys_.hash_, keys_.equal_);
        std::vector<U> mapped;
        mapped.reserve(count());
        for (const V& value : values_) mapped.push_back(transform(value));
        result.keys_ = keys_;
        result.values_ = std::move(mapped);
        return result;
    }

    // The entries whose transformed value is present, in order.
    template <class Transform>
    auto compactMapValues(Transform&& transform) const {
        using Optional = std::remove_cvref_t<std::invoke_result_t<Transform&, const V&>>;
        using U = typename Optional::value_type;
        OrderedDictionary<K, U, HashFn, Equal> result(keys_.hash_, keys_.equal_);
        for (std::size_t i = 0; i < count(); ++i) {
            Optional mapped = transform(values_[i]);
            if (mapped) result.appendUnchecked(keys_.elements_[i], std::move(*mapped));
        }
        return result;
    }

    void reserveCapacity(std::size_t minimumCapacity) {
        keys_.reserveCapacity(minimumCapacity);
        values_.reserve(minimumCapacity);
    }

    // ----- Removal -----

    std::optional<V> removeValue(const K& key) {
        const auto found = keys_.find(key);
        if (!found.offset) return std::nullopt;
        return removeEntryAt(*found.offset, found.bucket).value;
    }

    Element removeAt(std::size_t offset) {
        VELMORAND_PRECONDITION(offset < count(), "OrderedDictionary offset out of range");
        return removeEntryAt(offset, keys_.bucketFor(offset));
    }

    void removeSubrange(std::size_t lower, std::size_t upper) {
        VELMORAND_PRECONDITION(lower <= upper && upper <= count(), "OrderedDictionary range out of bounds");
        keys_.removeSubrange(lower, upper);
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(lower),
                      values_.begin() + static_cast<std::ptrdiff_t>(upper));
    }

    void removeAll(bool keepingCapacity = false) {
        keys_.removeAll(keepingCapacity);
        if (keepingCapacity) {
            values_.clear();
        } else {
            values_ = std::vector<V>();
        }
    }

    Element removeFirst() {
        VELMORAND_PRECONDITION(!isEmpty(), "removeFirst() on an empty OrderedDictionary");
        return removeAt(0);
    }
    Element removeLast() {
        VELMORAND_PRECONDITION(!isEmpty(), "removeLast() on an empty OrderedDictionary");
        K key = keys_.removeLast();
        V value = std::move(values_.back());
        values_.pop_back();
        return {std::move(key), std::move(value)};
    }
    void removeFirst(std::size_t k) {
        VELMORAND_PRECONDITION(k <= count(), "removeFirst(k) with k above count");
        removeSubrange(0, k);
    }
    void removeLast(std::size_t k) {
        VELMORAND_PRECONDITION(k <= count(), "removeLast(k) with k above count");
        removeSubrange(count() - k, count());
    }

    // Removes the entries for which the predicate holds; the others keep
    // their order. When the predicate throws nothing is removed (entries may
    // have been reordered, keys and values still paired).
    template <class Predicate>
    void removeAllWhere(Predicate&& shouldBeRemoved) {
        const std::size_t p = keys_.halfStablePartitionImpl(
            [&](std::size_t i) { return static_cast<bool>(shouldBeRemoved(std::as_const(*this).entryAt(i))); },
            [&](std::size_t a, std::size_t b) { std::swap(values_[a], values_[b]); });
        removeSubrange(p, count());
    }

    // ----- Reordering -----

    void swapAt(std::size_t i, std::size_t j) {
        keys_.swapAt(i, j);
        if (i != j) std::swap(values_[i], values_[j]);
    }

    // Entries for which the predicate fails come first; answers the offset of
    // the first entry for which it holds (count when none). Not stable.
    template <class Predicate>
    std::size_t partition(Predicate&& belongsInSecondPartition) {
        return keys_.partitionImpl(
            [&](std::size_t i) { return static_cast<bool>(belongsInSecondPartition(std::as_const(*this).entryAt(i))); },
            [&](std::size_t a, std::size_t b) { std::swap(values_[a], values_[b]); });
    }

    // Entries by ascending key.
    void sort() {
        sort([](const auto& a, const auto& b) { return a.key < b.key; });
    }
    // Entries ordered by a strict weak ordering on two entries; stable. A
    // throwing comparator leaves the dictionary unchanged.
    template <class Compare>
    void sort(Compare&& areInIncreasingOrder) {
        std::vector<std::size_t> order(count());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Entry<const V> left = std::as_const(*this).entryAt(a);
            const Entry<const V> right = std::as_const(*this).entryAt(b);
            return static_cast<bool>(areInIncreasingOrder(left, right));
        });
        applyPermutation(order);
    }

    void shuffle() {
        std::random_device device;
        std::mt19937_64 generator((std::uint64_t(device()) << 32) ^ device());
        shuffle(generator);
    }
    template <class URBG>
    void shuffle(URBG&& generator) {
        if (count() < 2) return;
        std::vector<K> keys(keys_.elements_);
        std::size_t i = 0;
        for (std::size_t remaining = count(); remaining > 1; --remaining, ++i) {
            std::uniform_int_distribution<std::size_t> draw(0, remaining - 1);
            const std::size_t r = draw(generator);
            std::swap(keys[i], keys[i + r]);
            std::swap(values_[i], values_[i + r]);
        }
        keys_ = Keys::uncheckedUnique(std::move(keys));
    }

    void reverse() {
        keys_.reverse();
        std::reverse(values_.begin(), values_.end());
    }

    // ----- Equality, hashing, text -----

    // Same keys in the same order and equal values at each offset.
    friend bool operator==(const OrderedDictionary& a, const OrderedDictionary& b) {
        return a.keys_ == b.keys_ && a.values_ == b.values_;
    }

    // Feeds the count, then each key and its value in order.
    friend void hashInto(Hasher& hasher, const OrderedDictionary& dictionary) {
        hasher.combineWord(dictionary.count());
        for (std::size_t i = 0; i < dictionary.count(); ++i) {
            hasher.combineWord(dictionary.keys_.hashFunction()(dictionary.keys_[i], 0));
            hasher.combine(dictionary.values_[i]);
        }
    }

    // "[:]" when empty, else "[k: v, ...]" with debug forms.
    std::string description() const { return dictionaryDescription(*this); }
    friend std::string debugDescription(const OrderedDictionary& dictionary) { return dictionary.description(); }

    // ----- Coding: one flat sequence key, value, key, value ... -----

    // `container` offers encode(const T&) for keys and values.
    template <class UnkeyedEncodingContainer>
    void encodeTo(UnkeyedEncodingContainer& container) const {
        for (std::size_t i = 0; i < count(); ++i) {
            container.encode(keys_.elements_[i]);
            container.encode(values_[i]);
        }
    }

    // `container` offers isAtEnd(), currentIndex(), codingPath() and
    // decode<T>(). Throws DecodingError (data corrupted) on a repeated key
    // ("Duplicate key at offset N", N the key's position in the sequence) or
    // a key without a value; errors of the container pass through.
    template <class UnkeyedDecodingContainer>
    static OrderedDictionary decodeFrom(UnkeyedDecodingContainer& container) {
        OrderedDictionary dictionary;
        while (!container.isAtEnd()) {
            K key = container.template decode<K>();
            const auto found = dictionary.keys_.find(key);
            if (found.offset) {
                throw DecodingError(DecodingError::Case::dataCorrupted, container.codingPath(),
                                    "Duplicate key at offset " + std::to_string(container.currentIndex() - 1));
            }
            if (container.isAtEnd()) {
                throw DecodingError(DecodingError::Case::dataCorrupted, container.codingPath(),
                                    "Unkeyed container reached end before value in key-value pair");
            }
            V value = container.template decode<V>();
            dictionary.appendNewEntry(std::move(key), std::move(value), found.bucket);
        }
        return dictionary;
    }

private:
    template <class, class, class, class>
    friend class OrderedDictionary;

    // Keys and values gathered into arrays of equal length.
    template <class KeyRange, class ValueRange>
    static std::pair<std::vector<K>, std::vector<V>> gather(KeyRange& keys, ValueRange& values) {
        std::vector<K> keyArray(std::ranges::begin(keys), std::ranges::end(keys));
        std::vector<V> valueArray(std::ranges::begin(values), std::ranges::end(values));
        VELMORAND_PRECONDITION(keyArray.size() == valueArray.size(),
                               "OrderedDictionary: keys and values differ in count");
        return {std::move(keyArray), std::move(valueArray)};
    }

    void appendNewEntry(K&& key, V&& value, std::size_t bucket) {
        detail::reserveOneMore(values_);
        keys_.appendNew(std::move(key), bucket);
        values_.push_back(std::move(value));
    }

    void appendUnchecked(const K& key, V value) {
        detail::reserveOneMore(values_);
        keys_.appendNewProbing(K(key));
        values_.push_back(std::move(value));
    }

    void insertNewEntry(K&& key, V&& value, std::size_t index, std::size_t bucket) {
        VELMORAND_PRECONDITION(index <= count(), "OrderedDictionary insertion index out of range");
        detail::reserveOneMore(values_);
        keys_.insertNew(std::move(key), index, bucket);
        values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    }

    Element removeEntryAt(std::size_t offset, std::size_t bucket) {
        K key = keys_.removeExistingMember(offset, bucket);
        V value = std::move(values_[offset]);
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(offset));
        return {std::move(key), std::move(value)};
    }

    // Entries into the order `order` (new position -> old offset); the key
    // set is rebuilt as for unchecked unique keys.
    void applyPermutation(const std::vector<std::size_t>& order) {
        std::vector<K> keys;
        std::vector<V> values;
        keys.reserve(order.size());
        values.reserve(order.size());
        for (const std::size_t old : order) {
            keys.push_back(std::move_if_noexcept(keys_.elements_[old]));
            values.push_back(std::move_if_noexcept(values_[old]));
        }
        Keys rebuilt(keys_.hash_, keys_.equal_);
        rebuilt.elements_ = std::move(keys);
        rebuilt.table_ = rebuilt.createTable(rebuilt.elements_.size(), 0, 0, rebuilt.elementAt());
        keys_ = std::move(rebuilt);
        values_ = std::move(values);
    }

    Keys keys_;
    std::vector<V> values_;

public:
    // ----- Views -----

    // The values alone, mutable in place (keys stay where they are).
    class ValuesView {
    public:
        explicit ValuesView(std::vector<V>& values) : values_(&values) {}
        std::size_t count() const { return values_->size(); }
        std::size_t size() const { return values_->size(); }
        bool isEmpty() const { return values_->empty(); }
        V& operator[](std::size_t offset) const {
            VELMORAND_PRECONDITION(offset < values_->size(), "OrderedDictionary offset out of range");
            return (*values_)[offset];
        }
        auto begin() const { return values_->begin(); }
        auto end() const { return values_->end(); }
        V* data() const { return values_->data(); }
        std::span<V> span() const { return std::span<V>(*values_); }
        void swapAt(std::size_t i, std::size_t j) const { std::swap((*this)[i], (*this)[j]); }
        template <class Predicate>
        std::size_t partition(Predicate&& belongsInSecondPartition) const {
            const auto middle = std::partition(values_->begin(), values_->end(),
                                               [&](const V& v) { return !belongsInSecondPartition(v); });
            return static_cast<std::size_t>(middle - values_->begin());
        }
        std::vector<V> elements() const { return *values_; }
        std::string description() const { return arrayDescription(*values_); }
        friend bool operator==(const ValuesView& a, const ValuesView& b) { return *a.values_ == *b.values_; }

    private:
        std::vector<V>* values_;
    };

    class ConstValuesView {
    public:
        explicit ConstValuesView(const std::vector<V>& values) : values_(&values) {}
        std::size_t count() const { return values_->size(); }
        std::size_t size() const { return values_->size(); }
        bool isEmpty() const { return values_->empty(); }
        const V& operator[](std::size_t offset) const {
            VELMORAND_PRECONDITION(offset < values_->size(), "OrderedDictionary offset out of range");
            return (*values_)[offset];
        }
        auto begin() const { return values_->cbegin(); }
        auto end() const { return values_->cend(); }
        const V* data() const { return values_->data(); }
        std::span<const V> span() const { return std::span<const V>(*values_); }
        std::vector<V> elements() const { return *values_; }
        std::string description() const { return arrayDescription(*values_); }
        // Values compared in order; keys are ignored.
        friend bool operator==(const ConstValuesView& a, const ConstValuesView& b) {
            return *a.values_ == *b.values_;
        }
        friend void hashInto(Hasher& hasher, const ConstValuesView& view) {
            hasher.combineWord(view.count());
            for (const V& value : *view.values_) hasher.combine(value);
        }

    private:
        const std::vector<V>* values_;
    };

    // The entries lower..<upper, keeping the dictionary's offsets. A view:
    // it must not outlive the dictionary or see it change.
    class Slice {
    public:
        Slice(const OrderedDictionary& base, std::size_t lower, std::size_t upper)
            : base_(&base), lower_(lower), upper_(upper) {}

        std::size_t count() const { return upper_ - lower_; }
        bool isEmpty() const { return lower_ == upper_; }
        std::size_t startIndex() const { return lower_; }
        std::size_t endIndex() const { return upper_; }

        Entry<const V> operator[](std::size_t offset) const {
            VELMORAND_PRECONDITION(offset >= lower_ && offset < upper_, "slice offset out of range");
            return base_->entryAt(offset);
        }
        Slice slice(std::size_t lower, std::size_t upper) const {
            VELMORAND_PRECONDITION(lower_ <= lower && lower <= upper && upper <= upper_, "slice range out of bounds");
            return Slice(*base_, lower, upper);
        }
        typename Keys::Slice keys() const { return base_->keys_.slice(lower_, upper_); }
        std::span<const V> values() const {
            checkBounds();
            return std::span<const V>(base_->values_).subspan(lower_, upper_ - lower_);
        }
        std::optional<std::size_t> indexForKey(const K& key) const {
            const auto offset = base_->indexForKey(key);
            if (offset && *offset >= lower_ && *offset < upper_) return offset;
            return std::nullopt;
        }
        const_iterator begin() const { checkBounds(); return base_->begin() + static_cast<std::ptrdiff_t>(lower_); }
        const_iterator end() const { checkBounds(); return base_->begin() + static_cast<std::ptrdiff_t>(upper_); }
        std::string description() const { return dictionaryDescription(*this); }

    private:
        void checkBounds() const {
            VELMORAND_PRECONDITION(lower_ <= upper_ && upper_ <= base_->count(), "slice bounds out of range");
        }
        const OrderedDictionary* base_;
        std::size_t lower_;
        std::size_t upper_;
    };
};

}  // namespace ordered
