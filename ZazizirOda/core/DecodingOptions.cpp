/*
 * Builds DecodingOptions from an Arguments bundle and fills in defaults, turns clip timestamps
 * into sample ranges, and converts options to and from ordered JSON. toJSON writes keys in a fixed
 * order and omits unset optionals. fromJSON requires every key that is not optional and treats an
 * absent optional key as unset. Floats pass through the json encode and read helpers together with
 * their key path, so an error names the field it came from.
 */
#include "ZazizirOda/core/DecodingOptions.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

// detectLanguage, when not given, is the opposite of usePrefillPrompt, so a prefilled prompt turns
// detection off. supressTokens defaults to empty and concurrentWorkerCount defaults to 16.
DecodingOptions::DecodingOptions(const Arguments& a)
    : verbose(a.verbose),
      task(a.task),
      language(a.language),
      temperature(a.temperature),
      temperatureIncrementOnFallback(a.temperatureIncrementOnFallback),
      temperatureFallbackCount(a.temperatureFallbackCount),
      sampleLength(a.sampleLength),
      topK(a.topK),
      usePrefillPrompt(a.usePrefillPrompt),
      usePrefillCache(a.usePrefillCache),
      detectLanguage(a.detectLanguage.value_or(!a.usePrefillPrompt)),
      skipSpecialTokens(a.skipSpecialTokens),
      withoutTimestamps(a.withoutTimestamps),
      wordTimestamps(a.wordTimestamps),
      maxInitialTimestamp(a.maxInitialTimestamp),
      maxWindowSeek(a.maxWindowSeek),
      clipTimestamps(a.clipTimestamps),
      windowClipTime(a.windowClipTime),
      promptTokens(a.promptTokens),
      prefixTokens(a.prefixTokens),
      suppressBlank(a.suppressBlank),
      supressTokens(a.supressTokens.value_or(std::vector<std::int64_t>{})),
      compressionRatioThreshold(a.compressionRatioThreshold),
      logProbThreshold(a.logProbThreshold),
      firstTokenLogProbThreshold(a.firstTokenLogProbThreshold),
      noSpeechThreshold(a.noSpeechThreshold),
      concurrentWorkerCount(a.concurrentWorkerCount.value_or(16)),
      chunkingStrategy(a.chunkingStrategy),
      seed(a.seed) {}

