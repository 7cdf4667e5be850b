#pragma once

// How long audio is cut before transcription.

#include <array>
#include <optional>
#include <string_view>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

enum class ChunkingStrategy {
    none,  // "none"
    vad,   // "vad": cut at silences found by voice-activity detection
};

inline constexpr std::array<ChunkingStrategy, 2> allChunkingStrategies{ChunkingStrategy::none, ChunkingStrategy::vad};

std::string_view rawValue(ChunkingStrategy strategy) noexcept;
// Exactly "none" or "vad" (case-sensitive); anything else gives nothing.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept;

// JSON form: the raw value as a string. Another string is data corrupted, a
// non-string a type mismatch.
OrderedJSON toJSON(ChunkingStrategy strategy);
ChunkingStrategy chunkingStrategyFromJSON(const OrderedJSON& value, std::string_view path = {});

}  // namespace zaziziroda
