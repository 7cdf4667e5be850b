#pragma once

// The plain-value twin of TranscriptionResult, for callers that want a copy.
// Its JSON form leaves an absent seek time out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/JSONCoding.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/TranscriptionTimings.h"

namespace zaziziroda {

struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;

    // "seekTime" is left out when absent. Throws JSONEncodingError.
    OrderedJSON toJSON() const;
    // "seekTime" may be missing or null; the other keys are required.
    static TranscriptionResultStruct fromJSON(const OrderedJSON& value, std::string_view path = {});
};

}  // namespace zaziziroda
