#pragma once

// Config: the program's dynamic JSON value.
//
// Every JSON configuration file ("config.json", "tokenizer_config.json",
// "tokenizer.json") becomes one Config tree, and every setting of a
// tokenizer is read out of it by key lookup and the typed readings below.
//
// A Config is immutable. Copies are cheap: arrays and dictionaries are shared
// between copies, never changed after construction.
//
// Reading never fails. A missing key reads as null; a reading of the wrong
// kind is absent (or the caller's default). Keys are BinaryDistinctStrings,
// compared by UTF-16 code units, and a lookup by a camelCase name ("modelType")
// also finds the snake_case key ("model_type").

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Hub/BinaryDistinct.h"
#include "Hub/BinaryDistinctMap.h"
#include "Hub/LargeBlockAllocator.h"

namespace hub {

class Config {
public:
    // The cases in their fixed order; Data's alternatives follow it.
    enum class Kind { string, integer, boolean, floating, dictionary, array, token, null };

    using Dictionary = BinaryDistinctMap<Config>;
    // Large arrays (a tokenizer's merges) live in huge-page-backed blocks.
    using Array = std::vector<Config, LargeBlockAllocator<Config>>;
    struct Token {
        std::uint64_t id = 0;
        BinaryDistinctString text;
    };
    struct Null {};
    using Data = std::variant<BinaryDistinctString, std::int64_t, bool, float,
                              std::shared_ptr<const Dictionary>, std::shared_ptr<const Array>,
                              Token, Null>;

    // --- Construction (none fails) ------------------------------------------

    Config() : value_(Null{}) {}  // null
    Config(BinaryDistinctString text) : value_(std::move(text)) {}      // NOLINT
    Config(std::string_view text) : value_(BinaryDistinctString(text)) {}  // NOLINT
    Config(const std::string& text) : Config(std::string_view(text)) {}   // NOLINT
    Config(const char* text) : Config(std::string_view(text)) {}          // NOLINT
    Config(bool b) : value_(b) {}                                         // NOLINT
    // Any integer type that fits a signed 64-bit integer.
    template <std::integral T>
        requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < 8))
    Config(T n) : value_(static_cast<std::int64_t>(n)) {}  // NOLINT
    Config(float f) : value_(f) {}                          // NOLINT
    // Every fractional number in a Config is a 32-bit float: rounded here.
    Config(double d) : value_(static_cast<float>(d)) {}  // NOLINT
    Config(Array elements);                              // NOLINT
    Config(const std::vector<Config>& elements)          // NOLINT
        : Config(Array(elements.begin(), elements.end())) {}
    Config(Dictionary entries);                          // NOLINT
    // Pairs inserted in order; a later pair with an equal key replaces the
    // earlier value.
    explicit Config(const std::vector<std::pair<BinaryDistinctString, Config>>& pairs);
    // Any map of Configs keyed by text or key strings (std::map,
    // std::unordered_map, ...): each key becomes a key string.
    template <typename Map>
        requires std::same_as<typename Map::mapped_type, Config> &&
                 std::constructible_from<BinaryDistinctString, const typename Map::key_type&> &&
                 (!std::same_as<Map, Dictionary>)
    explicit Config(const Map& entries) : Config(dictionaryFrom(entries)) {}
    explicit Config(Token token) : value_(std::move(token)) {}

    static Config makeArray(std::initializer_list<Config> elements);
    static Config makeDictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> pairs);
    static Config makeToken(std::uint64_t id, BinaryDistinctString text);

    // --- Inspection -----------------------------------------------------------

    const Data& value() const noexcept { return value_; }
    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // --- Typed readings ---------------------------------------------------------

    // The text of a string (as UTF-8); absent for every other case.
    std::optional<std::string> string() const;
    std::string string(std::string fallback) const;
    std::optional<BinaryDistinctString> binaryDistinctString() const;
    BinaryDistinctString binaryDistinctString(BinaryDistinctString fallback) const;
    // An integer only; floats, booleans and strings are not converted.
    std::optional<std::int64_t> integer() const;
    std::int64_t integer(std::int64_t fallback) const;
    // A float, or an integer rounded to the nearest float.
    std::optional<float> floating() const;
    float floating(float fallback) const;
    // A boolean; the integer 1 (true) or any other integer (false); the texts
    // "true"/"t"/"1" and "false"/"f"/"0" in any case. Absent otherwise.
    std::optional<bool> boolean() const;
    bool boolean(bool fallback) const;
    // The payload of a dictionary or array, or nullptr. The pointer lives as
    // long as this Config (or any copy of it).
    const Dictionary* dictionary() const noexcept;
    Dictionary dictionary(Dictionary fallback) const;
    const Array* array() const noexcept;
    Array array(Array fallback) const;
    // A token, or a two-element array [string, integer >= 0] such as a
    // special-token pair. Absent otherwise ([integer, string] included).
    std::optional<std::pair<std::uint64_t, std::string>> token() const;
    std::pair<std::uint64_t, std::string> token(std::pair<std::uint64_t, std::string> fallback) const;

    // One reading chosen by result type: std::string, BinaryDistinctString,
    // bool, std::int64_t, float, Array, Dictionary, std::vector<std::string>
    // and std::vector<BinaryDistinctString> (the string elements of an array,
    // others skipped), BinaryDistinctMap<std::int64_t> (the integer entries
    // of a dictionary), and std::pair<std::uint64_t, std::string> (a token).
    template <typename T>
    std::optional<T> get() const;
    template <typename T>
    T get(T fallback) const {
        std::optional<T> found = get<T>();
        return found ? std::move(*found) : std::move(fallback);
    }

    // --- Lookup -----------------------------------------------------------------

    // The value under `key`, else under its snake_case form, else null. Null
    // also when this is not a dictionary.
    Config operator[](const BinaryDistinctString& key) const;
    Config operator[](std::string_view key) const { return (*this)[BinaryDistinctString(key)]; }
    Config operator[](const std::string& key) const { return (*this)[BinaryDistinctString(key)]; }
    Config operator[](const char* key) const { return (*this)[BinaryDistinctString(key)]; }
    // Element `index` of an array; null when out of range (negative included)
    // or not an array.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Config operator[](T index) const {
        if constexpr (std::is_signed_v<T>) {
            if (index < 0) return Config();
        }
        return element(static_cast<std::uint64_t>(index));
    }
    // Like operator[] with a member name, but absent when this is not a
    // dictionary (a dictionary without the key gives a present null).
    std::optional<Config> optionalMember(std::string_view name) const;

    // "modelType" -> "model_type": an underscore before each run of capitals
    // that follows a non-capital, and every capital lower-cased.
    static BinaryDistinctString uncamelCase(const BinaryDistinctString& key);

    // --- Comparison, hashing, printing ------------------------------------------

    // Same-case values compare payloads. Across cases: integer and float by
    // float value; integer and boolean by the integer's boolean reading;
    // string and boolean by the string's boolean reading; nothing else.
    // Not transitive (2 == false == 3, yet 2 != 3).
    friend bool operator==(const Config& a, const Config& b);
    // Equal values of one case hash alike; dictionaries hash independent of
    // entry order.
    std::size_t hash() const;
    // "text" with quotes, 42, true, 0.5 / 3.0, {[k: v, ...]} ({[:]} when empty),
    // [[a, b]], (7, text), null.
    std::string description() const;

