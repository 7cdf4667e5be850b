/*
 * Folds values into one size_t by repeated mixing. A type's hash is built by calling combine on
 * each field in turn and then reading finalize once. Vectors and maps feed their length before
 * their contents. Optionals feed a presence tag of 0 or 1 first. Because of this, an empty
 * container or a missing value still changes the state.
 */
#pragma once

// Hash combination for the engine's value types. Floats hash by value, so
// 0.0 and -0.0 (which compare equal) hash alike.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zaziziroda {

class Hasher {
public:
    void combine(std::size_t value) noexcept {
        // The mixing step of boost::hash_combine: the golden-ratio constant and the shifted copies
        // of the running state make the result depend on the order of the calls.
        state_ ^= value + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2);
    }
    void combine(float value) noexcept {
        // The assignment replaces -0.0f with 0.0f, because std::hash<float> may give different
        // hashes for the two bit patterns.
        if (value == 0.0f) value = 0.0f;  // -0.0 == 0.0
        combine(std::hash<float>{}(value));
    }
    void combine(std::int64_t value) noexcept { combine(std::hash<std::int64_t>{}(value)); }
    void combine(const std::string& value) noexcept { combine(std::hash<std::string>{}(value)); }

    template <typename T>
    void combine(const std::vector<T>& values) noexcept {
        combine(values.size());
        for (const T& value : values) combine(value);
    }
    template <typename K, typename V>
    void combine(const std::map<K, V>& values) noexcept {
        combine(values.size());
        for (const auto& [key, value] : values) {
            combine(key);
            combine(value);
        }
    }
    template <typename T>
    void combine(const std::optional<T>& value) noexcept {
        if (!value) {
            combine(std::size_t{0});
        } else {
            combine(std::size_t{1});
            combine(*value);
        }
    }
    // A catch-all for any other type that has a std::hash specialisation; the overloads above are
    // chosen for the types they name.
    template <typename T>
        requires requires(const T& t) { std::hash<T>{}(t); }
    void combine(const T& value) noexcept {
        combine(std::hash<T>{}(value));
    }

    std::size_t finalize() const noexcept { return state_; }

private:
    std::size_t state_ = 0;
};

}  // namespace zaziziroda
