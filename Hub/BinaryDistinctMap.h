#pragma once

// BinaryDistinctMap: a hash map keyed by BinaryDistinctString (code-unit
// equality), stored flat.
//
// Entries live in one contiguous array in insertion order; an open-addressing
// index of 32-bit slots finds them. A configuration dictionary is built once
// and then only read, so this keeps a 50,000-entry vocabulary in two
// allocations instead of one per entry, and iterates it at memory speed.
//
// The interface follows std::unordered_map where the hub and the tokenizers
// use it. Differences: iteration follows insertion order (a replaced value
// keeps its position); there is no erase; inserting may move entries, which
// invalidates iterators, pointers and references, as std::vector does.
// Threads: as for std::vector, readers may share a map that nobody changes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Hub/BinaryDistinct.h"
#include "Hub/LargeBlockAllocator.h"

namespace hub {

template <typename Value>
class BinaryDistinctMap {
public:
    using key_type = BinaryDistinctString;
    using mapped_type = Value;
    using value_type = std::pair<const BinaryDistinctString, Value>;
    using size_type = std::size_t;
    using iterator = typename std::vector<value_type, LargeBlockAllocator<value_type>>::iterator;
    using const_iterator =
        typename std::vector<value_type, LargeBlockAllocator<value_type>>::const_iterator;

    BinaryDistinctMap() = default;
    // Pairs inserted in order; a later pair with an equal key replaces the
    // earlier value.
    BinaryDistinctMap(std::initializer_list<value_type> pairs) {
        reserve(pairs.size());
        for (const value_type& pair : pairs) insert_or_assign(pair.first, pair.second);
    }
    template <typename InputIterator>
    BinaryDistinctMap(InputIterator first, InputIterator last) {
        for (; first != last; ++first) insert_or_assign(first->first, first->second);
    }

    BinaryDistinctMap(const BinaryDistinctMap&) = default;
    BinaryDistinctMap(BinaryDistinctMap&&) noexcept = default;
    // Entries hold a const key, so assignment rebuilds instead of assigning
    // element by element.
    BinaryDistinctMap& operator=(const BinaryDistinctMap& other) {
        if (this != &other) {
            BinaryDistinctMap copy(other);
            swap(copy);
        }
        return *this;
    }
    BinaryDistinctMap& operator=(BinaryDistinctMap&& other) noexcept {
        BinaryDistinctMap taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(BinaryDistinctMap& other) noexcept {
        entries_.swap(other.entries_);
        hashes_.swap(other.hashes_);
        slots_.swap(other.slots_);
    }

    size_type size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.begin(); }
    const_iterator cend() const noexcept { return entries_.end(); }

    // Makes room for `count` entries without growing again.
    void reserve(size_type count) {
        entries_.reserve(count);
        hashes_.reserve(count);
        if (slotCountFor(count) > slots_.size()) rebuildIndex(slotCountFor(count));
    }

    iterator find(const BinaryDistinctString& key) {
        const std::size_t found = indexOf(key, key.hash());
        return found == npos ? end() : begin() + static_cast<std::ptrdiff_t>(found);
    }
    const_iterator find(const BinaryDistinctString& key) const {
        const std::size_t found = indexOf(key, key.hash());
        return found == npos ? end() : begin() + static_cast<std::ptrdiff_t>(found);
    }
    bool contains(const BinaryDistinctString& key) const { return find(key) != end(); }
    size_type count(const BinaryDistinctString& key) const { return contains(key) ? 1 : 0; }

    Value& at(const BinaryDistinctString& key) {
        auto found = find(key);
        if (found == end()) throw std::out_of_range("BinaryDistinctMap::at: no such key");
        return found->second;
    }
    const Value& at(const BinaryDistinctString& key) const {
        auto found = find(key);
        if (found == end()) throw std::out_of_range("BinaryDistinctMap::at: no such key");
        return found->second;
    }

    // Inserts when the key is absent; otherwise leaves the map unchanged.
    template <typename K, typename V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        BinaryDistinctString k(std::forward<K>(key));
        const std::size_t hash = k.hash();
        if (const std::size_t found = indexOf(k, hash); found != npos) {
            return {begin() + static_cast<std::ptrdiff_t>(found), false};
        }
        return {append(std::move(k), hash, std::forward<V>(value)), true};
    }

