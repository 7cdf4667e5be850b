// forceescape, escape, safe, xmlattr, urlencode, urlize.

#include <cctype>

#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::Filters {

namespace {

// An empty parameter list, bound by the filters that take no options besides their input.
const Parameters none{};

// &, < and > are always replaced. In text, quotes become &#34; and &#39;. For attributes, a double
// quote becomes &quot; and an apostrophe is kept, because xmlattr wraps values in double quotes.
std::string escapeMarkup(std::string_view text, bool forAttribute) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += forAttribute ? "&quot;" : "&#34;"; break;
            case '\'':
                if (forAttribute) {
                    out += c;
                } else {
                    out += "&#39;";
                }
                break;
            default: out += c;
        }
    }
    checkBuiltSize(out.size());
    return out;
}

// Only ASCII letters, digits and the listed punctuation pass unchanged. Everything else, including
// space and '%' itself, is percent-encoded, so "a b%" becomes "a%20b%25".
bool isQueryAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isQueryAllowed(c)) {
            out += ch;
        } else {
            out += '%';
            // Each byte is encoded on its own in uppercase hex, so a two-byte UTF-8 character
            // yields two escapes.
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    checkBuiltSize(out.size());
    return out;
}

// Whether a word is an absolute http(s) URL with a host, made only of
// characters a URL may hold.
bool isWebAddress(std::string_view word) {
    std::size_t schemeEnd;
    if (word.starts_with("http://")) {
        schemeEnd = 7;
    } else if (word.starts_with("https://")) {
        schemeEnd = 8;
    } else {
        return false;
    }
    // The scan covers the whole word, scheme included. It rejects spaces, control and non-ASCII
    // bytes, the listed characters, and any '%' not followed by two hex digits.
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c <= 0x20 || c >= 0x7f) return false;
        if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
        if (c == '%' && (i + 2 >= word.size() || !std::isxdigit(static_cast<unsigned char>(word[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(word[i + 2])))) {
            return false;
        }
    }
    const std::string_view rest = word.substr(schemeEnd);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
    return !host.empty();
}

bool isSpaceOrLineBreak(char32_t c) { return isWhitespace(c); }

}  // namespace

// A missing or non-string input yields the empty string before any arguments are bound.
Value forceescape(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return Value(escapeMarkup(args[0].asString(), false));
}

Value escape(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    bindFilterArguments(args, kwargs, none);
    return forceescape(args, kwargs, env);
}

// The input is returned unchanged; with no input, the result is the empty string.
Value safe(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    bindFilterArguments(args, kwargs, none);
    return args.empty() ? Value(std::string()) : args[0];
}

// Entries whose value is null or undefined are skipped. A key holding a space, '/', '>' or '='
// throws. Each value's description is attribute-escaped and wrapped in double quotes, and pairs
// are joined by single spaces.
Value xmlattr(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isObject()) return Value(std::string());
    static const Parameters parameters{{"autospace", Value(true)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    std::string result;
    forEachEntry(args[0].asObject(), [&](const std::string& key, const Value& value) {
        if (value.isNull() || value.isUndefined()) return;
        if (key.find_first_of(" />=") != std::string::npos) {
            throw JinjaError::runtime("Invalid character in XML attribute key: '" + key + "'");
        }
        if (!result.empty()) result += ' ';
        result += key;
        result += "=\"";
        result += escapeMarkup(value.description(), true);
        result += '"';
        checkBuiltSize(result.size());
    });
    // autospace defaults to true and adds one leading space, but only when at least one attribute
    // was written.
    if (bound[0].isTruthy() && !result.empty()) result.insert(0, 1, ' ');
    return Value(std::move(result));
}

// A string is encoded whole. An object becomes key=value pairs joined by '&', with both sides
// encoded. Any other input yields the empty string.
Value urlencode(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    if (args[0].isString()) return Value(percentEncoded(args[0].asString()));
    if (!args[0].isObject()) return Value(std::string());
    std::string result;
    forEachEntry(args[0].asObject(), [&](const std::string& key, const Value& value) {
        if (!result.empty()) result += '&';
        result += percentEncoded(key);
        result += '=';
        result += percentEncoded(value.description());
        checkBuiltSize(result.size());
    });
    return Value(std::move(result));
}

// The text is rebuilt word by word, each qualifying word replaced by its link
// where it stands, so repeated addresses cost no more than distinct ones.
Value urlize(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameters parameters{{"trim_url_limit", std::optional<Value>(std::in_place)},
                                       {"nofollow", Value(false)},
                                       {"target", std::optional<Value>(std::in_place)},
                                       {"rel", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    std::optional<std::int64_t> limit;
    // A trim_url_limit that is not an int is ignored and means no trimming; a negative int throws.
    if (bound[0].isInt()) {
        if (bound[0].asInt() < 0) throw JinjaError::runtime("urlize filter requires a non-negative trim_url_limit");
        limit = bound[0].asInt();
    }
    const bool nofollow = bound[1].isTruthy();
    const auto linkFor = [&](const std::string& word) {
        std::string display = word;
        if (limit) {
            // The limit counts characters, not bytes: starts holds each character's byte offset
            // plus a final end offset. With limit 10 on a 25-character URL, the text shows its
            // first 10 characters and "...", while href keeps the full word.
            const auto starts = characterStarts(word);
            if (starts.size() - 1 > static_cast<std::uint64_t>(*limit)) {
                display = word.substr(0, starts[static_cast<std::size_t>(*limit)]) + "...";
            }
        }
        std::string link = "<a href=\"" + word + "\"";
        if (nofollow) link += " rel=\"nofollow\"";
        if (bound[2].isString()) link += " target=\"" + bound[2].asString() + "\"";
        if (bound[3].isString()) link += " rel=\"" + bound[3].asString() + "\"";
        return link + ">" + display + "</a>";
    };
    const std::string& text = args[0].asString();
    const auto starts = characterStarts(text);
    std::string result;
    std::string word;
    const auto flushWord = [&] {
        appendChecked(result, isWebAddress(word) ? linkFor(word) : word);
        word.clear();
    };
    // The text is split at whitespace code points. Each whitespace character is copied as it is,
    // and the word before it is flushed as either a link or plain text.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const std::string_view c(text.data() + starts[i], starts[i + 1] - starts[i]);
        if (isSpaceOrLineBreak(firstCodePoint(c))) {
            flushWord();
            appendChecked(result, c);
        } else {
            word.append(c);
        }
    }
    // Flushes a trailing word not followed by whitespace; an empty word appends nothing.
    flushWord();
    return Value(std::move(result));
}

}  // namespace jinja::Filters