// Example at 16 kHz with contentFrames 480000: clips {1.5, 3.0, 10.0} become indices {24000,
// 48000, 160000}. That count is odd, so 480000 is appended, giving (24000, 48000) and (160000,
// 480000). No clips at all gives the single pair (0, 480000).
std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(
    std::int64_t contentFrames) const {
    std::vector<std::int64_t> indices;
    indices.reserve(clipTimestamps.size() + 1);
    for (float seconds : clipTimestamps) {
        float samples = std::round(seconds * float(platform::kSpeechSampleRate));  // halves away from zero
        // 2^63 is exactly representable; every float below it in magnitude fits.
        if (!std::isfinite(samples) || samples < -9223372036854775808.0f || samples >= 9223372036854775808.0f) {
            // NaN, infinity or a value outside the int64 range throws instead of reaching the
            // cast, because converting such a float to an integer is undefined behavior.
            throw WhisperError::transcriptionFailed("Clip timestamp " + describeNumber(seconds) +
                                                    " is not a usable time in seconds");
        }
        indices.push_back(static_cast<std::int64_t>(samples));
    }
    if (indices.empty()) indices.push_back(0);
    // Pairs are read as (start, end), so an odd count gets the content end as its final end, and a
    // lone start runs to the end of the audio.
    if (indices.size() % 2 == 1) indices.push_back(contentFrames);

    // Windows are cut out of the samples, so a clip is held inside them and
    // never ends before it starts.
    const std::int64_t last = std::max<std::int64_t>(contentFrames, 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    clips.reserve(indices.size() / 2);
    for (std::size_t i = 0; i + 1 < indices.size(); i += 2) {
        // Example with last 480000: the pair (5000, 2000) becomes (5000, 5000), an empty clip, and
        // (-100, 600000) becomes (0, 480000). A negative contentFrames makes last 0, so every clip
        // becomes (0, 0).
        const std::int64_t start = std::clamp<std::int64_t>(indices[i], 0, last);
        clips.emplace_back(start, std::clamp<std::int64_t>(indices[i + 1], start, last));
    }
    return clips;
}

namespace {

OrderedJSON intArray(const std::vector<std::int64_t>& values) {
    return OrderedJSON(values);
}

// Each element is encoded with its own index path, so a value the encoder rejects reports its
// position in the array.
OrderedJSON floatArray(const std::vector<float>& values, std::string_view path) {
    OrderedJSON array = OrderedJSON::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        array.push_back(json::encodeFloat(values[i], json::indexPath(path, i)));
    }
    return array;
}

// An unset optional is omitted, not written as null, which fromJSON reads back as unset.
void putOptionalFloat(OrderedJSON& object, const char* key, const std::optional<float>& value) {
    if (value) object[key] = json::encodeFloat(*value, key);
}

// An absent key gives nothing. A present key must read as a float, and an error names the key's
// full path.
std::optional<float> optionalFloat(const json::ObjectReader& object, std::string_view key) {
    if (const OrderedJSON* value = object.optional(key)) return json::readFloat(*value, object.keyPath(key));
    return std::nullopt;
}

std::optional<std::int64_t> optionalInt(const json::ObjectReader& object, std::string_view key) {
    if (const OrderedJSON* value = object.optional(key)) return json::readInt64(*value, object.keyPath(key));
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> optionalIntArray(const json::ObjectReader& object, std::string_view key) {
    if (const OrderedJSON* value = object.optional(key)) return json::readInt64Array(*value, object.keyPath(key));
    return std::nullopt;
}

}  // namespace

OrderedJSON DecodingOptions::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    object["verbose"] = verbose;
    object["task"] = zaziziroda::toJSON(task);
    // Written only when set; fromJSON treats the absent key as "keep the default".
    if (language) object["language"] = *language;
    object["temperature"] = json::encodeFloat(temperature, "temperature");
    object["temperatureIncrementOnFallback"] =
        json::encodeFloat(temperatureIncrementOnFallback, "temperatureIncrementOnFallback");
    object["temperatureFallbackCount"] = temperatureFallbackCount;
    object["sampleLength"] = sampleLength;
    object["topK"] = topK;
    object["usePrefillPrompt"] = usePrefillPrompt;
    object["usePrefillCache"] = usePrefillCache;
    object["detectLanguage"] = detectLanguage;
    object["skipSpecialTokens"] = skipSpecialTokens;
    object["withoutTimestamps"] = withoutTimestamps;
    object["wordTimestamps"] = wordTimestamps;
    putOptionalFloat(object, "maxInitialTimestamp", maxInitialTimestamp);
    if (maxWindowSeek) object["maxWindowSeek"] = *maxWindowSeek;
    object["clipTimestamps"] = floatArray(clipTimestamps, "clipTimestamps");
    object["windowClipTime"] = json::encodeFloat(windowClipTime, "windowClipTime");
    if (promptTokens) object["promptTokens"] = intArray(*promptTokens);
    if (prefixTokens) object["prefixTokens"] = intArray(*prefixTokens);
    object["suppressBlank"] = suppressBlank;
    // The key is spelled "supressTokens" both here and in fromJSON, so stored JSON must use that
    // spelling.
    object["supressTokens"] = intArray(supressTokens);
    putOptionalFloat(object, "compressionRatioThreshold", compressionRatioThreshold);
    putOptionalFloat(object, "logProbThreshold", logProbThreshold);
    putOptionalFloat(object, "firstTokenLogProbThreshold", firstTokenLogProbThreshold);
    putOptionalFloat(object, "noSpeechThreshold", noSpeechThreshold);
    object["concurrentWorkerCount"] = concurrentWorkerCount;
    if (chunkingStrategy) object["chunkingStrategy"] = zaziziroda::toJSON(*chunkingStrategy);
    if (seed) object["seed"] = *seed;
    return object;
}

