#pragma once

// A literal string or a regular expression with its replacement, shared by
// the Replace decoder and the Replace normalizer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Tokenizers/Regex.h"

namespace hub {
class Config;
}

namespace tokenizers {

// The longest text a stage may put into the text it works on, once per
// match or per section: a Metaspace replacement, a Replace content, a Prepend.
// Real files put in one marker character or a few; the stage multiplies its
// text by the number of places it is put in, so a megabyte here makes every
// space of the input a megabyte.
inline constexpr std::size_t kMaxInsertedText = 64;
// Throws ConfigurationError naming `what` when `text` is longer than kMaxInsertedText bytes.
void checkInsertedText(std::string_view what, std::string_view text);

class StringReplacePattern {
public:
    struct Literal {
        std::string pattern;
        std::string replacement;
    };
    struct Expression {
        std::shared_ptr<const Regex> regexp;
        std::string replacement;  // a template: "$n" is capture group n
    };
    // An expression that only matches runs of one ASCII character ("x+",
    // " {2,}") with a plain replacement: replaced without the expression
    // engine (normalizers run such a rule over every text).
    struct Run {
        char character;
        std::size_t minimum;
        std::string replacement;
    };
    static std::optional<Run> runOf(std::string_view expression, std::string_view replacement);

    explicit StringReplacePattern(Literal literal) : value_(std::move(literal)) {}
    explicit StringReplacePattern(Expression expression)
        : run_(runOf(expression.regexp->pattern(), expression.replacement)), value_(std::move(expression)) {}

    // Reads "content" (the replacement) and "pattern" ({"String": ...} or
    // {"Regex": ...}) of a section. Absent without a string "content" or
    // without either pattern form. Throws ConfigurationError "Cannot build
    // regexp from <expression>" when the expression does not compile.
    static std::optional<StringReplacePattern> from(const hub::Config& config);

    // Every occurrence (every match over the whole text) replaced.
    std::string replace(std::string_view text) const;

private:
    std::optional<Run> run_;
    std::variant<Literal, Expression> value_;
};

}  // namespace tokenizers
