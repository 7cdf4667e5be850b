#pragma once

// Response and request header fields as HTTP/1.1 carries them: names keep the
// case the peer wrote, lookups may ignore case or match exactly. A name that
// arrives twice keeps one entry whose values are joined by ", ".
// A plain value: const members may run concurrently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // Adds a field; a name already present (ignoring case) gets the value
    // appended after ", ".
    void add(std::string name, std::string value);
    // Replaces every field of that name (ignoring case).
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    std::optional<std::string> value(std::string_view name) const;       // ignoring case
    std::optional<std::string> exactValue(std::string_view name) const;  // exact name
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

    // Reads one header line as received ("Name: value", with or without the
    // line end). Status lines, blank lines, continuation lines and lines
    // without a colon are not fields and give false.
    bool addLine(std::string_view line);

private:
    std::vector<Field> fields_;
};

// The status code of an "HTTP/x.y NNN reason" line, or nothing.
std::optional<int> parseStatusLine(std::string_view line);

// The decimal size of a "Content-Length"-style value: an optional sign and one
// or more digits, nothing else, within the signed 64-bit range.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

// A satisfied byte range, "bytes FIRST-LAST/COMPLETE" (COMPLETE may be "*").
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;                      // inclusive
    std::optional<int64_t> completeLength; // nothing for "*"
};

// Parses a "Content-Range" value strictly: unsigned decimal positions,
// FIRST <= LAST, and LAST < COMPLETE when the complete length is given.
// Anything else (including the unsatisfied form "bytes */N") is nothing.
std::optional<ContentRange> parseContentRange(std::string_view value);

// The URL text of the first entry of a "Link" header value whose relation is
// `relation` (rel="R" or rel=R), taken from between its angle brackets.
std::optional<std::string> linkUrl(std::string_view linkHeader, std::string_view relation);

// True when the value can be sent as a header value (no CR, LF or NUL).
bool isSafeHeaderValue(std::string_view value);

}  // namespace hub
