/*
 * Converts the transcription history to and from a JSON array of id, text and timestamp objects,
 * written in that key order. Times are stored as seconds since the reference date. Encoding
 * replaces invalid UTF-8 in texts. Decoding is all or nothing: it answers none at the first item
 * that is not an object, lacks a key, has a wrong type, a malformed id or a time the clock cannot
 * hold. Accepted ids are upper-cased.
 */
#include "app/core/TranscriptionRecord.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace app {
namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the reference date of the stored
// timestamps.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

double secondsSinceReferenceDate(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    return duration<double>(t.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

// Whether the clock can hold the time `seconds` after the reference date:
// converting one it cannot hold would overflow its integer count.
bool isRepresentable(double seconds) {
    using namespace std::chrono;
    // The clock's largest span in whole seconds; both bounds are strict, and isfinite also rejects
    // NaN and infinities before any conversion.
    constexpr double limit = double(duration_cast<std::chrono::seconds>(system_clock::duration::max()).count());
    const double unixSeconds = seconds + kReferenceDateUnixSeconds;
    return std::isfinite(unixSeconds) && unixSeconds > -limit && unixSeconds < limit;
}

std::chrono::system_clock::time_point fromReferenceSeconds(double seconds) {
    using namespace std::chrono;
    // The cast to the clock's integer ticks truncates toward zero, so fractions below one tick are
    // lost.
    return system_clock::time_point(
        duration_cast<system_clock::duration>(duration<double>(seconds + kReferenceDateUnixSeconds)));
}

bool isUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // The hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; hex digits of either case
        // pass here.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string encodeHistory(const std::vector<TranscriptionRecord>& history) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& record : history) {
        nlohmann::ordered_json object;
        object["id"] = record.id;
        object["text"] = record.text;
        object["timestamp"] = secondsSinceReferenceDate(record.timestamp);
        array.push_back(std::move(object));
    }
    // A text that is not UTF-8 keeps its record, with replacement characters.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<TranscriptionRecord>> decodeHistory(std::string_view json) {
    // Parsing without exceptions yields a discarded value on a syntax error instead of throwing.
    auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return std::nullopt;
    std::vector<TranscriptionRecord> history;
    history.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_object()) return std::nullopt;
        auto id = item.find("id");
        auto text = item.find("text");
        auto timestamp = item.find("timestamp");
        if (id == item.end() || text == item.end() || timestamp == item.end()) return std::nullopt;
        // is_number accepts integers and floats, so a timestamp of 60 or 60.5 both decode.
        if (!id->is_string() || !text->is_string() || !timestamp->is_number()) return std::nullopt;
        auto idText = id->get<std::string>();
        double seconds = timestamp->get<double>();
        if (!isUuid(idText) || !isRepresentable(seconds)) return std::nullopt;
        for (auto& c : idText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        history.push_back({std::move(idText), text->get<std::string>(), fromReferenceSeconds(seconds)});
    }
    return history;
}

}  // namespace app
