/*
 * Round-trips a model support configuration through JSON. Before each decoded config is
 * re-encoded, two lookups run on it, one of them with an empty identifier.
 */
#include "JSONDecoderFuzzer.h"
#include "ZazizirOda/core/ModelSupportConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zaziziroda;
    return fuzz::checkRoundTrip(
        data, size,
        [](const OrderedJSON& value) {
            ModelSupportConfig config = ModelSupportConfig::fromJSON(value);
            // Lookups never fail, whatever the rows hold.
            config.modelSupport("iPhone15,2");
            config.modelSupport("");
            return config;
        },
        [](const ModelSupportConfig& config) { return config.toJSON(); });
}