private:
    Config element(std::uint64_t index) const;

    template <typename Map>
    static Dictionary dictionaryFrom(const Map& entries) {
        Dictionary dictionary;
        dictionary.reserve(entries.size());
        for (const auto& [key, value] : entries) {
            dictionary.insert_or_assign(BinaryDistinctString(key), value);
        }
        return dictionary;
    }

    Data value_;
};

// Writes description().
std::ostream& operator<<(std::ostream& out, const Config& config);

template <> std::optional<std::string> Config::get<std::string>() const;
template <> std::optional<BinaryDistinctString> Config::get<BinaryDistinctString>() const;
template <> std::optional<bool> Config::get<bool>() const;
template <> std::optional<std::int64_t> Config::get<std::int64_t>() const;
template <> std::optional<float> Config::get<float>() const;
template <> std::optional<Config::Array> Config::get<Config::Array>() const;
template <> std::optional<Config::Dictionary> Config::get<Config::Dictionary>() const;
template <> std::optional<std::vector<std::string>> Config::get<std::vector<std::string>>() const;
template <>
std::optional<std::vector<BinaryDistinctString>> Config::get<std::vector<BinaryDistinctString>>() const;
template <>
std::optional<BinaryDistinctMap<std::int64_t>> Config::get<BinaryDistinctMap<std::int64_t>>() const;
template <>
std::optional<std::pair<std::uint64_t, std::string>>
Config::get<std::pair<std::uint64_t, std::string>>() const;

}  // namespace hub

template <>
struct std::hash<hub::Config> {
    std::size_t operator()(const hub::Config& c) const { return c.hash(); }
};
