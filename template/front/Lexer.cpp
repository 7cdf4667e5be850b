/*
 * Turns template source into a flat token list that ends with an eof token. If the source holds a
 * white-space control marker, preprocess first rewrites the text, dropping the marker's dash or
 * plus and, for a dash, the white space beside it; scan then makes one pass over the characters of
 * the result. The Scanner alternates between text mode, where everything up to the next delimiter
 * pair is one text token, and tag mode, where it skips white space and reads operators, strings,
 * numbers and words. In tag mode it tracks brace depth, so a "}}" that closes a literal does not
 * end the tag.
 */
#include "template/front/Lexer.h"

#include <array>
#include <cstdint>
#include <utility>

#include "template/front/CanonicalText.h"
#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "platform/base/Precondition.h"

namespace jinja {
namespace {

using Kind = Token::Kind;

// Length in bytes of the white-space code point at text[i], or 0.
std::size_t whitespaceAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII bytes are classified directly; for any other byte the length comes from the lead
    // byte's high bits, and a continuation byte is taken as a one-byte unit.
    if (byte < 0x80) return isWhitespace(byte) ? 1 : 0;
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text never counts as white space.
    if (i + length > text.size()) return 0;
    const char32_t c = firstCodePoint(text.substr(i, length));
    return c != 0xFFFD && isWhitespace(c) ? length : 0;
}

// Replaces every marker (such as "-%}") and the white-space run after it by
// the plain delimiter.
void stripAfter(std::string_view text, std::string_view marker, std::string_view plain,
                std::string& out) {
    // With marker "-%}" and plain "%}", "{% if x -%}\n  hi" becomes "{% if x %}hi". out is cleared
    // first, so the caller may pass a buffer that already holds old text.
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t hit = text.find(marker, i);
        if (hit == std::string_view::npos) break;
        out.append(text, i, hit - i);
        out.append(plain);
        i = hit + marker.size();
        // Skips a whole run of white-space code points of any byte length, stopping at the first
        // other character or at the end of the text.
        while (i < text.size()) {
            const std::size_t length = whitespaceAt(text, i);
            if (length == 0) break;
            i += length;
        }
    }
    // Copies what follows the last marker; if the white-space skip reached the end, nothing is
    // appended.
    out.append(text, i, std::string_view::npos);
}

// Plain replacement with no white-space handling; each search resumes after the previous marker,
// so text that has already been copied is never searched again.
void replaceMarker(std::string_view text, std::string_view marker, std::string_view plain, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    for (std::size_t hit = text.find(marker); hit != std::string_view::npos; hit = text.find(marker, i)) {
        out.append(text, i, hit - i);
        out.append(plain);
        i = hit + marker.size();
    }
    out.append(text, i, std::string_view::npos);
}

// Replaces every white-space run followed by a marker (such as "{%-"), and a
// marker without white space before it, by the plain delimiter.
void stripBefore(std::string_view text, std::string_view marker, std::string_view plain,
                 std::string& out) {
    // With marker "{%-" and plain "{%", "a \t{%- endif %}" becomes "a{% endif %}". The trim runs
    // on out, so it can reach back over white space copied in from between earlier markers.
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t hit = text.find(marker, i);
        if (hit == std::string_view::npos) break;
        out.append(text, i, hit - i);
        // Drop the white space that ends the output so far. Walking back code
        // point by code point visits each byte once per marker, and a byte
        // dropped here is gone, so the whole pass stays linear.
        std::size_t end = out.size();
        while (end > 0) {
            // Walks back over at most three continuation bytes (10xxxxxx) to the lead byte of the
            // last code point in out[0, end).
            std::size_t start = end - 1;
            while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80 &&
                   end - start < 4) {
                --start;
            }
            // The code point is dropped only if all of its bytes form one white-space code point.
            // For out = "a \t", the tab and then the space are dropped, "a" stops the walk, and
            // end becomes 1.
            if (whitespaceAt(out, start) != end - start) break;
            end = start;
        }
        out.resize(end);
        out.append(plain);
        i = hit + marker.size();
    }
    out.append(text, i, std::string_view::npos);
}

struct KeywordEntry {
    std::string_view word;
    Kind kind;
};

