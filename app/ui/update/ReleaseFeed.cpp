#include "app/ui/update/ReleaseFeed.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace velmorand::ui {

namespace {

constexpr size_t maxVersionNumbers = 4;

std::optional<unsigned long> parseNumber(std::string_view part) {
    unsigned long value = 0;
    if (part.empty() || part.size() > 9) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

[[noreturn]] void malformed(const std::string& why) {
    throw ReleaseFeedError(ReleaseFeedError::Code::malformed, "The release feed is not valid: " + why);
}

std::string optionalString(const nlohmann::json& release, const char* key) {
    const auto it = release.find(key);
    if (it == release.end() || it->is_null()) return {};
    if (!it->is_string()) malformed(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    Version version;
    version.text_ = std::string(text);
    std::string_view numbers = text;
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        version.preRelease_ = std::string(text.substr(dash + 1));
        if (version.preRelease_.empty()) return std::nullopt;
        numbers = text.substr(0, dash);
    }
    while (true) {
        const size_t dot = numbers.find('.');
        const auto number = parseNumber(numbers.substr(0, dot));
        if (!number || version.numbers_.size() == maxVersionNumbers) return std::nullopt;
        version.numbers_.push_back(*number);
        if (dot == std::string_view::npos) break;
        numbers.remove_prefix(dot + 1);
    }
    while (version.numbers_.size() > 1 && version.numbers_.back() == 0) version.numbers_.pop_back();
    return version;
}

bool operator<(const Version& a, const Version& b) {
    if (a.numbers_ != b.numbers_) return a.numbers_ < b.numbers_;
    if (a.preRelease_.empty() != b.preRelease_.empty()) return !a.preRelease_.empty();
    return a.preRelease_ < b.preRelease_;
}

bool operator==(const Version& a, const Version& b) {
    return a.numbers_ == b.numbers_ && a.preRelease_ == b.preRelease_;
}

ReleaseFeed ReleaseFeed::parse(std::string_view body) {
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) malformed("it is not JSON");
    if (!document.is_object()) malformed("it is not a JSON object");
    const auto list = document.find("releases");
    if (list == document.end() || !list->is_array()) malformed("it has no \"releases\" list");
    ReleaseFeed feed;
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_object()) malformed("a release is not an object");
        Release release;
        release.version = optionalString(entry, "version");
        if (!Version::parse(release.version)) malformed("\"" + release.version + "\" is not a version");
        release.url = optionalString(entry, "url");
        release.notes = optionalString(entry, "notes");
        feed.releases_.push_back(std::move(release));
    }
    return feed;
}

std::optional<Release> ReleaseFeed::newerThan(std::string_view current) const {
    const std::optional<Version> running = Version::parse(current);
    std::optional<Release> best;
    std::optional<Version> bestVersion;
    for (const Release& release : releases_) {
        const Version version = *Version::parse(release.version);
        if (running && !(*running < version)) continue;
        if (!bestVersion || *bestVersion < version) {
            best = release;
            bestVersion = version;
        }
    }
    return best;
}

}  // namespace velmorand::ui
