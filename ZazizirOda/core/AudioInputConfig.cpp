/*
 * Converts a channel mode to and from JSON. Each variant case is keyed by its case name, and its
 * payload sits under "_0". Decoding goes through json::ObjectReader, so errors carry the key path
 * of the failing value.
 */
#include "ZazizirOda/core/AudioInputConfig.h"
#include <nlohmann/json.hpp>

namespace zaziziroda {

OrderedJSON AudioInputConfig::channelModeToJSON(const ChannelMode& mode) {
    OrderedJSON payload = OrderedJSON::object();
    OrderedJSON object = OrderedJSON::object();
    // A specific channel always writes "_0"; any other mode is SumChannels.
    if (const auto* specific = std::get_if<SpecificChannel>(&mode)) {
        payload["_0"] = specific->channel;
        object["specificChannel"] = std::move(payload);
    } else {
        const auto& sum = std::get<SumChannels>(mode);
        // An absent list leaves out "_0", giving {"sumChannels":{}}. An empty list is written as
        // [].
        if (sum.channels) payload["_0"] = *sum.channels;
        object["sumChannels"] = std::move(payload);
    }
    return object;
}

AudioInputConfig::ChannelMode AudioInputConfig::channelModeFromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader object(value, std::string(path));
    // Keys that name no case are ignored; exactly one case key must remain.
    if (object.contains("specificChannel") == object.contains("sumChannels")) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                                "Invalid number of keys found, expected one.");
    }
    if (object.contains("specificChannel")) {
        // "_0" is required for a specific channel; a missing or non-integer value fails at its key
        // path.
        json::ObjectReader payload(value.at("specificChannel"), object.keyPath("specificChannel"));
        return SpecificChannel{json::readInt64(payload.required("_0"), payload.keyPath("_0"))};
    }
    json::ObjectReader payload(value.at("sumChannels"), object.keyPath("sumChannels"));
    SumChannels sum;
    // Without "_0" the channel list stays absent; a present "_0" must be an integer array.
    if (const OrderedJSON* list = payload.optional("_0")) sum.channels = json::readInt64Array(*list, payload.keyPath("_0"));
    return sum;
}

}  // namespace zaziziroda
