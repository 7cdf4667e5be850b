/*
 * Implements the locked result's derived views (word list, segment log, timing report) and the
 * JSON coding of both TranscriptionResult and its plain twin TranscriptionResultStruct. Both forms
 * share encodeSegments and readSegments, so their segment arrays agree. They differ only in
 * seekTime: the locked form always writes the key and requires it on read, while the struct omits
 * it when absent and accepts it missing. The views read through the getters, each taking its own
 * lock, so one report may combine values read at different moments.
 */
#include "ZazizirOda/core/TranscriptionResult.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/TranscriptionResultStruct.h"

namespace zaziziroda {

namespace {

// Passes each segment a path built from the "segments" key and its index, so the segment's own
// encoding can locate itself.
OrderedJSON encodeSegments(const std::vector<TranscriptionSegment>& segments) {
    OrderedJSON list = OrderedJSON::array();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        list.push_back(segments[i].toJSON(json::indexPath("segments", i)));
    }
    return list;
}

std::vector<TranscriptionSegment> readSegments(const json::ObjectReader& o) {
    return json::readArray(o.required("segments"), o.keyPath("segments"),
                           [](const OrderedJSON& s, std::string_view p) { return TranscriptionSegment::fromJSON(s, p); });
}

// Formats one double with a printf pattern; output longer than the 128-byte buffer is truncated by
// snprintf.
std::string format(const char* pattern, double value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(timings),
      seekTime_(std::nullopt) {
    seekTime_.setWrappedValue(seekTime);
}

// Takes one copy of the segments under their lock, then appends each segment's words in order.
// Segments whose words are unset add nothing, so the result can be empty.
std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const TranscriptionSegment& segment : segments()) {
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

void TranscriptionResult::logSegments() const {
    // Returns before copying the segments when the shared log level would drop debug messages, so
    // silent logging costs no copy.
    if (!Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug)) return;
    std::vector<TranscriptionSegment> all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TranscriptionSegment& segment = all[i];
        // Each time is printed with two decimals: start 1.5 and end 3.25 give "1.50 --> 3.25".
        char times[96];
        std::snprintf(times, sizeof times, "%.2f --> %.2f", static_cast<double>(segment.start),
                      static_cast<double>(segment.end));
        Logging::debug("[Segment " + std::to_string(i) + "] [" + times + "] " + segment.text);
    }
}

std::string TranscriptionResult::timingReport() const {
    const TranscriptionTimings t = timings();
    // Percentages are taken against the larger of decodingLoop and fullPipeline, scaled by 1000.
    // For example, a loop of 2.0 s and a pipeline of 2.5 s give a total of 2500.
    const double total = (t.decodingLoop > t.fullPipeline ? t.decodingLoop : t.fullPipeline) * 1000;
    auto line = [&](const char* label, double seconds, double runs) {
        return std::string(label) + Logging::formatTimeWithPercentage(seconds, runs, total);
    };
    std::size_t totalTokens = 0;
    for (const TranscriptionSegment& segment : segments()) totalTokens += segment.tokens.size();
    // Pipeline seconds per audio second: 5 s of work on 50 s of audio gives 0.100, and the speed
    // factor below, its inverse, gives 10.000.
    const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;

    // The lines appear in display order. The windowing line subtracts the word-timestamp time,
    // which has its own line above. The per-window loop average divides by the audio processing
    // runs. Tokens per second divides decoding loops by pipeline seconds.
    std::vector<std::string> lines = {
        "---- Transcription Timings ----",
        line("Audio Load:          ", t.audioLoading, 1),
        line("Audio Processing:    ", t.audioProcessing, t.totalAudioProcessingRuns),
        line("Mels:                ", t.logmels, t.totalLogmelRuns),
        line("Encoding:            ", t.encoding, t.totalEncodingRuns),
        line("Matrices Init:       ", t.decodingInit, 1),
        line("Prefill:             ", t.prefill, 1),
        line("Decoding:            ", t.decodingPredictions, t.totalDecodingLoops),
        line("Non-inference:       ", t.decodingNonPrediction, t.totalDecodingLoops),
        line("- Logit Filtering:   ", t.decodingFiltering, t.totalDecodingLoops),
        line("- Sampling:          ", t.decodingSampling, t.totalDecodingLoops),
        line("- Kv Caching:        ", t.decodingKvCaching, t.totalKVUpdateRuns),
        line("- Word Timestamps:   ", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns),
        line("- Windowing:         ", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows),
        line("Fallbacks:           ", t.decodingFallback, t.totalDecodingFallbacks),
        line("Decoding Full Loop:  ", t.decodingLoop, t.totalDecodingLoops),
        std::string(31, '-'),
        "Model Load Time:               " + format("%.2f", t.modelLoading) + " seconds",
        "- Prewarm:                     " + format("%.2f", t.prewarmLoadTime) + " seconds",
        "- Encoder:                     " + format("%.2f", t.encoderLoadTime) + " seconds",
        "- Decoder:                     " + format("%.2f", t.decoderLoadTime) + " seconds",
        "- Tokenizer:                   " + format("%.2f", t.tokenizerLoadTime) + " seconds",
        "Inference Duration (Global):   " + format("%.2f", t.fullPipeline) + " seconds",
        "- Decoding Loop (Avg/window):  " + format("%.2f", t.decodingLoop / t.totalAudioProcessingRuns) + " seconds",
        "- Audio Windows:               " + format("%.2f", t.totalAudioProcessingRuns),
        "Time to first token:           " + format("%.2f", t.firstTokenTime - t.pipelineStart) + " seconds",
        "Total Tokens:                  " + std::to_string(totalTokens),
        "Tokens per Second:             " + format("%.2f", t.totalDecodingLoops / t.fullPipeline) + " tok/s",
        "Real Time Factor:              " + format("%.3f", realTimeFactor),
        "Speed Factor:                  " + format("%.3f", 1 / realTimeFactor),
        "Fallbacks:                     " + describeNumber(t.totalDecodingFallbacks),
    };
    // Joins the lines with newlines and no trailing newline, so logTimings writes one multi-line
    // message.
    std::string report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) report += '\n';
        report += lines[i];
    }
    return report;
}