    // As emplace, with the value built from `args` only when inserted.
    template <typename K, typename... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        BinaryDistinctString k(std::forward<K>(key));
        const std::size_t hash = k.hash();
        if (const std::size_t found = indexOf(k, hash); found != npos) {
            return {begin() + static_cast<std::ptrdiff_t>(found), false};
        }
        return {append(std::move(k), hash, Value(std::forward<Args>(args)...)), true};
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return emplace(entry.first, entry.second);
    }

    // Inserts, or replaces the value of an equal key (keeping its position).
    template <typename K, typename V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        BinaryDistinctString k(std::forward<K>(key));
        const std::size_t hash = k.hash();
        if (const std::size_t found = indexOf(k, hash); found != npos) {
            entries_[found].second = std::forward<V>(value);
            return {begin() + static_cast<std::ptrdiff_t>(found), false};
        }
        return {append(std::move(k), hash, std::forward<V>(value)), true};
    }

    Value& operator[](const BinaryDistinctString& key) {
        return emplace(key, Value{}).first->second;
    }

    // Same keys with equal values, whatever the order.
    friend bool operator==(const BinaryDistinctMap& a, const BinaryDistinctMap& b) {
        if (a.size() != b.size()) return false;
        for (const value_type& entry : a) {
            auto other = b.find(entry.first);
            if (other == b.end() || !(other->second == entry.second)) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // At most half of the slots are in use; a power of two.
    static std::size_t slotCountFor(std::size_t count) {
        std::size_t slots = 8;
        while (slots < count * 2) slots *= 2;
        return slots;
    }

    std::size_t indexOf(const BinaryDistinctString& key, std::size_t hash) const {
        if (slots_.empty()) return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t occupant = slots_[slot];
            if (occupant == 0) return npos;
            const std::size_t index = occupant - 1;
            if (hashes_[index] == hash && entries_[index].first == key) return index;
        }
    }

    template <typename V>
    iterator append(BinaryDistinctString&& key, std::size_t hash, V&& value) {
        if (slotCountFor(entries_.size() + 1) > slots_.size()) {
            rebuildIndex(slotCountFor(2 * entries_.size() + 1));
        }
        entries_.emplace_back(std::move(key), std::forward<V>(value));
        hashes_.push_back(hash);
        place(entries_.size() - 1);
        return std::prev(end());
    }

    void place(std::size_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hashes_[index] & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(index + 1);
    }

    void rebuildIndex(std::size_t slotCount) {
        slots_.assign(slotCount, 0);
        for (std::size_t index = 0; index < entries_.size(); ++index) place(index);
    }

    std::vector<value_type, LargeBlockAllocator<value_type>> entries_;
    std::vector<std::size_t, LargeBlockAllocator<std::size_t>> hashes_;
    std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>> slots_;
};

// Shallow merge of a source map into a receiver keyed by code-unit strings.
// For every source pair, in the source's order: a key the receiver lacks is
// inserted; for a key it holds, strategy(current, incoming) becomes the
// value. Source keys may be BinaryDistinctStrings or UTF-8 texts. Values
// that are themselves dictionaries are not merged key by key.
template <typename Value, typename Source, typename Strategy>
void merge(BinaryDistinctMap<Value>& receiver, const Source& source, Strategy&& strategy) {
    for (const auto& [key, incoming] : source) {
        BinaryDistinctString k(key);
        auto found = receiver.find(k);
        if (found == receiver.end()) {
            receiver.emplace(std::move(k), incoming);
        } else {
            found->second = strategy(found->second, incoming);
        }
    }
}

// merge() on a copy of the receiver; the receiver stays unchanged.
template <typename Value, typename Source, typename Strategy>
BinaryDistinctMap<Value> merging(const BinaryDistinctMap<Value>& receiver, const Source& source,
                                 Strategy&& strategy) {
    BinaryDistinctMap<Value> copy = receiver;
    merge(copy, source, std::forward<Strategy>(strategy));
    return copy;
}

}  // namespace hub
