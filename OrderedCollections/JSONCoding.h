#pragma once

// JSON forms of the ordered collections through nlohmann-json: an ordered set
// is the array of its members; an ordered dictionary is one flat array
// alternating keys and values in entry order ([k0, v0, k1, v1, ...]), never a
// JSON object, whatever the key type. Decoding a repeated member or key, or a
// key without a value, throws ordered::DecodingError; a document of the wrong
// shape throws nlohmann's own type error.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "OrderedCollections/DecodingError.h"
#include "OrderedCollections/OrderedDictionary.h"
#include "OrderedCollections/OrderedSet.h"

namespace ordered {

// Sequential writer over a JSON array.
template <class Json>
class JSONUnkeyedEncodingContainer {
public:
    explicit JSONUnkeyedEncodingContainer(Json& array) : array_(array) { array_ = Json::array(); }
    template <class T>
    void encode(const T& value) {
        array_.push_back(Json(value));
    }

private:
    Json& array_;
};

// Sequential reader over a JSON array; throws nlohmann's type error when the
// document is not an array.
template <class Json>
class JSONUnkeyedDecodingContainer {
public:
    explicit JSONUnkeyedDecodingContainer(const Json& json, std::string codingPath = "")
        : array_(json.template get_ref<const typename Json::array_t&>()), codingPath_(std::move(codingPath)) {}

    bool isAtEnd() const { return index_ >= array_.size(); }
    std::size_t currentIndex() const { return index_; }
    const std::string& codingPath() const { return codingPath_; }
    // Numbers are checked before they are converted: an integer element
    // takes an integer, or a float with an integral value, in its range; a
    // float element takes any number whose magnitude it can hold. Any other
    // number throws DecodingError (dataCorrupted) instead of being wrapped,
    // truncated or converted out of range.
    template <class T>
    T decode() {
        const Json& element = array_.at(index_++);
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
            if (element.is_number() && !fits<T>(element)) {
                throw DecodingError(DecodingError::Case::dataCorrupted, codingPath_,
                                    "Parsed JSON number <" + element.dump() + "> does not fit in the element type.");
            }
        }
        return element.template get<T>();
    }

private:
    template <class T>
    static bool fits(const Json& number) {
        if constexpr (std::is_integral_v<T>) {
            if (number.is_number_unsigned()) return std::in_range<T>(number.template get<std::uint64_t>());
            if (number.is_number_integer()) return std::in_range<T>(number.template get<std::int64_t>());
            const double value = number.template get<double>();
            // The bounds are powers of two, exact as doubles: [min, max + 1).
            const double low = static_cast<double>(std::numeric_limits<T>::min());
            const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
            return std::trunc(value) == value && value >= low && value < high;
        } else {
            if (!number.is_number_float()) return true;
            const double value = number.template get<double>();
            return !std::isfinite(value) || std::fabs(value) <= static_cast<double>(std::numeric_limits<T>::max());
        }
    }

    const typename Json::array_t& array_;
    std::string codingPath_;
    std::size_t index_ = 0;
};

namespace detail {

// nlohmann serializer for a collection with encodeTo / decodeFrom over
// unkeyed containers.
template <class Collection>
struct UnkeyedSerializer {
    template <class Json>
    static void to_json(Json& json, const Collection& collection) {
        JSONUnkeyedEncodingContainer<Json> container(json);
        collection.encodeTo(container);
    }
    template <class Json>
    static Collection from_json(const Json& json) {
        JSONUnkeyedDecodingContainer<Json> container(json);
        return Collection::decodeFrom(container);
    }
};

}  // namespace detail

}  // namespace ordered

namespace nlohmann {

template <class T, class HashFn, class Equal>
struct adl_serializer<ordered::OrderedSet<T, HashFn, Equal>>
    : ordered::detail::UnkeyedSerializer<ordered::OrderedSet<T, HashFn, Equal>> {};

template <class K, class V, class HashFn, class Equal>
struct adl_serializer<ordered::OrderedDictionary<K, V, HashFn, Equal>>
    : ordered::detail::UnkeyedSerializer<ordered::OrderedDictionary<K, V, HashFn, Equal>> {};

}  // namespace nlohmann
