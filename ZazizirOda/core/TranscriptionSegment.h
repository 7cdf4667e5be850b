#pragma once

// One timed segment of a transcription: its place, times in seconds from
// the start of the audio, text, tokens with their log-probabilities, the
// statistics of the decoding that produced it and, when word timestamps were
// made, its words.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/Hashing.h"
#include "ZazizirOda/core/JSONCoding.h"
#include "ZazizirOda/core/WordTiming.h"

namespace zaziziroda {

struct TranscriptionSegment {
    std::int64_t id = 0;    // sequence number within the transcription
    std::int64_t seek = 0;  // first sample (16 kHz) of the window that produced it
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;  // per token: id -> log-probability
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words;

    float duration() const noexcept { return end - start; }

    // A copy moved `seconds` later on the timeline: `seek` by the seconds as
    // 16 kHz samples (computed in float, truncated toward zero), start, end
    // and every word's times by the seconds.
    TranscriptionSegment movedBy(float seconds) const;

    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;

    // The field names as keys; "words" is left out when absent. Each map of
    // "tokenLogProbs" is an object keyed by the token id as a decimal string.
    OrderedJSON toJSON(std::string_view path = {}) const;
    // Every key but "words" is required; "words" may be missing or null.
    static TranscriptionSegment fromJSON(const OrderedJSON& value, std::string_view path = {});
};

namespace json {
// A map from token id to log-probability as a JSON object keyed by decimal ids.
OrderedJSON encodeTokenLogProbs(const std::map<std::int64_t, float>& map, std::string_view path);
std::map<std::int64_t, float> readTokenLogProbs(const OrderedJSON& value, std::string_view path);
}  // namespace json

}  // namespace zaziziroda

template <>
struct std::hash<zaziziroda::TranscriptionSegment> {
    std::size_t operator()(const zaziziroda::TranscriptionSegment& s) const noexcept {
        zaziziroda::Hasher hasher;
        hasher.combine(s.id);
        hasher.combine(s.seek);
        hasher.combine(s.start);
        hasher.combine(s.end);
        hasher.combine(s.text);
        hasher.combine(s.tokens);
        hasher.combine(s.tokenLogProbs);
        hasher.combine(s.temperature);
        hasher.combine(s.avgLogprob);
        hasher.combine(s.compressionRatio);
        hasher.combine(s.noSpeechProb);
        hasher.combine(s.words);
        return hasher.finalize();
    }
};