// Matching is exact and case-sensitive, so "True" and "None" are keywords but "TRUE" lexes as an
// identifier. All boolean spellings share Kind::boolean and all null spellings share Kind::null;
// the token keeps the word as written.
constexpr std::array<KeywordEntry, 30> keywordList = {{
    {"if", Kind::if_}, {"else", Kind::else_}, {"elif", Kind::elif}, {"endif", Kind::endif},
    {"for", Kind::for_}, {"endfor", Kind::endfor}, {"in", Kind::in}, {"not", Kind::not_},
    {"and", Kind::and_}, {"or", Kind::or_}, {"is", Kind::is}, {"set", Kind::set},
    {"endset", Kind::endset}, {"macro", Kind::macro}, {"endmacro", Kind::endmacro},
    {"break", Kind::break_}, {"continue", Kind::continue_}, {"call", Kind::call},
    {"endcall", Kind::endcall}, {"filter", Kind::filter}, {"endfilter", Kind::endfilter},
    {"generation", Kind::generation}, {"endgeneration", Kind::endgeneration},
    {"true", Kind::boolean}, {"false", Kind::boolean}, {"True", Kind::boolean},
    {"False", Kind::boolean}, {"null", Kind::null}, {"none", Kind::null}, {"None", Kind::null},
}};

struct OperatorEntry {
    std::string_view symbol;
    Kind kind;
};

// The scanner tries a two-character span before a single character, so "==" wins over "=", "//"
// over "/" and "**" over "*".
constexpr std::array<OperatorEntry, 16> operatorList = {{
    {"+", Kind::plus}, {"-", Kind::minus}, {"*", Kind::multiply}, {"/", Kind::divide},
    {"//", Kind::floorDivide}, {"**", Kind::power}, {"%", Kind::modulo}, {"~", Kind::concat},
    {"==", Kind::equal}, {"!=", Kind::notEqual}, {"<", Kind::less}, {"<=", Kind::lessEqual},
    {">", Kind::greater}, {">=", Kind::greaterEqual}, {"=", Kind::equals}, {"|", Kind::pipe},
}};

// The keyword and operator tables, indexed by first byte. Built once by the
// first lexer call (a function-local static: safe under concurrent first use)
// and only read afterwards.
struct Tables {
    // Each row lists, in table order, the indices of the entries whose first byte is the row
    // number, padded with -1. A keyword row has 12 slots and an operator row 4, which bounds how
    // many entries may share a first byte.
    std::array<std::array<std::int8_t, 12>, 128> keywordsByFirst{};
    std::array<std::array<std::int8_t, 4>, 128> operatorsByFirst{};

    Tables() {
        // -1 marks a free slot and also ends a search, so each row is filled from the front.
        for (auto& row : keywordsByFirst) row.fill(-1);
        for (auto& row : operatorsByFirst) row.fill(-1);
        for (std::size_t i = 0; i < keywordList.size(); ++i) {
            add(keywordsByFirst[static_cast<unsigned char>(keywordList[i].word[0])], i);
        }
        for (std::size_t i = 0; i < operatorList.size(); ++i) {
            add(operatorsByFirst[static_cast<unsigned char>(operatorList[i].symbol[0])], i);
        }
    }

    template <typename Row>
    static void add(Row& row, std::size_t entry) {
        for (auto& slot : row) {
            if (slot < 0) {
                slot = static_cast<std::int8_t>(entry);
                return;
            }
        }
        // A thirteenth keyword or fifth operator with the same first byte stops the program here,
        // when the tables are first built, rather than being silently dropped.
        VELMORAND_PRECONDITION(false, "lexer table row overflow");
    }

    std::optional<Kind> keyword(std::string_view word) const {
        return find(keywordsByFirst, keywordList, &KeywordEntry::word, word);
    }

    std::optional<Kind> op(std::string_view symbol) const {
        return find(operatorsByFirst, operatorList, &OperatorEntry::symbol, symbol);
    }

