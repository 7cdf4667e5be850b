#pragma once

// The text forms the collections share: "[a, b]" for sequences ("[]" when
// empty) and "[k: v, k2: v2]" for key-value collections ("[:]" when empty),
// each element written in its debug form; and addresses as "0x" + lowercase
// hexadecimal.
//
// Debug form of a value: text in double quotes with quotes, backslashes and
// control characters escaped; booleans as true/false; numbers as their
// shortest decimal text. Other types provide
//     std::string debugDescription(const T&)
// next to the type (found by ADL), or else an operator<<.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace ordered {

namespace detail {

inline void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Lowercase hexadecimal without leading zeros ("0" for 0).
inline std::string lowercaseHex(std::uint64_t value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

template <class T>
concept HasDebugDescription = requires(const T& value) {
    { debugDescription(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

}  // namespace detail

template <class T>
void appendDebugDescription(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        detail::appendQuoted(out, std::string_view(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    } else if constexpr (detail::HasDebugDescription<T>) {
        out += debugDescription(value);
    } else {
        static_assert(detail::Streamable<T>,
                      "give the type a debugDescription(const T&) or an operator<<");
        std::ostringstream stream;
        stream << value;
        out += stream.str();
    }
}

template <class T>
std::string debugText(const T& value) {
    std::string out;
    appendDebugDescription(out, value);
    return out;
}

// "[" + debug forms separated by ", " + "]".
template <class Range>
std::string arrayDescription(const Range& elements) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : elements) {
        if (!first) out += ", ";
        first = false;
        appendDebugDescription(out, element);
    }
    out += ']';
    return out;
}

// "[:]" when empty, else "[" + "key: value" pairs separated by ", " + "]".
// `pairs` yields elements with `.key` and `.value`.
template <class Range>
std::string dictionaryDescription(const Range& pairs) {
    std::string out = "[";
    bool first = true;
    for (const auto& pair : pairs) {
        if (!first) out += ", ";
        first = false;
        appendDebugDescription(out, pair.key);
        out += ": ";
        appendDebugDescription(out, pair.value);
    }
    if (first) out += ':';
    out += ']';
    return out;
}

// "0x" + the address in lowercase hexadecimal without leading zeros.
inline std::string addressString(const volatile void* address) {
    return "0x" + detail::lowercaseHex(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace ordered
