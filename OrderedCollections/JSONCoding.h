#pragma once

// JSON forms of the ordered collections through nlohmann-json: an ordered set
// is the array of its members; an ordered dictionary is one flat array
// alternating keys and values in entry order ([k0, v0, k1, v1, ...]), never a
// JSON object, whatever the key type. Decoding a repeated member or key, or a
// key without a value, throws ordered::DecodingError; a document of the wrong
// shape throws nlohmann's own type error.

#include <cstddef>
#include <string>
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
    template <class T>
    T decode() {
        return array_.at(index_++).template get<T>();
    }

private:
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