    // The kind of the entry whose text equals `text`, searched only among the
    // entries that start with its first byte.
    template <typename ByFirst, typename List, typename Entry>
    static std::optional<Kind> find(const ByFirst& byFirst, const List& list, std::string_view Entry::*member,
                                    std::string_view text) {
        // text must not be empty: callers pass an identifier run of at least one character or a
        // one- or two-byte operator span. A non-ASCII first byte matches no entry.
        const auto first = static_cast<unsigned char>(text[0]);
        if (first >= 128) return std::nullopt;
        for (std::int8_t slot : byFirst[first]) {
            if (slot < 0) break;
            const Entry& entry = list[static_cast<std::size_t>(slot)];
            if (entry.*member == text) return entry.kind;
        }
        return std::nullopt;
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

struct Found {
    Token token;
    std::size_t next;  // the character index just after the token
};

// One scan over the characters (grapheme clusters) of the rewritten text.
// In ASCII text without a CR LF pair (Identity) every byte is one character
// and offsets need no table.
template <bool Identity>
class Scanner {
public:
    // In the general case starts_ holds the byte offset of each character plus one final entry, so
    // count_ is its size minus one. start(count_) is therefore valid, and character(i) and
    // span(from, count_) rely on it.
    explicit Scanner(std::string_view text) : text_(text) {
        if constexpr (!Identity) starts_ = characterStarts(text);
        count_ = Identity ? text.size() : starts_.size() - 1;
    }

    std::vector<Token> run() {
        std::vector<Token> tokens;
        tokens.reserve(count_ / 4);
        std::size_t index = 0;
        bool inTag = false;
        std::int64_t depth = 0;
        // In tag mode, white space between tokens is skipped and never becomes a token; outside
        // tags, white space is part of the text.
        while (index < count_) {
            if (inTag) {
                index = skipWhitespace(index);
                if (index >= count_) break;
            }
            Found found = extractToken(index, inTag, depth);
            const Kind kind = found.token.kind();
            index = found.next;
            // Empty text runs carry nothing and are not emitted.
            if (kind == Kind::text && found.token.value().empty()) continue;
            switch (kind) {
                case Kind::openExpression:
                case Kind::openStatement:
                    // Each tag starts at brace depth zero, so an unbalanced brace in one tag does
                    // not change how the next tag closes.
                    depth = 0;
                    inTag = true;
                    break;
                case Kind::closeExpression:
                case Kind::closeStatement: inTag = false; break;
                // Only brace tokens inside a tag change depth. In {{ {'a': {'b': 1}} }} the inner
                // "}}" comes at depth 2 and lexes as two closing braces, bringing depth back to 0,
                // so the final "}}" closes the expression.
                case Kind::openBrace: ++depth; break;
                case Kind::closeBrace: --depth; break;
                default: break;
            }
            tokens.push_back(std::move(found.token));
        }
        // The loop ends only with index equal to count_, so the eof position is one past the last
        // character.
        tokens.emplace_back(Kind::eof, std::string_view{}, static_cast<std::int64_t>(index));
        return tokens;
    }

private:
    std::string_view character(std::size_t i) const {
        return text_.substr(start(i), start(i + 1) - start(i));
    }
    // Whether character i exists and is exactly the one ASCII character c.
    bool is(std::size_t i, char c) const {
        // A character is a grapheme cluster in the general case, so a "{" followed by a combining
        // mark is one longer character and does not count as "{".
        return i < count_ && start(i + 1) - start(i) == 1 && text_[start(i)] == c;
    }
    std::string_view span(std::size_t from, std::size_t to) const {
        return text_.substr(start(from), start(to) - start(from));
    }
    char32_t codePoint(std::size_t i) const {
        const unsigned char byte = static_cast<unsigned char>(text_[start(i)]);
        // Only the first code point of a cluster is classified, so a letter carrying combining
        // marks counts as alphabetic.
        return byte < 0x80 ? char32_t{byte} : firstCodePoint(character(i));
    }
    // Positions are character indices, not byte offsets, and refer to the text after
    // preprocessing.
    static std::int64_t pos(std::size_t i) { return static_cast<std::int64_t>(i); }

    std::size_t skipWhitespace(std::size_t i) const {
        while (i < count_ && isWhitespace(codePoint(i))) ++i;
        return i;
    }

    // Whether characters i and i + 1 form one of the six delimiter pairs.
    bool pairAt(std::size_t i, char a, char b) const { return is(i, a) && is(i + 1, b); }
    bool delimiterPairAt(std::size_t i) const {
        return pairAt(i, '{', '{') || pairAt(i, '{', '%') || pairAt(i, '{', '#') ||
               pairAt(i, '}', '}') || pairAt(i, '%', '}') || pairAt(i, '#', '}');
    }

    Found extractToken(std::size_t i, bool inTag, std::int64_t depth) {
        // Openers are recognised in both modes, so "{{" inside a tag starts a new tag instead of
        // lexing as two braces.
        if (is(i, '{') && i + 1 < count_) {
            if (is(i + 1, '{')) return {Token(Kind::openExpression, "{{", pos(i)), i + 2};
            if (is(i + 1, '%')) return {Token(Kind::openStatement, "{%", pos(i)), i + 2};
            if (is(i + 1, '#')) return extractComment(i);
        }
        if (depth == 0 && pairAt(i, '}', '}')) {
            return {Token(Kind::closeExpression, "}}", pos(i)), i + 2};
        }
        // "%}" closes a statement at any brace depth and whichever opener began the tag.
        if (pairAt(i, '%', '}')) return {Token(Kind::closeStatement, "%}", pos(i)), i + 2};
        if (!inTag) return extractText(i, depth);

        const std::string_view c = character(i);
        if (c.size() == 1) {
            if (auto kind = singleCharacterKind(c[0])) return {Token(*kind, c, pos(i)), i + 1};
            // start(i + 2) - start(i) == 2 holds only when both characters are single bytes, so an
            // operator is never read across a multi-byte character.
            if (i + 1 < count_ && start(i + 2) - start(i) == 2) {
                if (auto kind = tables_.op(span(i, i + 2))) {
                    return {Token(*kind, span(i, i + 2), pos(i)), i + 2};
                }
            }
            if (auto kind = tables_.op(c)) return {Token(*kind, c, pos(i)), i + 1};
            if (c[0] == '\'' || c[0] == '"') return extractString(i, c[0]);
        }
        const char32_t first = codePoint(i);
        // A number must start with a digit: ".5" lexes as a dot followed by "5", and "-3" as a
        // minus followed by "3".
        if (isNumeric(first)) return extractNumber(i);
        if (isAlphabetic(first) || first == '_') return extractIdentifier(i);
        // The reported position is a character index in the scanned text.
        throw JinjaError::lexer("Unexpected character '" + std::string(c) + "' at position " +
                                std::to_string(i));
    }

    static std::optional<Kind> singleCharacterKind(char c) {
        switch (c) {
            case '(': return Kind::openParen;
            case ')': return Kind::closeParen;
            case '[': return Kind::openBracket;
            case ']': return Kind::closeBracket;
            case '{': return Kind::openBrace;
            case '}': return Kind::closeBrace;
            case ',': return Kind::comma;
            case '.': return Kind::dot;
            case ':': return Kind::colon;
            case '|': return Kind::pipe;
            default: return std::nullopt;
        }
    }

    // Text runs to the next delimiter pair. A "#}", or a "}}" while braces of
    // the last tag are still open, would be taken by no rule at all and stall
    // the scan: such a pair stays in the text.
    Found extractText(std::size_t start, std::int64_t depth) {
        std::size_t i = start;
        while (i < count_) {
            // Only these four characters begin a delimiter pair.
            const char c = text_[this->start(i)];
            // Every other character, multi-byte ones included, is passed over after a single test
            // of its first byte.
            if (c != '{' && c != '}' && c != '%' && c != '#') {
                ++i;
                continue;
            }
            if (delimiterPairAt(i)) {
                // After "{% set x = { %}" depth stays 1 until the next opener, so in following
                // text "a }} b" the "}}" is kept in the run instead of ending it with no rule left
                // to consume it.
                const bool untaken = pairAt(i, '#', '}') || (depth != 0 && pairAt(i, '}', '}'));
                if (!untaken) break;
                i += 2;
                continue;
            }
            ++i;
        }
        return {Token(Kind::text, span(start, i), pos(start)), i};
    }

    Found extractComment(std::size_t start) {
        // The search starts after "{#", so "{#}" is unclosed while "{##}" is an empty comment.
        // Quotes and tags inside a comment are not recognised.
        std::size_t i = start + 2;
        while (i < count_) {
            if (pairAt(i, '#', '}')) {
                // The value excludes both delimiters; the position is that of "{#".
                return {Token(Kind::comment, span(start + 2, i), pos(start)), i + 2};
            }
            ++i;
        }
        throw JinjaError::lexer("Unclosed comment at position " + std::to_string(start));
    }

    Found extractString(std::size_t start, char delimiter) {
        // The token holds the decoded value, not the source span: quotes and escaping backslashes
        // are gone, and delimiters inside the quotes belong to the string, so {{ '%}' }} gives the
        // string %}.
        std::string value;
        std::size_t i = start + 1;
        while (i < count_) {
            // Only the opening quote character ends the string; the other kind of quote is an
            // ordinary character inside it.
            if (is(i, delimiter)) return {Token(Kind::string, value, pos(start)), i + 1};
            if (is(i, '\\')) {
                // A backslash as the last character leaves the string unclosed, so the error below
                // is thrown.
                if (i + 1 >= count_) break;
                const std::string_view next = character(i + 1);
                if (next.size() == 1) {
                    value += escaped(next[0]);
                } else {
                    // A multi-byte character after a backslash is kept unchanged, without the
                    // backslash.
                    value += next;
                }
                i += 2;
                continue;
            }
            value += character(i);
            ++i;
        }
        throw JinjaError::lexer("Unclosed string at position " + std::to_string(start));
    }

    static char escaped(char c) {
        switch (c) {
            case 'n': return '\n';
            case 't': return '\t';
            case 'r': return '\r';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'v': return '\v';
            default: return c;  // a backslash, a quote or any other character stands for itself
        }
    }

    Found extractNumber(std::size_t start) {
        std::size_t i = start;
        // Reads digits with at most one dot: "3.14.5" lexes as "3.14", a dot and "5", and "1."
        // keeps its trailing dot. The token holds the digits as written.
        bool seenDot = false;
        while (i < count_) {
            if (is(i, '.')) {
                if (seenDot) break;
                seenDot = true;
            } else if (!isNumeric(codePoint(i))) {
                break;
            }
            ++i;
        }
        return {Token(Kind::number, span(start, i), pos(start)), i};
    }

    Found extractIdentifier(std::size_t start) {
        std::size_t i = start;
        while (i < count_) {
            const char32_t c = codePoint(i);
            if (!(isAlphabetic(c) || isNumeric(c) || c == '_')) break;
            ++i;
        }
        const std::string_view word = span(start, i);
        // Lookup uses the whole run, so "endfor" is a keyword while "endforx" and "format" stay
        // identifiers.
        const Kind kind = tables_.keyword(word).value_or(Kind::identifier);
        return {Token(kind, word, pos(start)), i};
    }

    std::size_t start(std::size_t i) const {
        if constexpr (Identity) {
            return i;
        } else {
            return starts_[i];
        }
    }

    const Tables& tables_ = tables();
    std::string_view text_;
    // Used only when Identity is false: one 32-bit byte offset per character, plus the end of the
    // text.
    std::vector<std::uint32_t> starts_;
    std::size_t count_ = 0;
};

}  // namespace

std::string Lexer::preprocess(std::string_view source) {
    // The four rewrites in their order, each from one buffer into the other;
    // a marker that does not occur leaves the text as it is.
    std::string text(source);
    // text and scratch swap after each rewrite, so the two buffers alternate and each rewrite
    // writes into the other one's storage.
    std::string scratch;
    auto apply = [&](auto rewrite, std::string_view marker, std::string_view plain) {
        // A rewrite whose marker does not occur is skipped, which avoids a copy.
        if (text.find(marker) == std::string::npos) return;
        rewrite(text, marker, plain, scratch);
        text.swap(scratch);
    };
    // "{%+" only keeps the white space before a tag that block stripping
    // would remove; by now that has happened or not, and it is a plain "{%".
    apply(replaceMarker, "{%+", "{%");
    apply(stripAfter, "-%}", "%}");
    apply(stripBefore, "{%-", "{%");
    apply(stripAfter, "-}}", "}}");
    apply(stripBefore, "{{-", "{{");
    // Each rewrite either replaces a marker with a shorter delimiter or drops white space, so the
    // result is never longer than source, and the size check in tokenize bounds it too.
    return text;
}

namespace {

bool hasWhitespaceMarkers(std::string_view text) {
    // Must list the same five markers that preprocess handles; a marker missing here would reach
    // the scanner unrewritten whenever it is the only one in the source.
    for (std::string_view marker : {"-%}", "{%-", "-}}", "{{-", "{%+"}) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::vector<Token> scan(std::string_view text) {
    // The identity scanner needs exactly one byte per character; a CR LF pair counts as one
    // two-byte character, so it sends the text down the general path.
    if (isAscii(text) && text.find("\r\n") == std::string_view::npos) {
        return Scanner<true>(text).run();
    }
    return Scanner<false>(text).run();
}

}  // namespace

std::vector<Token> Lexer::tokenize(std::string_view source) {
    // The limit applies to the raw source bytes, before anything is copied or rewritten.
    if (source.size() > limits::maxBuiltSize) {
        throw JinjaError::lexer("Template source is larger than " +
                                std::to_string(limits::maxBuiltSize) + " bytes");
    }
    // Without markers the source is scanned in place, so positions index the source itself.
    if (!hasWhitespaceMarkers(source)) return scan(source);
    const std::string text = preprocess(source);
    return scan(text);
}

}  // namespace jinja
