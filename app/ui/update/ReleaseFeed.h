#pragma once
// The release feed: a small JSON document that says which versions of the
// application exist. The update check reads it and compares the newest
// release with the running version; nothing is ever installed from it (the
// system's package manager installs).
//
//   {
//     "releases": [
//       {"version": "0.2.0", "url": "https://example.org/0.2.0", "notes": "Faster start"},
//       {"version": "0.1.0"}
//     ]
//   }
//
//   ReleaseFeed feed = ReleaseFeed::parse(body);          // throws ReleaseFeedError
//   if (auto newer = feed.newerThan("0.1.0")) show(newer->version);
//
// Values are plain data; safe to share between threads once built.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmorand::ui {

// The update check's failure. An unreachable feed's error carries the
// transport's error as its nested cause (std::nested_exception), which says
// how the feed could not be reached and where.
class ReleaseFeedError : public std::runtime_error {
public:
    enum class Code { unreachable, badStatus, malformed };
    ReleaseFeedError(Code code, const std::string& message, int status = 0)
        : std::runtime_error(message), code_(code), status_(status) {}
    Code code() const { return code_; }
    // The answer's HTTP status for badStatus, else 0.
    int status() const { return status_; }

private:
    Code code_;
    int status_;
};

// A dotted version such as "1.10.2", "0.3.0-beta.10" or "1.0.0+build.5",
// ordered by semantic-version precedence: missing numbers count as 0 (so
// "1.2" equals "1.2.0"); a pre-release orders before its release, its
// identifiers compare one by one (numbers by value and before words, words
// in ASCII order, a longer list after its prefix: "beta.9" < "beta.10" <
// "beta.x"); build metadata after "+" is accepted and takes no part in it.
class Version {
public:
    // Nothing when the text is not a version (empty parts, letters in the
    // numeric parts, more than four numbers, an empty or ill-formed
    // pre-release or build identifier).
    static std::optional<Version> parse(std::string_view text);
    const std::string& text() const { return text_; }
    friend bool operator<(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b);

private:
    std::string text_;
    std::vector<unsigned long> numbers_;
    std::vector<std::string> preRelease_;
};

struct Release {
    std::string version;
    std::string url;    // where to read about it; may be empty
    std::string notes;  // one paragraph; may be empty
};

class ReleaseFeed {
public:
    // Throws ReleaseFeedError::Code::malformed for anything that is not a feed:
    // invalid JSON, no "releases" array, a release without a valid "version".
    static ReleaseFeed parse(std::string_view body);

    const std::vector<Release>& releases() const { return releases_; }
    // The newest release above `current`, if any. A current version that does
    // not parse is treated as older than every release.
    std::optional<Release> newerThan(std::string_view current) const;

private:
    std::vector<Release> releases_;
};

}  // namespace velmorand::ui
