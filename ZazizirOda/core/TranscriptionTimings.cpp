/*
 * Converts TranscriptionTimings to and from an ordered JSON object through one table that pairs
 * each JSON key with a pointer to the matching double member. Encoding and decoding walk the same
 * table, so key names can never differ between the two directions. The encoded object lists its
 * fields in table order. Each value goes through the json double helpers with its key appended to
 * the caller's path, so a failure names the field.
 */
#include "ZazizirOda/core/TranscriptionTimings.h"

#include <utility>
#include <nlohmann/json.hpp>

namespace zaziziroda {

namespace {

using Field = double TranscriptionTimings::*;

// A new member of TranscriptionTimings also needs a row here. Without one it is neither written
// nor read, and after decoding it keeps its default value.
constexpr std::pair<const char*, Field> fields[] = {
    {"pipelineStart", &TranscriptionTimings::pipelineStart},
    {"firstTokenTime", &TranscriptionTimings::firstTokenTime},
    {"inputAudioSeconds", &TranscriptionTimings::inputAudioSeconds},
    {"modelLoading", &TranscriptionTimings::modelLoading},
    {"prewarmLoadTime", &TranscriptionTimings::prewarmLoadTime},
    {"encoderLoadTime", &TranscriptionTimings::encoderLoadTime},
    {"decoderLoadTime", &TranscriptionTimings::decoderLoadTime},
    {"encoderSpecializationTime", &TranscriptionTimings::encoderSpecializationTime},
    {"decoderSpecializationTime", &TranscriptionTimings::decoderSpecializationTime},
    {"tokenizerLoadTime", &TranscriptionTimings::tokenizerLoadTime},
    {"audioLoading", &TranscriptionTimings::audioLoading},
    {"audioProcessing", &TranscriptionTimings::audioProcessing},
    {"logmels", &TranscriptionTimings::logmels},
    {"encoding", &TranscriptionTimings::encoding},
    {"prefill", &TranscriptionTimings::prefill},
    {"decodingInit", &TranscriptionTimings::decodingInit},
    {"decodingLoop", &TranscriptionTimings::decodingLoop},
    {"decodingPredictions", &TranscriptionTimings::decodingPredictions},
    {"decodingFiltering", &TranscriptionTimings::decodingFiltering},
    {"decodingSampling", &TranscriptionTimings::decodingSampling},
    {"decodingFallback", &TranscriptionTimings::decodingFallback},
    {"decodingWindowing", &TranscriptionTimings::decodingWindowing},
    {"decodingKvCaching", &TranscriptionTimings::decodingKvCaching},
    {"decodingWordTimestamps", &TranscriptionTimings::decodingWordTimestamps},
    {"decodingNonPrediction", &TranscriptionTimings::decodingNonPrediction},
    {"totalAudioProcessingRuns", &TranscriptionTimings::totalAudioProcessingRuns},
    {"totalLogmelRuns", &TranscriptionTimings::totalLogmelRuns},
    {"totalEncodingRuns", &TranscriptionTimings::totalEncodingRuns},
    {"totalDecodingLoops", &TranscriptionTimings::totalDecodingLoops},
    {"totalKVUpdateRuns", &TranscriptionTimings::totalKVUpdateRuns},
    {"totalTimestampAlignmentRuns", &TranscriptionTimings::totalTimestampAlignmentRuns},
    {"totalDecodingFallbacks", &TranscriptionTimings::totalDecodingFallbacks},
    {"totalDecodingWindows", &TranscriptionTimings::totalDecodingWindows},
    {"fullPipeline", &TranscriptionTimings::fullPipeline},
};

// Keeps the table in step with the 34 fields the header promises: a missing or extra row stops the
// build until both agree.
static_assert(std::size(fields) == 34);

}  // namespace

OrderedJSON TranscriptionTimings::toJSON(std::string_view path) const {
    OrderedJSON object = OrderedJSON::object();
    for (const auto& [key, field] : fields) {
        // this->*field reads the member the pointer names; for example, the "encoding" row reads
        // this->encoding.
        object[key] = json::encodeDouble(this->*field, json::joinPath(path, key));
    }
    return object;
}

TranscriptionTimings TranscriptionTimings::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader object(value, std::string(path));
    TranscriptionTimings timings;
    for (const auto& [key, field] : fields) {
        // Keys are looked up by name, so the order of keys in the JSON does not matter. The first
        // missing or invalid key ends decoding, and the partly filled result is discarded along
        // with the thrown error.
        timings.*field = json::readDouble(object.required(key), object.keyPath(key));
    }
    return timings;
}

}  // namespace zaziziroda
