/*
 * Builds the description once, at construction, from the kind's prefix and the message, so what()
 * and description() later only return the stored string.
 */
#include "template/front/JinjaError.h"

namespace jinja {

JinjaError::JinjaError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
    description_.reserve(prefix(kind).size() + message_.size());
    description_.append(prefix(kind));
    description_.append(message_);
}

std::string_view JinjaError::prefix(Kind kind) noexcept {
    switch (kind) {
        case Kind::lexer: return "Lexer error: ";
        case Kind::parser: return "Parser error: ";
        case Kind::runtime: return "Runtime error: ";
        case Kind::syntax: return "Syntax error: ";
    }
    // Reached only for a value outside the four kinds, which then gets no prefix.
    return "";
}

}  // namespace jinja
