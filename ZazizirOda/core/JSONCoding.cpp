/*
 * Implements the engine's JSON rules on top of nlohmann::ordered_json. It provides error types
 * that carry a kind and a dotted key path, parsing and writing that turn library exceptions into
 * those errors, path builders, encoders that refuse NaN and infinities, and strict readers. Each
 * reader receives the path of the value it reads and extends it with joinPath or indexPath as it
 * descends, so an error deep in a document names where it happened. ObjectReader keeps a reference
 * to the object it reads, so that document must outlive the reader.
 */
#include "ZazizirOda/core/JSONCoding.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

namespace zaziziroda {

namespace {

// The words that open each message; the return after the switch covers a Kind value outside the
// four named cases.
std::string describeKind(JSONDecodingError::Kind kind) {
    switch (kind) {
        case JSONDecodingError::Kind::keyNotFound: return "key not found";
        case JSONDecodingError::Kind::valueNotFound: return "value not found";
        case JSONDecodingError::Kind::typeMismatch: return "type mismatch";
        case JSONDecodingError::Kind::dataCorrupted: return "data corrupted";
    }
    return "decoding error";
}

// Builds messages such as: JSON key not found at "segments[2]": no value for the key "start". An
// empty path is named "the top level".
std::string composeMessage(const std::string& prefix, const std::string& path, const std::string& detail) {
    std::string message = prefix;
    message += " at ";
    message += path.empty() ? std::string("the top level") : "\"" + path + "\"";
    message += ": ";
    message += detail;
    return message;
}

const char* typeName(const OrderedJSON& value) {
    return value.type_name();
}

[[noreturn]] void mismatch(std::string_view path, std::string_view expected, const OrderedJSON& value) {
    throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                            "expected " + std::string(expected) + " but found " + typeName(value));
}

}  // namespace

// The what() text is composed once from kind, path and detail; the parts are also kept separately
// for callers that inspect them.
JSONDecodingError::JSONDecodingError(Kind kind, std::string codingPath, const std::string& detail)
    : std::runtime_error(composeMessage("JSON " + describeKind(kind), codingPath, detail)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      detail_(detail) {}

JSONEncodingError::JSONEncodingError(std::string codingPath, const std::string& detail)
    : std::runtime_error(composeMessage("JSON invalid value", codingPath, detail)),
      codingPath_(std::move(codingPath)) {}

namespace json {

OrderedJSON parse(std::string_view text) {
    try {
        OrderedJSON document = OrderedJSON::parse(text.begin(), text.end());
        return document;
    } catch (const nlohmann::json::exception& error) {
        // Malformed text, and numbers too large for a double (1e400), which
        // the parser reports as out of range.
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, "",
                                std::string("the document is not valid JSON (") + error.what() + ")");
    }
}

std::string serialize(const OrderedJSON& document, std::optional<int> indent) {
    try {
        // An indent of -1 makes dump write compactly. ensure_ascii false keeps non-ASCII text as
        // it is. The strict handler makes invalid UTF-8 throw type_error instead of being
        // replaced.
        return document.dump(indent.value_or(-1), ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error& error) {
        // Text that is not valid UTF-8 cannot be written as a JSON string.
        throw JSONEncodingError("", std::string("a string is not valid UTF-8 (") + error.what() + ")");
    }
}

// An empty base means the top level, so joinPath("", "task") is task and joinPath("options",
// "task") is options.task.
std::string joinPath(std::string_view base, std::string_view key) {
    if (base.empty()) return std::string(key);
    std::string path(base);
    path += '.';
    path += key;
    return path;
}

// No dot is added before the bracket, so indexPath("segments", 2) is segments[2], and an empty
// base gives [2].
std::string indexPath(std::string_view base, std::size_t index) {
    std::string path(base);
    path += '[';
    path += std::to_string(index);
    path += ']';
    return path;
}

OrderedJSON encodeFloat(float value, std::string_view path) {
    if (!std::isfinite(value)) {
        throw JSONEncodingError(std::string(path), "the float " + std::string(std::isnan(value) ? "NaN" : "infinity") +
                                                       " cannot be written as JSON");
    }
    // Carry the float's own shortest decimal form into the double JSON stores,
    // so the document shows 0.1 for 0.1f.
    char buffer[64];
    // to_chars with no format argument writes the shortest text that reads back as the same float.
    // The terminator then lets strtod parse it into the double that JSON stores. For example, 0.1f
    // becomes "0.1" and then the double 0.1, where plain widening would give 0.10000000149011612.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    *end = '\0';
    return OrderedJSON(std::strtod(buffer, nullptr));
}

OrderedJSON encodeDouble(double value, std::string_view path) {
    if (!std::isfinite(value)) {
        throw JSONEncodingError(std::string(path), "the number " + std::string(std::isnan(value) ? "NaN" : "infinity") +
                                                       " cannot be written as JSON");
    }
    return OrderedJSON(value);
}

ObjectReader::ObjectReader(const OrderedJSON& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) mismatch(path_, "an object", value_);
}

bool ObjectReader::contains(std::string_view key) const {
    return value_.find(key) != value_.end();
}

// A missing key reports the object's path, while a null value reports the key's own path, because
// only in the null case is there a value at that key.
const OrderedJSON& ObjectReader::required(std::string_view key) const {
    auto found = value_.find(key);
    if (found == value_.end()) {
        throw JSONDecodingError(JSONDecodingError::Kind::keyNotFound, path_,
                                "no value for the key \"" + std::string(key) + "\"");
    }
    if (found->is_null()) {
        throw JSONDecodingError(JSONDecodingError::Kind::valueNotFound, keyPath(key),
                                "expected a value but found null");
    }
    return *found;
}

// Treats null the same as a missing key, so optional fields accept either form.
const OrderedJSON* ObjectReader::optional(std::string_view key) const {
    auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) return nullptr;
    return &*found;
}

