#pragma once

// One entry of the transcription history.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct TranscriptionRecord {
    std::string id;  // canonical upper-case UUID
    std::string text;
    std::chrono::system_clock::time_point timestamp;
    friend bool operator==(const TranscriptionRecord&, const TranscriptionRecord&) = default;
};

// The history's JSON form: an array of {"id","text","timestamp"} objects,
// the timestamp in seconds since 2001-01-01 00:00:00 UTC. Decoding fails
// (none) on any malformed record; unknown keys are ignored.
std::string encodeHistory(const std::vector<TranscriptionRecord>& history);
std::optional<std::vector<TranscriptionRecord>> decodeHistory(std::string_view json);

}  // namespace app
