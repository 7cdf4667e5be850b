#include "Tokenizers/StringReplacePattern.h"

#include "Hub/Config.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

std::optional<StringReplacePattern> StringReplacePattern::from(const hub::Config& config) {
    const std::optional<std::string> content = config["content"].string();
    if (!content) return std::nullopt;
    const hub::Config pattern = config["pattern"];
    if (const std::optional<std::string> literal = pattern["String"].string()) {
        return StringReplacePattern(Literal{*literal, *content});
    }
    if (const std::optional<std::string> expression = pattern["Regex"].string()) {
        try {
            return StringReplacePattern(Expression{std::make_shared<const Regex>(*expression), *content});
        } catch (const RegexSyntaxError&) {
            throw ConfigurationError("Cannot build regexp from " + *expression);
        }
    }
    return std::nullopt;
}

std::string StringReplacePattern::replace(std::string_view text) const {
    if (const auto* expression = std::get_if<Expression>(&value_)) {
        return expression->regexp->replaceAll(text, expression->replacement);
    }
    const auto& literal = std::get<Literal>(value_);
    return replacingOccurrences(text, literal.pattern, literal.replacement);
}

}  // namespace tokenizers
