// string, trim, capitalize, title, center, wordcount, wordwrap, truncate,
// indent, replace, format, striptags.

#include "template/front/CaseMapping.h"
#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/RenderLimits.h"
#include "template/runtime/TextOperations.h"

namespace jinja::Filters {

namespace {
// An empty parameter list for the filters that take nothing but the filtered value; they still
// pass their arguments through bindFilterArguments, after their own input checks.
const Parameters none{};
}  // namespace

Value string(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    // With no input at all, the result is the empty string and binding is skipped; a string input
    // comes back as it is, and any other value comes back as its description text.
    if (args.empty()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return args[0].isString() ? args[0] : Value(args[0].description());
}

Value trim(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    // The input check runs before binding, so a missing or non-string input yields the empty
    // string whatever else was passed. Whitespace is judged one character at a time from both
    // ends.
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return Value(text::trimWhitespace(args[0].asString(), true, true));
}

Value capitalize(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    const std::string& text = args[0].asString();
    // Needed because the empty text has only its end offset, so starts[1] would not exist.
    if (text.empty()) return Value(std::string());
    // starts[1] is the byte offset where the second character begins, so the first character is
    // upper-cased whole even when it takes several bytes: "éCOLE" gives "École".
    const auto starts = characterStarts(text);
    return Value(toUpperCase(std::string_view(text).substr(0, starts[1])) +
                 toLowerCase(std::string_view(text).substr(starts[1])));
}

Value title(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return Value(toTitleCase(args[0].asString()));
}

}  // namespace jinja::Filters

namespace jinja::Filters {

namespace {

// LF through CR, NEL, LS and PS, the same set newlineAt uses when stripping block lines.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space without line breaks: the separators of words within a line.
bool isBlankCharacter(char32_t c) { return isWhitespace(c) && !isLineBreak(c); }

// The characters of a text, each as a view into it.
std::vector<std::string_view> charactersOf(std::string_view text) {
    // characterStarts gives the byte offset of each character plus the end of the text, so n
    // characters give n + 1 offsets and each pair of neighbours bounds one character.
    const auto starts = characterStarts(text);
    std::vector<std::string_view> characters;
    characters.reserve(starts.size() - 1);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        characters.push_back(text.substr(starts[i], starts[i + 1] - starts[i]));
    }
    return characters;
}

// Pieces of the text between characters for which the predicate holds; every
// separator ends a piece, so adjacent separators leave empty pieces.
std::vector<std::string> splitCharacters(std::string_view text, bool (*isSeparator)(char32_t)) {
    // Starts with one empty piece, so the empty text gives one empty piece and a trailing
    // separator leaves an empty last piece: "a\n" gives "a" and "".
    std::vector<std::string> pieces(1);
    for (const std::string_view c : charactersOf(text)) {
        if (isSeparator(firstCodePoint(c))) {
            pieces.emplace_back();
        } else {
            pieces.back().append(c);
        }
    }
    return pieces;
}

// Wraps isWhitespace in a plain function with the signature splitCharacters takes.
bool isSpaceOrBreak(char32_t c) { return isWhitespace(c); }

}  // namespace

Value center(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    // A non-string input comes back unchanged rather than as the empty string. width has no
    // default value here, and a bound width that is not an int raises.
    if (!args[0].isString()) return args[0];
    static const Parameters parameters{{"width", std::nullopt}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isInt()) throw JinjaError::runtime("center filter requires width parameter");
    const std::string& text = args[0].asString();
    // Width is measured in characters, not bytes.
    const std::int64_t count = static_cast<std::int64_t>(characterCount(text));
    const std::int64_t width = bound[0].asInt();
    // Text already as wide as the width, or wider, comes back unchanged.
    if (width - count < 1) return args[0];
    const auto padding = static_cast<std::uint64_t>(width - count);
    // When the padding alone exceeds the limit, maxBuiltSize + 1 is passed, so the check fails
    // without adding text.size() to a padding whose sum could overflow.
    checkBuiltSize(padding > limits::maxBuiltSize ? limits::maxBuiltSize + 1 : text.size() + padding);
    // The odd space goes on the right: "ab" at width 7 has padding 5, so two spaces go left and
    // three go right.
    const std::size_t left = padding / 2;
    return Value(std::string(left, ' ') + text + std::string(padding - left, ' '));
}

Value wordcount(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    // A non-string input counts zero words.
    if (args.empty() || !args[0].isString()) return Value(0);
    bindFilterArguments(args, kwargs, none);
    std::int64_t words = 0;
    bool inWord = false;
    for (const std::string_view c : charactersOf(args[0].asString())) {
        const char32_t first = firstCodePoint(c);
        const bool separator = isWhitespace(first) || isLineBreak(first);
        // A word is counted where a non-separator follows a separator or the start, so a run of
        // white space counts once: "a  b\nc" has 3 words.
        if (!separator && !inWord) ++words;
        inWord = !separator;
    }
    return Value(words);
}

Value wordwrap(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameters parameters{{"width", Value(79)}, {"break_long_words", Value(true)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // A width that is not an int falls back to 79.
    const std::int64_t width = bound[0].isInt() ? bound[0].asInt() : 79;
    std::vector<std::string> lines;
    // Each source line is wrapped on its own and never joined across a line break. A source line
    // that yields no text adds no output line, so "a\n\nb" gives "a\nb".
    for (const std::string& sourceLine : splitCharacters(args[0].asString(), isLineBreak)) {
        std::string current;
        std::int64_t currentCount = 0;
        // Splitting at each blank character leaves empty words between repeated blanks. Each empty
        // word still costs one space, so inner runs of blanks keep their length as spaces, while
        // leading blanks vanish because an empty current line simply takes the next word.
        for (const std::string& word : splitCharacters(sourceLine, isBlankCharacter)) {
            const auto wordCount = static_cast<std::int64_t>(characterCount(word));
            if (current.empty()) {
                current = word;
                currentCount = wordCount;
            } else if (currentCount + wordCount + 1 <= width) {
                current += ' ';
                current += word;
                currentCount += wordCount + 1;
            } else {
                lines.push_back(std::move(current));
                current = word;
                currentCount = wordCount;
            }
        }
        if (!current.empty()) lines.push_back(std::move(current));
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += '\n';
        result += lines[i];
    }
    return Value(std::move(result));
}

Value truncate(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameters parameters{
        {"length", Value(255)}, {"killwords", Value(false)}, {"end", Value("...")}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // A length that is not an int falls back to 255; length counts characters, and the ending is
    // added beyond it.
    const std::int64_t limit = bound[0].isInt() ? bound[0].asInt() : 255;
    if (limit < 0) throw JinjaError::runtime("truncate filter requires a non-negative length");
    const bool killWords = bound[1].isTruthy();
    const std::string ending = bound[2].isString() ? bound[2].asString() : std::string("...");
    const std::string& text = args[0].asString();
    const auto starts = characterStarts(text);
    const std::size_t count = starts.size() - 1;
    // Text of at most limit characters comes back unchanged, without the ending.
    if (count <= static_cast<std::uint64_t>(limit)) return args[0];
    std::size_t keep = static_cast<std::size_t>(limit);
    if (!killWords) {
        // Without killwords, the cut moves back to just before the last white-space character
        // among the first limit characters: "hello world" at length 8 keeps "hello" and gives
        // "hello...". With no white space there, the cut stays at limit and splits the word.
        for (std::size_t i = keep; i > 0; --i) {
            const std::string_view c(text.data() + starts[i - 1], starts[i] - starts[i - 1]);
            if (isWhitespace(firstCodePoint(c))) {
                keep = i - 1;
                break;
            }
        }
    }
    return Value(text.substr(0, starts[keep]) + ending);
}

Value indent(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    static const Parameters parameters{{"width", Value(4)}, {"first", Value(false)}, {"blank", Value(false)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // The default is four spaces; a width that is neither an int nor a string keeps it.
    std::string indentation = "    ";
    if (bound[0].isInt()) {
        const std::int64_t width = bound[0].asInt();
        if (width < 0) throw JinjaError::runtime("indent filter requires a non-negative width");
        // Checked before the spaces are allocated, so an enormous width raises instead of building
        // the string.
        checkBuiltSize(static_cast<std::uint64_t>(width));
        indentation.assign(static_cast<std::size_t>(width), ' ');
    } else if (bound[0].isString()) {
        // A string width is used as the indentation text itself.
        indentation = bound[0].asString();
    }
    const bool indentFirst = bound[1].isTruthy();
    const bool indentBlank = bound[2].isTruthy();
    std::vector<std::string> lines(1);
    for (const std::string_view c : charactersOf(args[0].asString())) {
        // Only LF splits lines here, unlike the wider line-break set that wordwrap uses.
        if (c == "\n") {
            lines.emplace_back();
        } else {
            lines.back().append(c);
        }
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += '\n';
        // The first line is indented only when first is set, and empty lines only when blank is
        // set: "a\n\nb" at width 2 gives "a\n\n  b". A trailing LF leaves an empty last line that
        // stays bare.
        const bool wanted = (i > 0 || indentFirst) && (!lines[i].empty() || indentBlank);
        if (wanted) appendChecked(result, indentation);
        appendChecked(result, lines[i]);
    }
    return Value(std::move(result));
}

Value replace(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    // A non-string input comes back unchanged.
    if (!args[0].isString()) return args[0];
    static const Parameters parameters{
        {"old", std::nullopt}, {"new", std::nullopt}, {"count", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isString() || !bound[1].isString()) {
        throw JinjaError::runtime("replace() requires 'old' and 'new' string arguments.");
    }
    std::optional<std::int64_t> limit;
    // A count that is not an int means no limit; a negative count is clamped to 0, which replaces
    // nothing.
    if (bound[2].isInt()) limit = std::max<std::int64_t>(bound[2].asInt(), 0);
    return Value(text::replace(args[0].asString(), bound[0].asString(), bound[1].asString(), limit));
}

Value format(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    // With no value to substitute, or with a non-string pattern, the input comes back unchanged.
    if (args.size() < 2 || !args[0].isString()) return args[0];
    bindFilterArguments(args, kwargs, none);
    const std::string& pattern = args[0].asString();
    std::string result;
    std::size_t next = 1;
    // Bytes are scanned one by one, and only "%s" is a placeholder; it takes the next argument's
    // description. Any other "%" pair, "%%" included, is copied as both characters. Once the
    // arguments run out, every "%" is copied as it stands: "%s+%d %s" with 1 and 2 gives "1+%d 2".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || next >= args.size() || i + 1 == pattern.size()) {
            result += pattern[i];
            continue;
        }
        if (pattern[i + 1] == 's') {
            std::string piece;
            args[next++].appendDescription(piece);
            appendChecked(result, piece);
        } else {
            result += pattern[i];
            result += pattern[i + 1];
        }
        // Skips the character that followed the "%".
        ++i;
    }
    return Value(std::move(result));
}

Value striptags(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    const std::string& text = args[0].asString();
    std::string untagged;
    for (std::size_t i = 0; i < text.size();) {
        // A tag runs from "<" to the next ">" and needs at least one character between them, so
        // "<>" and a "<" with no later ">" stay in the text.
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i + 1);
            if (close != std::string::npos && close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        untagged += text[i++];
    }
    std::string result;
    // Splitting at each white-space character and dropping empty pieces collapses runs to one
    // space and trims both ends: "<b>Hi</b>\n  there" gives "Hi there".
    for (const std::string& piece : splitCharacters(untagged, isSpaceOrBreak)) {
        if (piece.empty()) continue;
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return Value(std::move(result));
}

}  // namespace jinja::Filters
