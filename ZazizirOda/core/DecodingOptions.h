#pragma once

// Every parameter of one transcription: task and language, temperature and
// its fallback schedule, the token budget, prompt and prefill switches,
// timestamp switches, clip ranges, token suppression, the four quality
// thresholds, the worker count, the chunking strategy and the sampling
// seed. A plain value: the transcribe task, the decoder, the filters, the
// samplers and the seeker only read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZazizirOda/core/ChunkingStrategy.h"
#include "ZazizirOda/core/DecodingTask.h"
#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

struct DecodingOptions {
    // Construction arguments, in field order, each with the default a caller
    // gets by leaving it out. Three are optional here and resolved by the
    // constructor: an absent `detectLanguage` becomes !usePrefillPrompt, an
    // absent `supressTokens` the empty list, an absent `concurrentWorkerCount` 16.
    struct Arguments {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        std::int64_t temperatureFallbackCount = 5;
        std::int64_t sampleLength = 224;
        std::int64_t topK = 5;
        bool usePrefillPrompt = true;
        bool usePrefillCache = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<std::int64_t> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<std::int64_t>> promptTokens{};
        std::optional<std::vector<std::int64_t>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<std::int64_t>> supressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<std::int64_t> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
        std::optional<std::int64_t> seed{};
    };

    // The most further attempts at a higher temperature a window may take
    // (`temperatureFallbackCount`). Each is a whole decoding of the window,
    // and the default five already reach temperature 1; a transcription with
    // a larger count fails with WhisperError (transcriptionFailed) before its
    // first window.
    static constexpr std::int64_t maxTemperatureFallbackCount = 100;

    DecodingOptions() : DecodingOptions(Arguments{}) {}
    // Usage: DecodingOptions options({.language = "de", .usePrefillPrompt = false});
    explicit DecodingOptions(const Arguments& arguments);

    bool verbose;
    DecodingTask task;
    std::optional<std::string> language;
    float temperature;
    float temperatureIncrementOnFallback;
    std::int64_t temperatureFallbackCount;
    std::int64_t sampleLength;
    std::int64_t topK;
    bool usePrefillPrompt;
    bool usePrefillCache;
    bool detectLanguage;
    bool skipSpecialTokens;
    bool withoutTimestamps;
    bool wordTimestamps;
    std::optional<float> maxInitialTimestamp;
    std::optional<std::int64_t> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime;
    std::optional<std::vector<std::int64_t>> promptTokens;
    std::optional<std::vector<std::int64_t>> prefixTokens;
    bool suppressBlank;
    std::vector<std::int64_t> supressTokens;  // the field name has one p
    std::optional<float> compressionRatioThreshold;
    std::optional<float> logProbThreshold;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold;
    std::int64_t concurrentWorkerCount;
    std::optional<ChunkingStrategy> chunkingStrategy;
    // The seed of the draws made when decoding at a temperature above 0.
    // None: every run draws afresh from the system's random source. With a
    // seed, a transcription of the same samples with the same options gives
    // the same tokens every time, on any thread and whatever runs beside it
    // (each window and attempt draws from its own stream derived from it).
    std::optional<std::int64_t> seed;

    // The clip timestamps (seconds: start, end, start, end, ...) as pairs of
    // sample indices at 16 kHz. Each time is multiplied by 16000 in 32-bit
    // float, rounded half away from zero; no clip gives the single start 0; an
    // odd count is closed by `contentFrames`. Each clip is clamped into
    // [0, contentFrames] and its end to no less than its start; clips are not
    // sorted.
    // Throws WhisperError (transcriptionFailed) for a timestamp that is not
    // finite or whose sample index does not fit in 64 bits.
    std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(std::int64_t contentFrames) const;

    // JSON form: the field names as keys in field order; absent optionals are
    // left out. Throws JSONEncodingError for a non-finite float.
    OrderedJSON toJSON() const;
    std::string toJSONString() const;
    // Requires every non-optional key; optional keys may be missing or null.
    // Values are stored as read (no construction rules apply). Throws
    // JSONDecodingError.
    static DecodingOptions fromJSON(const OrderedJSON& value, std::string_view path = {});
    static DecodingOptions fromJSONString(std::string_view text);
};

}  // namespace zaziziroda
