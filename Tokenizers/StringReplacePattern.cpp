/*
 * Builds replace rules from a configuration section and applies them to text. from() reads the
 * content and the pattern and makes either a literal rule or an expression rule. Making an
 * expression rule also runs runOf(), which recognises expressions that match only runs of one
 * ASCII character and stores them as a Run. replace() uses that Run for valid UTF-8 text;
 * otherwise it uses the compiled expression's replaceAll or a plain literal substitution.
 */
#include "Tokenizers/StringReplacePattern.h"

#include <cctype>

#include "Hub/Config.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

void checkInsertedText(std::string_view what, std::string_view text) {
    // The limit counts bytes, not characters, so fewer multi-byte characters fit in it.
    if (text.size() <= kMaxInsertedText) return;
    throw ConfigurationError("The " + std::string(what) + " is " + std::to_string(text.size()) +
                             " bytes long; at most " + std::to_string(kMaxInsertedText) + " are accepted");
}

std::optional<StringReplacePattern> StringReplacePattern::from(const hub::Config& config) {
    const std::optional<std::string> content = config["content"].string();
    if (!content) return std::nullopt;
    // The content is checked before the pattern is read, so an overlong content fails even when
    // the section has no usable pattern.
    checkInsertedText("Replace content", *content);
    const hub::Config pattern = config["pattern"];
    // When a section has both forms, "String" wins.
    if (const std::optional<std::string> literal = pattern["String"].string()) {
        return StringReplacePattern(Literal{*literal, *content});
    }
    if (const std::optional<std::string> expression = pattern["Regex"].string()) {
        try {
            // The compiled expression is held through a shared_ptr to const, so copies of this
            // rule share one compiled engine.
            return StringReplacePattern(Expression{std::make_shared<const Regex>(*expression), *content});
        } catch (const RegexSyntaxError&) {
            throw ConfigurationError("Cannot build regexp from " + *expression);
        }
    }
    return std::nullopt;
}

std::optional<StringReplacePattern::Run> StringReplacePattern::runOf(std::string_view expression,
                                                                   std::string_view replacement) {
    // A "$" or backslash in the replacement may be a group reference or an escape in the template,
    // so such replacements stay with the engine.
    if (replacement.find_first_of("$\\") != std::string_view::npos) return std::nullopt;
    std::size_t at = 0;
    char character = 0;
    if (expression.size() >= 2 && expression[0] == '\\') {
        // An escaped punctuation character stands for itself.
        const auto c = static_cast<unsigned char>(expression[1]);
        // An escaped letter or digit may have a special meaning, so only escaped ASCII punctuation
        // is taken as itself; for example, "\." gives '.'.
        if (c >= 0x80 || std::isalnum(c) != 0) return std::nullopt;
        character = expression[1];
        at = 2;
    } else if (!expression.empty()) {
        const auto c = static_cast<unsigned char>(expression[0]);
        // Only characters with no special meaning when unescaped are accepted bare, since "." or
        // "*" would not match themselves.
        const bool plain = c == ' ' || std::isalnum(c) != 0 || c == '_' || c == '-' || c == ',' || c == ':';
        if (c >= 0x80 || !plain) return std::nullopt;
        character = expression[0];
        at = 1;
    } else {
        return std::nullopt;
    }
    const std::string_view rest = expression.substr(at);
    // "x+" means runs of at least one character.
    if (rest == "+") return Run{character, 1, std::string(replacement)};
    // Only the open-ended form "{n,}" is accepted: " {2,}" leaves rest "{2,}", digits "2" and
    // minimum 2. An upper bound such as "{2,5}" would change how a long run is matched.
    if (rest.size() < 4 || rest.front() != '{' || !rest.ends_with(",}")) return std::nullopt;
    const std::string_view digits = rest.substr(1, rest.size() - 3);
    // At most six digits keeps stoul well inside the range of its result.
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t minimum = static_cast<std::size_t>(std::stoul(std::string(digits)));
    if (minimum == 0) return std::nullopt;  // empty matches: leave them to the engine
    return Run{character, minimum, std::string(replacement)};
}

std::string StringReplacePattern::replace(std::string_view text) const {
    // Ill-formed text goes to the engine, which reads it with replacements.
    if (run_ && unicode::isValidUtf8(text)) {
        // When the character never occurs, the text is returned without running the loop.
        if (text.find(run_->character) == std::string_view::npos) return std::string(text);
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t at = text.find(run_->character, i);
            if (at == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            out.append(text.substr(i, at - i));
            std::size_t end = at;
            while (end < text.size() && text[end] == run_->character) ++end;
            // Each maximal run is taken whole, as the greedy expression would take it. With
            // minimum 2, "a   b" has its three spaces replaced once, while a single space is kept.
            if (end - at >= run_->minimum) {
                out += run_->replacement;
            } else {
                out.append(text.substr(at, end - at));
            }
            i = end;
        }
        return out;
    }
    // Without a Run, or for text that is not valid UTF-8, the expression engine does the
    // replacing.
    if (const auto* expression = std::get_if<Expression>(&value_)) {
        return expression->regexp->replaceAll(text, expression->replacement);
    }
    const auto& literal = std::get<Literal>(value_);
    // A literal rule substitutes exact bytes, left to right, without overlaps.
    return replacingOccurrences(text, literal.pattern, literal.replacement);
}

}  // namespace tokenizers
