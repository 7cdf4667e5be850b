/*
 * Parses the release feed's JSON into Release records and orders version strings by
 * semantic-version precedence. Version::parse first splits off build metadata after "+", then the
 * pre-release after the first "-", then up to four dotted numbers, and drops trailing zeros so
 * that missing and zero numbers compare alike. operator< and operator== compare those numbers
 * lexicographically, then the pre-release identifiers through compareIdentifiers and
 * comparePreReleases. ReleaseFeed::parse checks each entry's version as it builds the list, which
 * is what lets newerThan dereference Version::parse without a check.
 */
#include "app/ui/update/ReleaseFeed.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace velmorand::ui {

namespace {

// A fifth dotted number makes Version::parse fail.
constexpr size_t maxVersionNumbers = 4;

std::optional<unsigned long> parseNumber(std::string_view part) {
    unsigned long value = 0;
    // Nine digits at most keep the value below 10^9, well inside unsigned long; the length check
    // also rejects the empty part in text such as "1..2". Leading zeros pass, so "01" reads as 1.
    if (part.empty() || part.size() > 9) return std::nullopt;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars takes no sign for an unsigned type and stops at the first non-digit; requiring it
    // to reach the end rejects parts such as "2a".
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of letters, digits and hyphens, none empty.
bool validIdentifiers(std::string_view text) {
    // A leading, trailing or doubled dot would leave an empty identifier.
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = 0;
    for (const char c : text) {
        const bool identifierChar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!identifierChar && c != '.') return false;
        if (c == '.' && previous == '.') return false;
        previous = c;
    }
    return true;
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
    // The full text, build metadata included, is kept for text(); only numbers_ and preRelease_
    // take part in comparisons.
    version.text_ = std::string(text);
    std::string_view rest = text;
    // Build metadata names a build of the same version: checked, then set
    // aside, since it takes no part in the order.
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        if (!validIdentifiers(rest.substr(plus + 1))) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    std::string_view numbers = rest;
    // The first hyphen starts the pre-release and later hyphens belong to it: "1.0-rc-1" has the
    // single identifier "rc-1".
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view preRelease = rest.substr(dash + 1);
        if (!validIdentifiers(preRelease)) return std::nullopt;
        size_t from = 0;
        while (true) {
            const size_t dot = preRelease.find('.', from);
            // When dot is npos, the length npos takes the rest of the view.
            version.preRelease_.emplace_back(preRelease.substr(from, dot == std::string_view::npos ? dot : dot - from));
            if (dot == std::string_view::npos) break;
            from = dot + 1;
        }
        numbers = rest.substr(0, dash);
    }
    while (true) {
        const size_t dot = numbers.find('.');
        const auto number = parseNumber(numbers.substr(0, dot));
        // The size is checked before the push, so a fifth number fails: "1.2.3.4.5" gives nothing.
        if (!number || version.numbers_.size() == maxVersionNumbers) return std::nullopt;
        version.numbers_.push_back(*number);
        if (dot == std::string_view::npos) break;
        numbers.remove_prefix(dot + 1);
    }
    while (version.numbers_.size() > 1 && version.numbers_.back() == 0) version.numbers_.pop_back();
    return version;
}

namespace {

// Semantic-version precedence of two pre-release identifiers: numbers by
// value and below words, words in ASCII order.
int compareIdentifiers(const std::string& a, const std::string& b) {
    const auto numeric = [](const std::string& id) {
        return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto sign = [](auto difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; };
    if (numeric(a) && numeric(b)) {
        // By value, whatever the length: without leading zeros, the shorter
        // is the smaller, and equal lengths compare digit by digit.
        const std::string_view x = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view y = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return sign(x.compare(y));
    }
    if (numeric(a) != numeric(b)) return numeric(a) ? -1 : 1;
    return sign(a.compare(b));
}

int comparePreReleases(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A release orders after every pre-release of its numbers.
    if (a.empty() != b.empty()) return a.empty() ? 1 : -1;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int order = compareIdentifiers(a[i], b[i]); order != 0) return order;
    }
    // Equal up to the shorter: more identifiers order later.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

bool operator<(const Version& a, const Version& b) {
    // Lexicographic on the trimmed numbers: [1, 2] < [1, 10] and [1, 2] < [1, 2, 1].
    if (a.numbers_ != b.numbers_) return a.numbers_ < b.numbers_;
    return comparePreReleases(a.preRelease_, b.preRelease_) < 0;
}

bool operator==(const Version& a, const Version& b) {
    // Build metadata and the original text take no part: "1.2+a" equals "1.2.0+b".
    return a.numbers_ == b.numbers_ && comparePreReleases(a.preRelease_, b.preRelease_) == 0;
}

ReleaseFeed ReleaseFeed::parse(std::string_view body) {
    // With exceptions off, invalid JSON yields a discarded value instead of a throw, so every
    // failure here leaves as ReleaseFeedError.
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) malformed("it is not JSON");
    if (!document.is_object()) malformed("it is not a JSON object");
    const auto list = document.find("releases");
    if (list == document.end() || !list->is_array()) malformed("it has no \"releases\" list");
    ReleaseFeed feed;
    for (const nlohmann::json& entry : *list) {
        if (!entry.is_object()) malformed("a release is not an object");
        Release release;
        // A missing or null version reads as empty, which Version::parse rejects, so each stored
        // release has a version that parses.
        release.version = optionalString(entry, "version");
        if (!Version::parse(release.version)) malformed("\"" + release.version + "\" is not a version");
        // url and notes may be missing or null (stored empty), but when present they must be
        // strings.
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
        // Dereferencing holds because parse admitted only releases whose version parses.
        const Version version = *Version::parse(release.version);
        // When the running version does not parse, no release is skipped.
        if (running && !(*running < version)) continue;
        // Strict comparison keeps the earlier of equal versions: with "1.2" listed before "1.2.0",
        // the "1.2" entry is returned.
        if (!bestVersion || *bestVersion < version) {
            best = release;
            bestVersion = version;
        }
    }
    return best;
}

}  // namespace velmorand::ui
