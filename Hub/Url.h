#pragma once

// A small absolute http(s) URL value: enough to build hub addresses from an
// endpoint, append path segments with the right escaping and resolve the
// relative redirects that the HEAD requests follow themselves.

#include <optional>
#include <string>
#include <string_view>

namespace hub {

class Url {
public:
    // Parses an absolute URL with a scheme and an authority ("http://host:1/p?q#f").
    // Returns nothing for relative references, control characters, spaces or a
    // malformed authority.
    static std::optional<Url> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    const std::string& user() const { return user_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    // The percent-encoded path, always starting with "/" or empty.
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The whole URL as text.
    std::string string() const;
    // scheme, user, host and port: the part that decides where a request goes.
    std::string origin() const;

    // Appends a "/"-separated relative path; each of its segments is
    // percent-encoded, its "/" stay separators.
    Url appendingPath(std::string_view relativePath) const;
    // Appends exactly one segment; a "/" inside it is encoded as %2F.
    Url appendingPathComponent(std::string_view component) const;
    // The last path segment, percent-decoded ("" for an empty path).
    std::string lastPathComponent() const;

    Url withPathAndQuery(std::string path, std::optional<std::string> query) const;

private:
    std::string scheme_;
    std::string user_;
    std::string host_;
    std::string port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// A URL reference as a "Location" header carries it: either absolute (with a
// host) or a path with an optional query.
struct UrlReference {
    bool hasHost = false;
    std::string path;
    std::optional<std::string> query;
};

// Returns nothing when the text is not a usable reference (control characters,
// spaces, an empty text).
std::optional<UrlReference> parseUrlReference(std::string_view text);

// Percent-encodes every byte outside the unreserved set and the path
// sub-delimiters; "/" is encoded too.
std::string percentEncodePathSegment(std::string_view segment);
std::string percentDecode(std::string_view text);

}  // namespace hub
