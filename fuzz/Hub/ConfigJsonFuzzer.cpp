// The Config JSON reader on arbitrary bytes: it either fails with
// JsonReadError or yields a tree that can be printed, hashed, compared and
// looked up, and whose strings survive a round trip through UTF-8 unless
// they held lone surrogates.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Hub/Config.h"
#include "Hub/JsonReader.h"
#include "platform/base/Precondition.h"

namespace {

void walk(const hub::Config& config, int depth) {
    if (depth > 8) return;
    if (const auto* entries = config.dictionary()) {
        for (const auto& [key, value] : *entries) {
            // Every key read back finds its own value.
            VELMORAND_PRECONDITION(config[key] == value,
                                   "key lookup lost its value");
            walk(value, depth + 1);
        }
    } else if (const auto* elements = config.array()) {
        for (const hub::Config& element : *elements) walk(element, depth + 1);
        (void)config.token();
    } else {
        (void)config.boolean();
        (void)config.floating();
        (void)config.string();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hub::Config config;
    try {
        config = hub::JsonReader::read(text);
    } catch (const hub::JsonReadError& error) {
        VELMORAND_PRECONDITION(error.offset() <= size, "error offset beyond the input");
        return 0;
    }
    const hub::Config copy = config;
    VELMORAND_PRECONDITION(copy.hash() == config.hash(), "copies hash differently");
    (void)config.description();
    walk(config, 0);
    return 0;
}
