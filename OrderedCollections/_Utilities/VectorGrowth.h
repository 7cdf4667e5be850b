#pragma once

// Makes room for one more element with geometric growth, so that a later
// push_back or insert cannot throw for lack of memory. (reserve(size() + 1)
// would reallocate on every call and make a run of appends quadratic.) The
// first block holds 8: most template objects have a handful of keys.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ordered::detail {

template <class T>
void reserveOneMore(std::vector<T>& vector) {
    if (vector.size() < vector.capacity()) return;
    vector.reserve(std::max<std::size_t>(8, vector.capacity() * 2));
}

}  // namespace ordered::detail