bool readBool(const OrderedJSON& value, std::string_view path) {
    if (!value.is_boolean()) mismatch(path, "a boolean", value);
    return value.get<bool>();
}

std::int64_t readInt64(const OrderedJSON& value, std::string_view path) {
    // This check must come before is_number_integer, which is also true for unsigned values. The
    // parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here and is
    // refused instead of wrapping.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                                    "the number " + std::to_string(number) + " does not fit a 64-bit integer");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A whole number written with a fraction or exponent (3.0, 1e2) is still
        // that integer; anything else would need truncation and is refused.
        double number = value.get<double>();
        // The bounds are -2^63 and 2^63, both exact in double. The upper bound is excluded because
        // 2^63 itself does not fit in int64. So 1e2 becomes 100, while 2.5 and
        // 9.2233720368547758e18 are refused.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                                "the number " + value.dump() + " is not a 64-bit integer");
    }
    mismatch(path, "an integer", value);
}

std::int32_t readInt32(const OrderedJSON& value, std::string_view path) {
    std::int64_t number = readInt64(value, path);
    // Reuses the 64-bit rules, so 3.0 is accepted and 2.5 refused, and then applies the narrower
    // range; 2147483648 is a type mismatch.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                                "the number " + std::to_string(number) + " does not fit a 32-bit integer");
    }
    return static_cast<std::int32_t>(number);
}

double readDouble(const OrderedJSON& value, std::string_view path) {
    if (!value.is_number()) mismatch(path, "a number", value);
    double number = value.get<double>();
    // The parser already refuses 1e400, so this catches NaN or an infinity held by a document
    // built in memory.
    if (!std::isfinite(number)) {
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, std::string(path),
                                "the number does not fit a 64-bit float");
    }
    return number;
}

float readFloat(const OrderedJSON& value, std::string_view path) {
    double number = readDouble(value, path);
    // The comparison is made in double before narrowing, so 1e39 is refused instead of becoming
    // infinity. A value far below the smallest float may become 0 in the cast.
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw JSONDecodingError(JSONDecodingError::Kind::dataCorrupted, std::string(path),
                                "the number " + value.dump() + " does not fit a 32-bit float");
    }
    return static_cast<float>(number);
}

std::string readString(const OrderedJSON& value, std::string_view path) {
    if (!value.is_string()) mismatch(path, "a string", value);
    return value.get<std::string>();
}

void requireArray(const OrderedJSON& value, std::string_view path) {
    if (!value.is_array()) mismatch(path, "an array", value);
}

// Each element is read with the scalar rules at a path such as promptTokens[3], so one bad element
// makes the whole array fail.
std::vector<std::int64_t> readInt64Array(const OrderedJSON& value, std::string_view path) {
    return readArray(value, path, readInt64);
}

std::vector<float> readFloatArray(const OrderedJSON& value, std::string_view path) {
    return readArray(value, path, readFloat);
}

std::vector<std::string> readStringArray(const OrderedJSON& value, std::string_view path) {
    return readArray(value, path, readString);
}

}  // namespace json
}  // namespace zaziziroda
