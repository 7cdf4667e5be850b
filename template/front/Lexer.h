#pragma once

// Turns template source text into tokens: first the whitespace-control
// markers ("{{-", "-}}", "{%-", "-%}") are applied by rewriting the text, then
// the rewritten text is scanned once, in text mode outside tags and in tag mode
// inside "{{ }}" and "{% %}". The lexer knows nothing of the grammar.
// Its functions keep no state between calls and may run on any thread at once.

#include <string>
#include <string_view>
#include <vector>

#include "template/front/Token.h"

namespace jinja {

class Lexer {
public:
    Lexer() = delete;

    // The tokens of the source in order, always ending with one eof token.
    // Throws JinjaError (lexer) for an unclosed comment or string and for a
    // character that no rule takes inside a tag.
    static std::vector<Token> tokenize(std::string_view source);

    // The whitespace-control rewrite alone, in one linear pass per marker:
    // "-%}" and the white space after it become "%}", white space followed by
    // "{%-" becomes "{%", and likewise for "-}}" and "{{-".
    static std::string preprocess(std::string_view source);
};

}  // namespace jinja
