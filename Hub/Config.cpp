/*
 * Implements a configuration value that is one of eight kinds: null, string, integer, boolean,
 * float, dictionary, array or token. Dictionaries and arrays sit behind shared pointers to const
 * data, so copies of a `Config` share them. Readers such as `string()`, `integer()` and
 * `boolean()` give a value only for matching kinds, with a few conversions, and the fallback
 * overloads wrap them. Member lookup tries the exact key and then its snake_case form. Equality,
 * hashing and printing each walk the value recursively, through `sameCaseEqual`, `feed` and
 * `describe` respectively.
 */
#include "Hub/Config.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <ostream>

#include "Hub/Utf16.h"

namespace hub {

namespace {

using Kind = Config::Kind;

// The boolean reading of a text: "true", "t", "1" / "false", "f", "0" after
// full lower-casing; absent for anything else.
std::optional<bool> booleanOfText(const BinaryDistinctString& text) {
    // Lower-casing never shortens a text below its scalar count, so longer
    // texts cannot be one of the words.
    const std::u16string& units = text.value();
    if (units.empty() || units.size() > 16) return std::nullopt;
    // Full lower-casing lets "TRUE", "True" and "T" all read as true; "yes" and "on" stay absent.
    const std::u16string lower = text.lowercased().value();
    if (lower == u"true" || lower == u"t" || lower == u"1") return true;
    if (lower == u"false" || lower == u"f" || lower == u"0") return false;
    return std::nullopt;
}

// Feeds words into a 64-bit state; finish() mixes it into the final hash.
class Hasher {
public:
    // Rotating and multiplying after each word makes the state depend on word order, so the same
    // words fed in another order give another state.
    void combine(std::uint64_t word) noexcept {
        state_ = std::rotl(state_ ^ word, 29) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    }
    // Mixes a copy of the state and leaves the hasher unchanged, so a copy can be finished
    // separately, as dictionary hashing does.
    std::uint64_t finish() const noexcept {
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 33;
        return h;
    }

private:
    std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

// Declared ahead because the text and `Config` overloads of `feed` call each other through tokens
// and containers.
void feed(Hasher& hasher, const Config& config);

// A text contributes its unit count and then its code-unit hash.
void feed(Hasher& hasher, const BinaryDistinctString& text) {
    hasher.combine(text.value().size());
    hasher.combine(text.hash());
}

void feed(Hasher& hasher, const Config& config) {
    // Every kind first feeds its own tag, 0 to 7, so a null and an integer 0 feed different words.
    switch (config.kind()) {
        case Kind::null:
            hasher.combine(0);
            break;
        case Kind::string:
            hasher.combine(1);
            feed(hasher, std::get<BinaryDistinctString>(config.value()));
            break;
        case Kind::integer:
            hasher.combine(2);
            // A negative integer is fed as its two's-complement bit pattern.
            hasher.combine(static_cast<std::uint64_t>(std::get<std::int64_t>(config.value())));
            break;
        case Kind::boolean:
            hasher.combine(3);
            hasher.combine(std::get<bool>(config.value()) ? 1 : 0);
            break;
        case Kind::floating: {
            hasher.combine(4);
            float f = std::get<float>(config.value());
            if (f == 0.0f) f = 0.0f;  // -0 hashes as +0, as they compare equal
            hasher.combine(std::bit_cast<std::uint32_t>(f));
            break;
        }
        case Kind::dictionary: {
            hasher.combine(5);
            std::uint64_t combined = 0;
            for (const auto& [key, value] : *config.dictionary()) {
                // Each entry is hashed from a copy of the state after tag 5 and then finished.
                // XOR-ing the results ignores order, so {a: 1, b: 2} and {b: 2, a: 1} hash alike,
                // matching dictionary equality.
                Hasher entry = hasher;
                feed(entry, key);
                feed(entry, value);
                combined ^= entry.finish();
            }
            hasher.combine(combined);
            break;
        }
        case Kind::array:
            hasher.combine(6);
            // Elements are fed in order, so [1, 2] and [2, 1] hash differently.
            for (const Config& element : *config.array()) feed(hasher, element);
            break;
        case Kind::token: {
            hasher.combine(7);
            const auto& token = std::get<Config::Token>(config.value());
            hasher.combine(token.id);
            feed(hasher, token.text);
            break;
        }
    }
}

// Requires both values to have the same kind, which `operator==` checks first; otherwise
// `std::get` throws `std::bad_variant_access`.
bool sameCaseEqual(const Config& a, const Config& b) {
    switch (a.kind()) {
        case Kind::string:
            return std::get<BinaryDistinctString>(a.value()) ==
                   std::get<BinaryDistinctString>(b.value());
        case Kind::integer:
            return std::get<std::int64_t>(a.value()) == std::get<std::int64_t>(b.value());
        case Kind::boolean:
            return std::get<bool>(a.value()) == std::get<bool>(b.value());
        case Kind::floating:
            return std::get<float>(a.value()) == std::get<float>(b.value());
        case Kind::token: {
            const auto& x = std::get<Config::Token>(a.value());
            const auto& y = std::get<Config::Token>(b.value());
            return x.id == y.id && x.text == y.text;
        }
        case Kind::null:
            return true;
        case Kind::array: {
            const Config::Array& x = *a.array();
            const Config::Array& y = *b.array();
            // Copies of one `Config` share the same array, so identity settles equality without
            // walking it.
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                // Elements are compared with `Config`'s own `==`, so the cross-kind rules apply
                // inside: [1] equals [true].
                if (!(x[i] == y[i])) return false;
            }
            return true;
        }
        case Kind::dictionary: {
            const Config::Dictionary& x = *a.dictionary();
            const Config::Dictionary& y = *b.dictionary();
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            for (const auto& [key, value] : x) {
                auto other = y.find(key);
                // Each key is looked up in the other dictionary, so entry order does not matter.
                if (other == y.end() || !(value == other->second)) return false;
            }
            return true;
        }
    }
    // Reached only if `kind()` yields a value none of the cases handles.
    return false;
}

// Equality of an integer, string or float with a boolean, by the first
// value's boolean reading; floats never equal booleans.
bool equalsBoolean(const Config& a, bool b) {
    // An integer reads as true only when it is 1, so 2 equals false. A string uses
    // `booleanOfText`, so "yes" equals neither true nor false.
    switch (a.kind()) {
        case Kind::integer:
        case Kind::string: {
            std::optional<bool> reading = a.boolean();
            return reading && *reading == b;
        }
        default:
            return false;
    }
}

void appendFloat(std::string& out, float f) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, f);
    // `std::to_chars` gives the shortest text that reads back as the same float. The letter 'n'
    // also catches "inf" and "nan": 3.0f prints "3" and becomes "3.0", while 1e20f prints "1e+20"
    // and is left alone.
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    // Whole numbers print with a fraction (3.0), as floats conventionally do.
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Writes strings quoted but unescaped, keys unquoted, dictionaries as {[k: v]}, arrays as [[a, b]]
// and tokens as (id, text). An empty dictionary is {[:]} and an empty array is [[]].
void describe(std::string& out, const Config& config) {
    switch (config.kind()) {
        case Kind::string:
            out += '"';
            out += std::get<BinaryDistinctString>(config.value()).string();
            out += '"';
            break;
        case Kind::integer:
            out += std::to_string(std::get<std::int64_t>(config.value()));
            break;
        case Kind::boolean:
            out += std::get<bool>(config.value()) ? "true" : "false";
            break;
        case Kind::floating:
            appendFloat(out, std::get<float>(config.value()));
            break;
        case Kind::dictionary: {
            const Config::Dictionary& entries = *config.dictionary();
            if (entries.empty()) {
                out += "{[:]}";
                break;
            }
            out += "{[";
            bool first = true;
            for (const auto& [key, value] : entries) {
                if (!first) out += ", ";
                first = false;
                out += key.string();
                out += ": ";
                describe(out, value);
            }
            out += "]}";
            break;
        }
        case Kind::array: {
            out += "[[";
            bool first = true;
            for (const Config& element : *config.array()) {
                if (!first) out += ", ";
                first = false;
                describe(out, element);
            }
            out += "]]";
            break;
        }
        case Kind::token: {
            const auto& token = std::get<Config::Token>(config.value());
            out += '(';
            out += std::to_string(token.id);
            out += ", ";
            out += token.text.string();
            out += ')';
            break;
        }
        case Kind::null:
            out += "null";
            break;
    }
}

bool isUppercaseLetter(UChar32 scalar) {
    // ASCII is tested directly; other scalars count when their general category is uppercase or
    // titlecase letter, such as U+01C5.
    if (scalar < 0x80) return scalar >= 'A' && scalar <= 'Z';
    const int8_t category = u_charType(scalar);
    return category == U_UPPERCASE_LETTER || category == U_TITLECASE_LETTER;
}

void appendLowercase(std::u16string& out, UChar32 scalar) {
    if (scalar < 0x80) {
        // The fixed offset is right only because callers pass ASCII scalars here after
        // `isUppercaseLetter` accepted them, that is, 'A' to 'Z'.
        out.push_back(static_cast<char16_t>(scalar + ('a' - 'A')));
        return;
    }
    // Full mapping: one scalar may lower-case to several (İ -> i + U+0307).
    std::u16string single;
    appendCodePoint(single, static_cast<char32_t>(scalar));
    // Wraps the single scalar in a string to reuse the full lower-case mapping.
    out += BinaryDistinctString(std::move(single)).lowercased().value();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Config::Config(Array elements)
    : value_(std::make_shared<const Array>(std::move(elements))) {}

Config::Config(Dictionary entries)
    : value_(std::make_shared<const Dictionary>(std::move(entries))) {}

// A later pair with a duplicate key replaces the value, and the entry keeps the first pair's
// position.
Config::Config(const std::vector<std::pair<BinaryDistinctString, Config>>& pairs) {
    Dictionary entries;
    entries.reserve(pairs.size());
    for (const auto& [key, value] : pairs) entries.insert_or_assign(key, value);
    value_ = std::make_shared<const Dictionary>(std::move(entries));
}

Config Config::makeArray(std::initializer_list<Config> elements) {
    return Config(Array(elements));
}

Config Config::makeDictionary(
    std::initializer_list<std::pair<BinaryDistinctString, Config>> pairs) {
    return Config(std::vector<std::pair<BinaryDistinctString, Config>>(pairs));
}

Config Config::makeToken(std::uint64_t id, BinaryDistinctString text) {
    return Config(Token{id, std::move(text)});
}

// ---------------------------------------------------------------------------
// Readings

std::optional<std::string> Config::string() const {
    // Only the string kind answers; a token's text is not returned here.
    if (const auto* text = std::get_if<BinaryDistinctString>(&value_)) return text->string();
    return std::nullopt;
}

std::string Config::string(std::string fallback) const {
    if (const auto* text = std::get_if<BinaryDistinctString>(&value_)) return text->string();
    return fallback;
}

std::optional<BinaryDistinctString> Config::binaryDistinctString() const {
    if (const auto* text = std::get_if<BinaryDistinctString>(&value_)) return *text;
    return std::nullopt;
}

BinaryDistinctString Config::binaryDistinctString(BinaryDistinctString fallback) const {
    if (const auto* text = std::get_if<BinaryDistinctString>(&value_)) return *text;
    return fallback;
}

std::optional<std::int64_t> Config::integer() const {
    if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n;
    return std::nullopt;
}

std::int64_t Config::integer(std::int64_t fallback) const { return integer().value_or(fallback); }

std::optional<float> Config::floating() const {
    if (const auto* f = std::get_if<float>(&value_)) return *f;
    // Integers are converted to float, which may round: 16777217 reads as 16777216.0.
    if (const auto* n = std::get_if<std::int64_t>(&value_)) return static_cast<float>(*n);
    return std::nullopt;
}

float Config::floating(float fallback) const { return floating().value_or(fallback); }

std::optional<bool> Config::boolean() const {
    switch (kind()) {
        case Kind::boolean:
            return std::get<bool>(value_);
        case Kind::integer:
            // Integer 1 reads as true, and every other integer reads as false rather than absent;
            // floats, null and containers give nothing.
            return std::get<std::int64_t>(value_) == 1;
        case Kind::string:
            return booleanOfText(std::get<BinaryDistinctString>(value_));
        default:
            return std::nullopt;
    }
}

bool Config::boolean(bool fallback) const { return boolean().value_or(fallback); }

const Config::Dictionary* Config::dictionary() const noexcept {
    // The pointer refers to data owned through `value_` and its shared copies, so it stays valid
    // while any `Config` holding it lives.
    if (const auto* entries = std::get_if<std::shared_ptr<const Dictionary>>(&value_)) {
        return entries->get();
    }
    return nullptr;
}

Config::Dictionary Config::dictionary(Dictionary fallback) const {
    if (const Dictionary* entries = dictionary()) return *entries;
    return fallback;
}

const Config::Array* Config::array() const noexcept {
    if (const auto* elements = std::get_if<std::shared_ptr<const Array>>(&value_)) {
        return elements->get();
    }
    return nullptr;
}

Config::Array Config::array(Array fallback) const {
    if (const Array* elements = array()) return *elements;
    return fallback;
}

std::optional<std::pair<std::uint64_t, std::string>> Config::token() const {
    if (const auto* token = std::get_if<Token>(&value_)) {
        return std::pair{token->id, token->text.string()};
    }
    // Also accepts the array form [text, id], e.g. ["hello", 5] gives (5, "hello"); a negative id
    // or any other shape gives nothing.
    if (const Array* elements = array(); elements && elements->size() == 2) {
        const auto* text = std::get_if<BinaryDistinctString>(&(*elements)[0].value_);
        const auto* id = std::get_if<std::int64_t>(&(*elements)[1].value_);
        if (text && id && *id >= 0) return std::pair{static_cast<std::uint64_t>(*id), text->string()};
    }
    return std::nullopt;
}

std::pair<std::uint64_t, std::string> Config::token(
    std::pair<std::uint64_t, std::string> fallback) const {
    auto found = token();
    return found ? std::move(*found) : std::move(fallback);
}

template <>
std::optional<std::string> Config::get<std::string>() const {
    return string();
}
template <>
std::optional<BinaryDistinctString> Config::get<BinaryDistinctString>() const {
    return binaryDistinctString();
}
template <>
std::optional<bool> Config::get<bool>() const {
    return boolean();
}
template <>
std::optional<std::int64_t> Config::get<std::int64_t>() const {
    return integer();
}
template <>
std::optional<float> Config::get<float>() const {
    return floating();
}
template <>
std::optional<Config::Array> Config::get<Config::Array>() const {
    if (const Array* elements = array()) return *elements;
    return std::nullopt;
}
template <>
std::optional<Config::Dictionary> Config::get<Config::Dictionary>() const {
    if (const Dictionary* entries = dictionary()) return *entries;
    return std::nullopt;
}
template <>
std::optional<std::vector<BinaryDistinctString>> Config::get<std::vector<BinaryDistinctString>>()
    const {
    // Non-string elements are skipped silently, so ["a", 1, "b"] yields two texts.
    const Array* elements = array();
    if (!elements) return std::nullopt;
    std::vector<BinaryDistinctString> texts;
    texts.reserve(elements->size());
    for (const Config& element : *elements) {
        if (const auto* text = std::get_if<BinaryDistinctString>(&element.value_)) {
            texts.push_back(*text);
        }
    }
    return texts;
}
template <>
std::optional<std::vector<std::string>> Config::get<std::vector<std::string>>() const {
    const Array* elements = array();
    if (!elements) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(elements->size());
    for (const Config& element : *elements) {
        if (const auto* text = std::get_if<BinaryDistinctString>(&element.value_)) {
            texts.push_back(text->string());
        }
    }
    return texts;
}
template <>
std::optional<BinaryDistinctMap<std::int64_t>> Config::get<BinaryDistinctMap<std::int64_t>>()
    const {
    // Keeps only entries whose value is an integer; floats, strings and other kinds are dropped
    // without notice.
    const Dictionary* entries = dictionary();
    if (!entries) return std::nullopt;
    BinaryDistinctMap<std::int64_t> integers;
    integers.reserve(entries->size());
    for (const auto& [key, value] : *entries) {
        if (const auto* n = std::get_if<std::int64_t>(&value.value_)) integers.emplace(key, *n);
    }
    return integers;
}
template <>
std::optional<std::pair<std::uint64_t, std::string>>
Config::get<std::pair<std::uint64_t, std::string>>() const {
    return token();
}

// ---------------------------------------------------------------------------
// Lookup

Config Config::operator[](const BinaryDistinctString& key) const {
    // A non-dictionary or a missing key gives a null `Config`. The exact key wins over its
    // snake_case form, so "vocabSize" finds "vocab_size" only when no "vocabSize" entry exists.
    const Dictionary* entries = dictionary();
    if (!entries) return Config();
    if (auto found = entries->find(key); found != entries->end()) return found->second;
    if (auto found = entries->find(uncamelCase(key)); found != entries->end()) {
        return found->second;
    }
    return Config();
}

std::optional<Config> Config::optionalMember(std::string_view name) const {
    // Absent only when this value is not a dictionary; a missing member still comes back as a null
    // `Config` inside the optional.
    if (!dictionary()) return std::nullopt;
    return (*this)[BinaryDistinctString(name)];
}

Config Config::element(std::uint64_t index) const {
    const Array* elements = array();
    // An index at or beyond the size gives a null `Config`.
    if (!elements || index >= elements->size()) return Config();
    return (*elements)[index];
}

BinaryDistinctString Config::uncamelCase(const BinaryDistinctString& key) {
    const std::u16string& units = key.value();
    std::u16string out;
    out.reserve(units.size() + 4);
    bool previousWasNotUppercase = false;
    std::size_t i = 0;
    while (i < units.size()) {
        UChar32 scalar;
        // `U16_NEXT` reads a whole scalar, joining a surrogate pair, and advances i past it.
        U16_NEXT(units.data(), i, units.size(), scalar);
        if (isUppercaseLetter(scalar)) {
            // An underscore goes in only where an uppercase letter follows a non-uppercase scalar,
            // so runs of capitals stay together: "modelType2Id" becomes "model_type2_id", and
            // "HTTPServer" becomes "httpserver".
            if (previousWasNotUppercase) out.push_back(u'_');
            appendLowercase(out, scalar);
            previousWasNotUppercase = false;
        } else {
            appendCodePoint(out, static_cast<char32_t>(scalar));
            previousWasNotUppercase = true;
        }
    }
    return BinaryDistinctString(std::move(out));
}

// ---------------------------------------------------------------------------
// Comparison, hashing, printing

bool operator==(const Config& a, const Config& b) {
    const Kind x = a.kind();
    const Kind y = b.kind();
    if (x == y) return sameCaseEqual(a, b);
    // A boolean against another kind uses that value's boolean reading, so true equals 1 and "T".
    if (x == Kind::boolean) return equalsBoolean(b, std::get<bool>(a.value()));
    if (y == Kind::boolean) return equalsBoolean(a, std::get<bool>(b.value()));
    // The integer is converted to float before comparing, so 16777217 equals 16777216.0.
    if (x == Kind::integer && y == Kind::floating) {
        return static_cast<float>(std::get<std::int64_t>(a.value())) == std::get<float>(b.value());
    }
    if (x == Kind::floating && y == Kind::integer) {
        return static_cast<float>(std::get<std::int64_t>(b.value())) == std::get<float>(a.value());
    }
    // Any other pair of different kinds is unequal, e.g. the string "1" and the integer 1.
    return false;
}

std::size_t Config::hash() const {
    Hasher hasher;
    feed(hasher, *this);
    // The 64-bit result is narrowed to `size_t`, which keeps only its low bits where `size_t` is
    // 32 bits.
    return static_cast<std::size_t>(hasher.finish());
}

std::string Config::description() const {
    std::string out;
    describe(out, *this);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Config& config) {
    return out << config.description();
}

}  // namespace hub
