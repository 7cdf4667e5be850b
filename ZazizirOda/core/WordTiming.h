#pragma once

// The timing of one word: its text, tokens, start and end in seconds from
// the start of the audio, and its probability.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/Hashing.h"
#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

struct WordTiming {
    std::string word;
    std::vector<std::int64_t> tokens;
    float start = 0;
    float end = 0;
    float probability = 0;

    float duration() const noexcept { return end - start; }

    // Numeric comparison of the floats: 0.0 equals -0.0.
    friend bool operator==(const WordTiming&, const WordTiming&) = default;

    // {"word", "tokens", "start", "end", "probability"}, all required.
    OrderedJSON toJSON(std::string_view path = {}) const;
    static WordTiming fromJSON(const OrderedJSON& value, std::string_view path = {});
};

}  // namespace zaziziroda

template <>
struct std::hash<zaziziroda::WordTiming> {
    std::size_t operator()(const zaziziroda::WordTiming& w) const noexcept {
        zaziziroda::Hasher hasher;
        hasher.combine(w.word);
        hasher.combine(w.tokens);
        hasher.combine(w.start);
        hasher.combine(w.end);
        hasher.combine(w.probability);
        return hasher.finalize();
    }
};
