#pragma once

// The engine's JSON reading and writing rules, shared by every value type that
// has a JSON form:
//  - documents keep the field order of the type (nlohmann::ordered_json);
//  - a value that JSON cannot carry (NaN, an infinity) is refused on writing,
//    never turned into null;
//  - reading is strict about types: 2.5 where an integer is due, a number
//    outside the target's range or a string where a number is due is a type
//    mismatch, never a truncation or conversion;
//  - every failure names the key path where it happened.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Declarations only: the full JSON library is included by the sources that
// build or read documents, not by every user of a value type.
#include <nlohmann/json_fwd.hpp>

namespace zaziziroda {

using OrderedJSON = nlohmann::ordered_json;

// Why reading a JSON document failed.
class JSONDecodingError : public std::runtime_error {
public:
    enum class Kind {
        keyNotFound,    // a required key is missing
        valueNotFound,  // a required value is null
        typeMismatch,   // the value has the wrong JSON type or does not fit the target type
        dataCorrupted,  // malformed document, or a value outside the allowed set
    };

    JSONDecodingError(Kind kind, std::string codingPath, const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    // What went wrong, without the path, such as "Invalid number of keys found, expected one.".
    const std::string& detail() const noexcept { return detail_; }
    // The path of keys and indexes to the failing value, such as "segments[2].start";
    // empty for the top level.
    const std::string& codingPath() const noexcept { return codingPath_; }

private:
    Kind kind_;
    std::string codingPath_;
    std::string detail_;
};

// Why writing a JSON document failed: a value JSON cannot represent.
class JSONEncodingError : public std::runtime_error {
public:
    JSONEncodingError(std::string codingPath, const std::string& detail);
    const std::string& codingPath() const noexcept { return codingPath_; }

private:
    std::string codingPath_;
};

namespace json {

// Parses a complete JSON document; malformed text is a dataCorrupted error.
OrderedJSON parse(std::string_view text);

// Writes a document compactly, or indented by `indent` blanks when given.
std::string serialize(const OrderedJSON& document, std::optional<int> indent = std::nullopt);

std::string joinPath(std::string_view base, std::string_view key);
std::string indexPath(std::string_view base, std::size_t index);

// --- writing -------------------------------------------------------------

// A 32-bit float as a JSON number. The number is written with the float's own
// shortest decimal form (0.1f is written as 0.1, not 0.10000000149011612).
// Throws JSONEncodingError for NaN and infinities.
OrderedJSON encodeFloat(float value, std::string_view path);
// A 64-bit float as a JSON number; throws JSONEncodingError for NaN and infinities.
OrderedJSON encodeDouble(double value, std::string_view path);

// --- reading -------------------------------------------------------------

// A JSON object being read, with the path it was found at.
class ObjectReader {
public:
    // Throws typeMismatch when `value` is not an object.
    ObjectReader(const OrderedJSON& value, std::string path);

    const std::string& path() const noexcept { return path_; }
    bool contains(std::string_view key) const;

    // The value under `key`: keyNotFound when missing, valueNotFound when null.
    const OrderedJSON& required(std::string_view key) const;
    // The value under `key`, or nullptr when the key is missing or null.
    const OrderedJSON* optional(std::string_view key) const;

    std::string keyPath(std::string_view key) const { return joinPath(path_, key); }

private:
    const OrderedJSON& value_;
    std::string path_;
};

bool readBool(const OrderedJSON& value, std::string_view path);
std::int64_t readInt64(const OrderedJSON& value, std::string_view path);
std::int32_t readInt32(const OrderedJSON& value, std::string_view path);
float readFloat(const OrderedJSON& value, std::string_view path);
double readDouble(const OrderedJSON& value, std::string_view path);
std::string readString(const OrderedJSON& value, std::string_view path);

// Throws typeMismatch when `value` is not an array.
void requireArray(const OrderedJSON& value, std::string_view path);

// Reads an array, decoding each element with `element(value, path)`. (`Json`
// is a parameter so that this header needs only the library's declarations.)
template <typename Element, typename Json = OrderedJSON>
std::vector<std::invoke_result_t<Element, const Json&, std::string_view>> readArray(
    const Json& value, std::string_view path, Element element) {
    requireArray(value, path);
    std::vector<std::invoke_result_t<Element, const Json&, std::string_view>> result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        result.push_back(element(value[i], indexPath(path, i)));
    }
    return result;
}

std::vector<std::int64_t> readInt64Array(const OrderedJSON& value, std::string_view path);
std::vector<float> readFloatArray(const OrderedJSON& value, std::string_view path);
std::vector<std::string> readStringArray(const OrderedJSON& value, std::string_view path);

}  // namespace json
}  // namespace zaziziroda
