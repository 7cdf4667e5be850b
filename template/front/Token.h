#pragma once

// The unit the lexer hands to the parser: a kind, the token's characters and
// the position of its first character (counted in characters, that is
// extended grapheme clusters, of the text the lexer scanned).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jinja {

class Token {
public:
    // In declaration order; names that are C++ keywords carry a trailing "_",
    // and name() gives the written case name.
    enum class Kind : std::uint8_t {
        text, openExpression, closeExpression, openStatement, closeStatement,
        string, number, boolean, null, identifier,
        openParen, closeParen, openBracket, closeBracket, openBrace, closeBrace,
        comma, dot, colon, pipe, equals,
        plus, minus, multiply, divide, floorDivide, power, modulo, concat,
        equal, notEqual, less, lessEqual, greater, greaterEqual,
        and_, or_, not_, in, notIn, is,
        if_, else_, elif, endif, for_, endfor, set, endset, macro, endmacro,
        break_, continue_, call, endcall, filter, endfilter, generation, endgeneration,
        comment, eof,
    };
    static constexpr std::size_t kindCount = 61;

    Token(Kind kind, std::string_view value, std::int64_t position)
        : kind_(kind), value_(value), position_(position) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& value() const noexcept { return value_; }
    std::int64_t position() const noexcept { return position_; }

    // Kinds equal, values canonically equivalent, positions equal.
    friend bool operator==(const Token& a, const Token& b);
    std::size_t hash() const;

    // The case name of a kind as written ("closeBrace", "and", "eof" ...).
    static std::string_view name(Kind kind) noexcept;
    static std::optional<Kind> kindNamed(std::string_view name) noexcept;
    static const std::array<Kind, kindCount>& allKinds() noexcept;

private:
    Kind kind_;
    std::string value_;
    std::int64_t position_;
};

// JSON: a kind is {"<case name>": {}}; a token is {"kind", "value", "position"}.
// Reading throws CodingError.
void to_json(nlohmann::json& json, Token::Kind kind);
void from_json(const nlohmann::json& json, Token::Kind& kind);
void to_json(nlohmann::json& json, const Token& token);
Token tokenFromJson(const nlohmann::json& json);

}  // namespace jinja
