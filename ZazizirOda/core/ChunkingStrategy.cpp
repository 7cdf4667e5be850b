/*
 * Converts ChunkingStrategy to and from its raw string and its JSON string form. Decoding goes
 * through the same raw-value lookup, so JSON accepts exactly the spellings that rawValue produces.
 */
#include "ZazizirOda/core/ChunkingStrategy.h"
#include <nlohmann/json.hpp>

namespace zaziziroda {

std::string_view rawValue(ChunkingStrategy strategy) noexcept {
    return strategy == ChunkingStrategy::none ? "none" : "vad";
}

// Scans allChunkingStrategies and compares each rawValue, so parsing is the exact inverse of
// rawValue for the listed values; for example "VAD" or " vad" matches nothing.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept {
    for (ChunkingStrategy strategy : allChunkingStrategies) {
        if (rawValue(strategy) == raw) return strategy;
    }
    return std::nullopt;
}

OrderedJSON toJSON(ChunkingStrategy strategy) {
    return OrderedJSON(std::string(rawValue(strategy)));
}

ChunkingStrategy chunkingStrategyFromJSON(const OrderedJSON& value, std::string_view path) {
    std::string raw = json::readString(value, path);
    auto strategy = chunkingStrategyFromRawValue(raw);
    // A string that names no strategy becomes a dataCorrupted error carrying the path and the
    // offending text.
    if (!strategy) {
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, std::string(path),
                                "Cannot initialize ChunkingStrategy from invalid String value " + raw);
    }
    return *strategy;
}

}  // namespace zaziziroda
