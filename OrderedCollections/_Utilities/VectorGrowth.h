#pragma once

// Makes room for one more element with geometric growth, so that a later
// push_back or insert cannot throw for lack of memory. (reserve(size() + 1)
// would reallocate on every call and make a run of appends quadratic.) The
// first block holds 8: most template objects have a handful of keys. Small
// arrays double (their slack is a few kilobytes at most and reallocations
// dominate their cost); from 1024 elements they grow by half, which bounds
// the unused part at a third instead of a half.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ordered::detail {

template <class T>
[[gnu::noinline]] void growForOneMore(std::vector<T>& vector) {
    const std::size_t capacity = vector.capacity();
    vector.reserve(std::max<std::size_t>(8, capacity < 1024 ? capacity * 2 : capacity + capacity / 2));
}

// Inlined: every append calls it, and it almost never grows.
template <class T>
[[gnu::always_inline]] inline void reserveOneMore(std::vector<T>& vector) {
    if (vector.size() < vector.capacity()) [[likely]] return;
    growForOneMore(vector);
}

}  // namespace ordered::detail
