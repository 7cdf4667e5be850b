/*
 * Checks that transcription timings decoded from arbitrary JSON encode back and decode again to
 * identical serialised text.
 */
#include "JSONDecoderFuzzer.h"
#include "ZazizirOda/core/TranscriptionTimings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zaziziroda;
    return fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return TranscriptionTimings::fromJSON(value); },
        [](const TranscriptionTimings& timings) { return timings.toJSON(); });
}
