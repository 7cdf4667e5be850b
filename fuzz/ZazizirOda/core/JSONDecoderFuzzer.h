#pragma once

// The shape shared by the JSON decoder fuzz targets: arbitrary bytes must
// either decode or fail with JSONDecodingError; a decoded value must encode,
// and decoding that encoding again must give the same document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda::fuzz {

template <typename Decode, typename Encode>
int checkRoundTrip(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    OrderedJSON document;
    try {
        document = json::parse(text);
    } catch (const JSONDecodingError&) {
        return 0;
    }
    std::string first;
    try {
        first = json::serialize(encode(decode(document)));
    } catch (const JSONDecodingError&) {
        return 0;
    }
    // What was decoded is valid, so it must encode and read back unchanged.
    std::string second = json::serialize(encode(decode(json::parse(first))));
    if (first != second) __builtin_trap();
    return 0;
}

}  // namespace zaziziroda::fuzz
