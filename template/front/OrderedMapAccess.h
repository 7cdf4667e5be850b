#pragma once

// The few operations of the project's ordered dictionary that the template
// front end uses, named once here.

#include <cstddef>
#include <string_view>
#include <utility>

#include "OrderedCollections/OrderedDictionary.h"

namespace jinja {

template <typename Map>
std::size_t entryCount(const Map& map) {
    return map.size();
}

// The value stored under the key, or null. Keys are unique up to the map's
// key equality, which byte-equal keys satisfy: a small map is first searched
// for the very bytes, which costs less than comparing canonically.
template <typename Map, typename Key>
auto* findValue(Map& map, const Key& key) {
    if (map.size() <= 16) {
        const std::string_view wanted(key);
        for (std::size_t i = 0; i < map.size(); ++i) {
            auto entry = map.entryAt(i);
            if (std::string_view(entry.key) == wanted) return &entry.value;
        }
    }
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
