/*
 * Gives Token its equality, hash, kind-name lookup and JSON coding. The kindNames table is indexed
 * by each Kind's underlying value, so name() reads it by index and kindNamed() searches it. The
 * JSON reader for a kind uses kindNamed to find the single member naming a case. The token reader
 * checks that all three keys are present, decodes the kind, and then checks the types of value and
 * position before building the Token.
 */
#include "template/front/Token.h"

#include <nlohmann/json.hpp>

#include "template/front/CanonicalText.h"
#include "template/front/CodingError.h"
#include "OrderedCollections/Hasher.h"

namespace jinja {
namespace {

// Entries must follow the order of Token::Kind's enumerators, because name() indexes by the enum's
// value. A kind added in only one of the two lists shifts every later name. More initialisers than
// kindCount fail to compile; fewer leave empty names at the end.
constexpr std::array<std::string_view, Token::kindCount> kindNames = {
    "text", "openExpression", "closeExpression", "openStatement", "closeStatement",
    "string", "number", "boolean", "null", "identifier",
    "openParen", "closeParen", "openBracket", "closeBracket", "openBrace", "closeBrace",
    "comma", "dot", "colon", "pipe", "equals",
    "plus", "minus", "multiply", "divide", "floorDivide", "power", "modulo", "concat",
    "equal", "notEqual", "less", "lessEqual", "greater", "greaterEqual",
    "and", "or", "not", "in", "notIn", "is",
    "if", "else", "elif", "endif", "for", "endfor", "set", "endset", "macro", "endmacro",
    "break", "continue", "call", "endcall", "filter", "endfilter", "generation", "endgeneration",
    "comment", "eof",
};

CodingError typeMismatch(const std::string& what) {
    return CodingError(CodingError::Kind::typeMismatch, what);
}

}  // namespace

// Values are compared with canonicallyEquivalent rather than byte for byte. hash() uses
// hashCanonically for the same reason, so tokens that compare equal also hash alike.
bool operator==(const Token& a, const Token& b) {
    return a.kind_ == b.kind_ && a.position_ == b.position_ &&
           canonicallyEquivalent(a.value_, b.value_);
}

// Fields are fed in the order kind, value, position; reordering them changes every hash.
std::size_t Token::hash() const {
    ordered::Hasher hasher;
    hasher.combine(static_cast<std::uint64_t>(kind_));
    hashCanonically(hasher, value_);
    hasher.combine(static_cast<std::uint64_t>(position_));
    return static_cast<std::size_t>(hasher.finalize());
}

std::string_view Token::name(Kind kind) noexcept {
    return kindNames[static_cast<std::size_t>(kind)];
}

// A linear scan of the table. A name spelled like the enumerator, such as "and_", finds nothing
// and gives nullopt, because the table holds "and".
std::optional<Token::Kind> Token::kindNamed(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kindCount; ++i) {
        if (kindNames[i] == name) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

const std::array<Token::Kind, Token::kindCount>& Token::allKinds() noexcept {
    static const std::array<Kind, kindCount> kinds = [] {
        std::array<Kind, kindCount> all{};
        for (std::size_t i = 0; i < kindCount; ++i) all[i] = static_cast<Kind>(i);
        return all;
    }();
    return kinds;
}

// Kind::closeBrace, for example, is written as {"closeBrace": {}}.
void to_json(nlohmann::json& json, Token::Kind kind) {
    json = nlohmann::json::object();
    json[std::string(Token::name(kind))] = nlohmann::json::object();
}

// Keys that name no kind are ignored, so {"eof": {}, "extra": 1} decodes to eof, while {} and
// {"eof": {}, "text": {}} throw. The value of the one recognised key must itself be an object.
void from_json(const nlohmann::json& json, Token::Kind& kind) {
    if (!json.is_object()) throw typeMismatch("Expected to decode a keyed container.");
    std::optional<Token::Kind> found;
    int count = 0;
    for (const auto& [key, value] : json.items()) {
        if (auto k = Token::kindNamed(key)) {
            found = k;
            ++count;
        }
    }
    if (count != 1) throw typeMismatch("Invalid number of keys found, expected one.");
    if (!json.at(std::string(Token::name(*found))).is_object()) {
        throw typeMismatch("Expected to decode a keyed container.");
    }
    kind = *found;
}

void to_json(nlohmann::json& json, const Token& token) {
    json = nlohmann::json::object();
    json["kind"] = token.kind();
    json["value"] = token.value();
    json["position"] = token.position();
}

// All three keys are checked before any is decoded, so a missing key is reported as keyNotFound
// even when another member has the wrong type.
Token tokenFromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw typeMismatch("Expected to decode a keyed container.");
    for (const char* key : {"kind", "value", "position"}) {
        if (!json.contains(key)) {
            throw CodingError(CodingError::Kind::keyNotFound,
                              std::string("No value associated with key \"") + key + "\".");
        }
    }
    Token::Kind kind;
    from_json(json.at("kind"), kind);
    const auto& value = json.at("value");
    const auto& position = json.at("position");
    if (!value.is_string()) throw typeMismatch("Expected a string for \"value\".");
    // Only a JSON integer is accepted, so a position written as 3.0 is rejected.
    if (!position.is_number_integer()) throw typeMismatch("Expected an integer for \"position\".");
    return Token(kind, value.get_ref<const std::string&>(), position.get<std::int64_t>());
}

}  // namespace jinja
