#pragma once

// The few operations of the project's ordered dictionary that the template
// front end uses, named once here.

#include <cstddef>
#include <utility>

#include "OrderedCollections/OrderedDictionary.h"

namespace jinja {

template <typename Map>
std::size_t entryCount(const Map& map) {
    return map.size();
}

// The value stored under the key, or null.
template <typename Map, typename Key>
auto* findValue(Map& map, const Key& key) {
    return map.get(key);
}

// Replaces the value of a present key in place, or appends the pair.
template <typename Map, typename Key, typename Value>
void setValue(Map& map, Key&& key, Value&& value) {
    map.set(std::forward<Key>(key), std::forward<Value>(value));
}

// The entry at a position, 0 <= i < entryCount(map), as {key, value}.
template <typename Map>
auto entryAt(const Map& map, std::size_t i) {
    return map.entryAt(i);
}

// Calls f(key, value) for every entry in order.
template <typename Map, typename F>
void forEachEntry(const Map& map, F&& f) {
    for (const auto& entry : map) f(entry.key, entry.value);
}

}  // namespace jinja
