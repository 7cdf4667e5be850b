/*
 * Checks three JSON round trips on the same input: a whole transcription result, a result struct
 * and a single segment.
 */
#include "JSONDecoderFuzzer.h"
#include "ZazizirOda/core/TranscriptionResult.h"
#include "ZazizirOda/core/TranscriptionResultStruct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zaziziroda;
    // Here the decode step already re-encodes, so the encode step passes the JSON through
    // untouched. The check thus compares two fromJSON/toJSON passes.
    fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return TranscriptionResult::fromJSON(value).toJSON(); },
        [](const OrderedJSON& value) { return value; });
    fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return TranscriptionResultStruct::fromJSON(value); },
        [](const TranscriptionResultStruct& result) { return result.toJSON(); });
    return fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return TranscriptionSegment::fromJSON(value); },
        [](const TranscriptionSegment& segment) { return segment.toJSON(); });
}
