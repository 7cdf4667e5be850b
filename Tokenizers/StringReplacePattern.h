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

    explicit StringReplacePattern(Literal literal) : value_(std::move(literal)) {}
    explicit StringReplacePattern(Expression expression) : value_(std::move(expression)) {}

    // Reads "content" (the replacement) and "pattern" ({"String": ...} or
    // {"Regex": ...}) of a section. Absent without a string "content" or
    // without either pattern form. Throws ConfigurationError "Cannot build
    // regexp from <expression>" when the expression does not compile.
    static std::optional<StringReplacePattern> from(const hub::Config& config);

    // Every occurrence (every match over the whole text) replaced.
    std::string replace(std::string_view text) const;

private:
    std::variant<Literal, Expression> value_;
};

}  // namespace tokenizers
