#pragma once

// How a multi-channel audio source becomes the engine's one channel.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

struct AudioInputConfig {
    // Take one channel alone.
    struct SpecificChannel {
        std::int64_t channel = 0;
        friend bool operator==(const SpecificChannel&, const SpecificChannel&) = default;
    };
    // Sum the listed channels (all channels when the list is absent or empty)
    // and rescale.
    struct SumChannels {
        std::optional<std::vector<std::int64_t>> channels;
        friend bool operator==(const SumChannels&, const SumChannels&) = default;
    };

    using ChannelMode = std::variant<SpecificChannel, SumChannels>;

    ChannelMode channelMode = SumChannels{};

    friend bool operator==(const AudioInputConfig&, const AudioInputConfig&) = default;

    // JSON form of a channel mode: {"specificChannel":{"_0":1}},
    // {"sumChannels":{"_0":[0,2]}} or {"sumChannels":{}} without a list.
    static OrderedJSON channelModeToJSON(const ChannelMode& mode);
    // Anything but exactly one case key is a type mismatch "Invalid number of
    // keys found, expected one.".
    static ChannelMode channelModeFromJSON(const OrderedJSON& value, std::string_view path = {});
};

}  // namespace zaziziroda
