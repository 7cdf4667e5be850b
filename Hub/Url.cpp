/*
 * Parses and rebuilds absolute URLs by plain text splitting, without normalising paths. parse cuts
 * out the scheme, authority, path, query and fragment in that order and keeps the path as written,
 * so escapes stay encoded. The append methods encode each new segment, and lastPathComponent
 * decodes one back. parseUrlReference sorts a redirect target into one with a host or a path with
 * an optional query.
 */
#include "Hub/Url.h"

#include <algorithm>

#include "platform/base/TextSplit.h"

namespace hub {
namespace {

// Bytes up to and including space, and DEL, are refused; bytes above 0x7f pass.
bool isUnsafeByte(unsigned char c) { return c <= 0x20 || c == 0x7f; }

bool hasUnsafeBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return isUnsafeByte(static_cast<unsigned char>(c)); });
}

bool isSchemeText(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex digit, so percentDecode copies the "%" as it is.
    return -1;
}

// Splits "path?query#fragment" into its three pieces.
void splitPathQueryFragment(std::string_view rest, std::string& path, std::optional<std::string>& query,
                            std::optional<std::string>& fragment) {
    // The fragment is cut first, so a "?" inside it stays there: "/p#a?b" gives path "/p" and
    // fragment "a?b".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = std::string(rest.substr(mark + 1));
        rest = rest.substr(0, mark);
    }
    path = std::string(rest);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || hasUnsafeBytes(text)) return std::nullopt;
    auto colon = text.find("://");
    // The scheme is only the text before the first "://", checked and then lowercased; "mailto:x"
    // has no "://" and fails.
    if (colon == std::string_view::npos || !isSchemeText(text.substr(0, colon))) return std::nullopt;
    Url url;
    url.scheme_ = std::string(text.substr(0, colon));
    std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest = text.substr(colon + 3);
    // The authority runs to the first "/", "?" or "#"; with none of them, the path stays empty.
    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    // rfind takes the last "@", so the user part may itself hold "@".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.user_ = std::string(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    // A bracketed IPv6 host keeps its brackets and inner colons; only text after "]" can be a
    // port.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostPart = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            url.port_ = std::string(after.substr(1));
        }
    } else if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        hostPart = authority.substr(0, portColon);
        url.port_ = std::string(authority.substr(portColon + 1));
    }
    if (!std::all_of(url.port_.begin(), url.port_.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        url.port_.size() > 5) {
        return std::nullopt;
    }
    // A colon left in an unbracketed host means there were several, as in "a::1", which leaves
    // host "a:" and is refused.
    if (hostPart.empty() || (hostPart.front() != '[' && hostPart.find(':') != std::string_view::npos)) {
        return std::nullopt;
    }
    url.host_ = std::string(hostPart);
    splitPathQueryFragment(rest, url.path_, url.query_, url.fragment_);
    return url;
}

std::string Url::origin() const {
    std::string out = scheme_ + "://";
    // User info is part of the origin, so two URLs that differ only in user have different
    // origins.
    if (!user_.empty()) out += user_ + "@";
    out += host_;
    if (!port_.empty()) out += ":" + port_;
    return out;
}

std::string Url::string() const {
    std::string out = origin() + path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

Url Url::appendingPath(std::string_view relativePath) const {
    Url out = *this;
    for (const std::string_view segment : platform::splitText(relativePath, "/")) {
        // Empty segments are skipped, so "a//b/" appends just a and b.
        if (!segment.empty()) out = out.appendingPathComponent(segment);
    }
    return out;
}

Url Url::appendingPathComponent(std::string_view component) const {
    Url out = *this;
    // A slash is added only when the path does not already end in one, so an empty path plus "x y"
    // gives "/x%20y".
    if (out.path_.empty() || out.path_.back() != '/') out.path_ += '/';
    out.path_ += percentEncodePathSegment(component);
    return out;
}

std::string Url::lastPathComponent() const {
    std::string_view path = path_;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() && !path.empty()) return "/";
    return percentDecode(last);
}

Url Url::withPathAndQuery(std::string path, std::optional<std::string> query) const {
    Url out = *this;
    out.path_ = std::move(path);
    out.query_ = std::move(query);
    return out;
}

std::optional<UrlReference> parseUrlReference(std::string_view text) {
    if (text.empty() || hasUnsafeBytes(text)) return std::nullopt;
    UrlReference ref;
    std::optional<std::string> fragment;
    // A reference such as "//host/p" is marked as having a host, but no path or query is taken
    // from it.
    if (text.substr(0, 2) == "//") {
        ref.hasHost = true;
        return ref;
    }
    auto firstDelimiter = text.find_first_of("/?#");
    auto colon = text.find(':');
    // A colon before any "/", "?" or "#" introduces a scheme; a later colon, as in "/a:b", belongs
    // to the path.
    if (colon != std::string_view::npos && colon < firstDelimiter) {
        if (!isSchemeText(text.substr(0, colon))) return std::nullopt;
        auto absolute = Url::parse(text);
        // A scheme followed by "//" that parse still refuses counts as having a host, but brings
        // no path.
        ref.hasHost = absolute.has_value() || text.substr(colon + 1, 2) == "//";
        if (absolute) {
            ref.path = absolute->path();
            ref.query = absolute->query();
        }
        return ref;
    }
    // A relative reference is split like the tail of an absolute URL, and its fragment is dropped.
    splitPathQueryFragment(text, ref.path, ref.query, fragment);
    return ref;
}

std::string percentEncodePathSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' ||
                    c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' ||
                    c == '=' || c == ':' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Hex digits are uppercase, so a space becomes %20 and "/" becomes %2F.
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only with two hex digits after it: "%2f" gives "/", while "%zz" or
        // a trailing "%4" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace hub
