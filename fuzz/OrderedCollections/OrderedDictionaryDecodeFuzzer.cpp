// Decodes arbitrary JSON as ordered dictionaries and sets: the only outcomes
// allowed are a value whose encoding decodes to an equal value with the same
// number of items, a DecodingError, or nlohmann's own error for a document of
// the wrong shape. (Numbers may be converted on the way in, so the documents
// themselves need not be equal.)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "OrderedCollections/JSONCoding.h"

namespace {

template <class T>
void roundTrip(const nlohmann::json& json) {
    try {
        const T value = json.get<T>();
        const nlohmann::json again = value;
        if (!(again.get<T>() == value) || again.size() != json.size()) {
            std::fprintf(stderr, "round trip changed the value\n");
            std::abort();
        }
    } catch (const ordered::DecodingError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    roundTrip<ordered::OrderedDictionary<std::string, int>>(json);
    roundTrip<ordered::OrderedDictionary<int, std::string>>(json);
    roundTrip<ordered::OrderedSet<std::string>>(json);
    roundTrip<ordered::OrderedSet<int>>(json);
    return 0;
}
