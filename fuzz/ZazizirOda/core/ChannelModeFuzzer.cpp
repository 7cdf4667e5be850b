/*
 * Runs one input through three JSON round trips in turn: decoding task, chunking strategy and
 * audio channel mode. Each decodes the same parsed document and re-encodes it. Only the last
 * check's result is returned, and each check returns 0.
 */
#include "JSONDecoderFuzzer.h"
#include "ZazizirOda/core/AudioInputConfig.h"
#include "ZazizirOda/core/ChunkingStrategy.h"
#include "ZazizirOda/core/DecodingTask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zaziziroda;
    fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return decodingTaskFromJSON(value); },
        [](DecodingTask task) { return toJSON(task); });
    fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return chunkingStrategyFromJSON(value); },
        [](ChunkingStrategy strategy) { return toJSON(strategy); });
    return fuzz::checkRoundTrip(
        data, size, [](const OrderedJSON& value) { return AudioInputConfig::channelModeFromJSON(value); },
        [](const AudioInputConfig::ChannelMode& mode) { return AudioInputConfig::channelModeToJSON(mode); });
}