std::string DecodingOptions::toJSONString() const {
    return json::serialize(toJSON());
}

// The reader tracks the path, so every error names the failing key. The three lambdas read keys
// that must be present.
DecodingOptions DecodingOptions::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    auto boolean = [&](std::string_view key) { return json::readBool(o.required(key), o.keyPath(key)); };
    auto integer = [&](std::string_view key) { return json::readInt64(o.required(key), o.keyPath(key)); };
    auto number = [&](std::string_view key) { return json::readFloat(o.required(key), o.keyPath(key)); };

    DecodingOptions options;
    options.verbose = boolean("verbose");
    options.task = decodingTaskFromJSON(o.required("task"), o.keyPath("task"));
    // An absent language key leaves the value that default construction gave. Unlike
    // chunkingStrategy, it is not reset.
    if (const OrderedJSON* language = o.optional("language")) {
        options.language = json::readString(*language, o.keyPath("language"));
    }
    options.temperature = number("temperature");
    options.temperatureIncrementOnFallback = number("temperatureIncrementOnFallback");
    options.temperatureFallbackCount = integer("temperatureFallbackCount");
    options.sampleLength = integer("sampleLength");
    options.topK = integer("topK");
    options.usePrefillPrompt = boolean("usePrefillPrompt");
    options.usePrefillCache = boolean("usePrefillCache");
    // Read as stored, not derived from usePrefillPrompt as in the Arguments constructor.
    options.detectLanguage = boolean("detectLanguage");
    options.skipSpecialTokens = boolean("skipSpecialTokens");
    options.withoutTimestamps = boolean("withoutTimestamps");
    options.wordTimestamps = boolean("wordTimestamps");
    options.maxInitialTimestamp = optionalFloat(o, "maxInitialTimestamp");
    options.maxWindowSeek = optionalInt(o, "maxWindowSeek");
    options.clipTimestamps = json::readFloatArray(o.required("clipTimestamps"), o.keyPath("clipTimestamps"));
    options.windowClipTime = number("windowClipTime");
    options.promptTokens = optionalIntArray(o, "promptTokens");
    options.prefixTokens = optionalIntArray(o, "prefixTokens");
    options.suppressBlank = boolean("suppressBlank");
    options.supressTokens = json::readInt64Array(o.required("supressTokens"), o.keyPath("supressTokens"));
    options.compressionRatioThreshold = optionalFloat(o, "compressionRatioThreshold");
    options.logProbThreshold = optionalFloat(o, "logProbThreshold");
    options.firstTokenLogProbThreshold = optionalFloat(o, "firstTokenLogProbThreshold");
    options.noSpeechThreshold = optionalFloat(o, "noSpeechThreshold");
    // Required here, although the Arguments constructor falls back to 16 when it is not given.
    options.concurrentWorkerCount = integer("concurrentWorkerCount");
    if (const OrderedJSON* strategy = o.optional("chunkingStrategy")) {
        options.chunkingStrategy = chunkingStrategyFromJSON(*strategy, o.keyPath("chunkingStrategy"));
    } else {
        // Reset explicitly so that an absent key means unset, whatever the default-constructed
        // value was.
        options.chunkingStrategy.reset();
    }
    options.seed = optionalInt(o, "seed");
    return options;
}

// The whole text is parsed first, so syntax errors come from json::parse. Decoding then starts
// with an empty path, so error paths begin at the root object.
DecodingOptions DecodingOptions::fromJSONString(std::string_view text) {
    return fromJSON(json::parse(text));
}

}  // namespace zaziziroda
