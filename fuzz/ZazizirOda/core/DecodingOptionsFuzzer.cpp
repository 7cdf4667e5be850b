/*
 * Checks that decoding options read from arbitrary JSON re-encode through toJSON and decode again
 * to the same serialised text.
 */
#include "JSONDecoderFuzzer.h"
#include "ZazizirOda/core/DecodingOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zaziziroda;
    return fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return DecodingOptions::fromJSON(value); },
        [](const DecodingOptions& options) { return options.toJSON(); });
}