void TranscriptionResult::logTimings() const {
    // The level check comes first, so the report, which copies timings and segments, is built only
    // when it will be written.
    if (!Logging::admits(Logging::shared().logLevel(), Logging::LogType::info)) return;
    Logging::info(timingReport());
}

OrderedJSON TranscriptionResult::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    // Each property is encoded inside withLockedValue, reading it under its own lock without a
    // copy. The locks are taken one after another, so another thread may change a later property
    // between two keys.
    object["text"] = text_.withLockedValue([](const std::string& v) { return OrderedJSON(v); });
    object["segments"] = segments_.withLockedValue([](const auto& v) { return encodeSegments(v); });
    object["language"] = language_.withLockedValue([](const std::string& v) { return OrderedJSON(v); });
    object["timings"] = timings_.withLockedValue([](const TranscriptionTimings& v) { return v.toJSON("timings"); });
    // An absent seek time is written as null rather than left out, which the reader below
    // requires.
    object["seekTime"] = seekTime_.withLockedValue([](const std::optional<float>& v) {
        return v ? json::encodeFloat(*v, "seekTime") : OrderedJSON(nullptr);
    });
    return object;
}

std::string TranscriptionResult::toJSONString(std::optional<int> indent) const {
    return json::serialize(toJSON(), indent);
}

// Keys are read in a fixed order (text, segments, language, timings, seekTime), so the first
// missing or ill-typed one in that order is the error thrown.
TranscriptionResult TranscriptionResult::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    auto text = json::readString(o.required("text"), o.keyPath("text"));
    auto segments = readSegments(o);
    auto language = json::readString(o.required("language"), o.keyPath("language"));
    auto timings = TranscriptionTimings::fromJSON(o.required("timings"), o.keyPath("timings"));
    // Presence is checked on its own because the value may be null but the key may not be missing.
    // A struct's JSON with no seek time therefore fails here with keyNotFound.
    if (!o.contains("seekTime")) {
        throw JSONDecodingError(JSONDecodingError::Kind::keyNotFound, o.path(),
                                "no value for the key \"seekTime\"");
    }
    std::optional<float> seekTime;
    // The value is read as a float only when o.optional yields one; otherwise seekTime stays
    // empty.
    if (const OrderedJSON* seek = o.optional("seekTime")) seekTime = json::readFloat(*seek, o.keyPath("seekTime"));
    return TranscriptionResult(std::move(text), std::move(segments), std::move(language), timings, seekTime);
}

// json::parse raises its errors before any key is decoded; decoding then starts at the root.
TranscriptionResult TranscriptionResult::fromJSONString(std::string_view text) {
    return fromJSON(json::parse(text));
}

OrderedJSON TranscriptionResultStruct::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    object["text"] = text;
    object["segments"] = encodeSegments(segments);
    object["language"] = language;
    object["timings"] = timings.toJSON("timings");
    // The key is written only when a seek time is set, so this JSON omits it where
    // TranscriptionResult writes null.
    if (seekTime) object["seekTime"] = json::encodeFloat(*seekTime, "seekTime");
    return object;
}

TranscriptionResultStruct TranscriptionResultStruct::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    TranscriptionResultStruct result;
    result.text = json::readString(o.required("text"), o.keyPath("text"));
    result.segments = readSegments(o);
    result.language = json::readString(o.required("language"), o.keyPath("language"));
    result.timings = TranscriptionTimings::fromJSON(o.required("timings"), o.keyPath("timings"));
    // Unlike TranscriptionResult::fromJSON, there is no presence check: seekTime stays empty
    // unless o.optional yields a value to read.
    if (const OrderedJSON* seek = o.optional("seekTime")) result.seekTime = json::readFloat(*seek, o.keyPath("seekTime"));
    return result;
}

}  // namespace zaziziroda
