#pragma once

// The dynamic value of the template language: every expression evaluates to
// one, every variable holds one, and the text a template produces is the
// concatenation of their text forms. Arrays and objects are copy-on-write: a
// copy shares storage until one copy changes, so passing message lists around
// never deep-copies them. Function payloads are immutable and shared.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrderedCollections/OrderedDictionary.h"
#include "template/front/CanonicalText.h"
#include "OrderedCollections/Hasher.h"
#include "template/front/Macro.h"

namespace jinja {

// One scope of template variables. Defined by the template runtime; the front
// end only passes it through to function values.
class Environment;

class Value;

// The bytes of text that the string values alive on this thread hold
// together. A render compares it with its value at the start to bound the
// memory its values hold, not only the size of each one.
std::int64_t heldTextBytes() noexcept;

// Objects: string keys in the order in which they were first inserted,
// canonically equivalent keys being the same key.
using ValueMap = ordered::OrderedDictionary<std::string, Value, TextHash, TextEqual>;
using ValueList = std::vector<Value>;

// A callable value: positional arguments, keyword arguments (in the order
// written) and the calling scope; returns a value or throws.
using Function =
    std::function<Value(const ValueList&, const ValueMap&, const std::shared_ptr<Environment>&)>;

class Value {
public:
    enum class Kind : std::uint8_t {
        boolean, int_, double_, string, array, object, function, macro, null, undefined,
    };

    // Literal initialisers. Value() and Value(nullptr) are null.
    Value() noexcept : data_(Null{}) {}
    Value(std::nullptr_t) noexcept : data_(Null{}) {}  // NOLINT: literal initialiser
    Value(bool b) noexcept : data_(b) {}               // NOLINT
    template <std::signed_integral T>
    Value(T i) noexcept : data_(static_cast<std::int64_t>(i)) {}  // NOLINT
    Value(double d) noexcept : data_(d) {}                        // NOLINT
    Value(std::string s) noexcept : data_(HeldText(std::move(s))) {}  // NOLINT
    Value(std::string_view s) : data_(HeldText(std::string(s))) {}    // NOLINT
    Value(const char* s) : data_(HeldText(std::string(s))) {}         // NOLINT
    Value(ValueList items);                                       // NOLINT
    Value(ValueMap entries);                                      // NOLINT
    Value(Macro macro);                                           // NOLINT

    static Value undefined() noexcept {
        Value v;
        v.data_ = Undefined{};
        return v;
    }
    static Value null() noexcept { return Value(); }
    static Value array(std::initializer_list<Value> items) { return Value(ValueList(items)); }
    // A dictionary literal: entries in the order written; a key that occurs
    // again keeps its first position and takes the later value.
    static Value object(std::initializer_list<std::pair<std::string, Value>> entries);
    static Value function(Function f);

    // The caller's dynamic data (Value.init(any:)): empty (nil), Value,
    // std::string (also string_view and const char*), std::int64_t, double,
    // float, bool, std::vector<std::any>, std::map or std::unordered_map from
    // std::string to std::any, Macro. Any other type, also nested, throws
    // JinjaError (runtime) "Cannot convert value of type Optional<Any> to Jinja
    // Value"; so does nesting deeper than limits::maxDepth.
    static Value fromAny(const std::any& any);

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool isBoolean() const noexcept { return kind() == Kind::boolean; }
    bool isInt() const noexcept { return kind() == Kind::int_; }
    bool isDouble() const noexcept { return kind() == Kind::double_; }
    bool isString() const noexcept { return kind() == Kind::string; }
    bool isArray() const noexcept { return kind() == Kind::array; }
    bool isObject() const noexcept { return kind() == Kind::object; }
    bool isFunction() const noexcept { return kind() == Kind::function; }
    bool isMacro() const noexcept { return kind() == Kind::macro; }
    bool isNull() const noexcept { return kind() == Kind::null; }
    bool isUndefined() const noexcept { return kind() == Kind::undefined; }
    bool isIterable() const noexcept { return isString() || isArray() || isObject(); }
    bool isNumber() const noexcept { return isInt() || isDouble(); }

    // Payloads; each stops the program when the value is of another case.
    bool asBoolean() const;
    std::int64_t asInt() const;
    double asDouble() const;
    // An int or a double as a double.
    double asNumber() const;
    const std::string& asString() const;
    const ValueList& asArray() const;
    const ValueMap& asObject() const;
    const Function& asFunction() const;
    const Macro& asMacro() const;
    // Write access to an array's or object's storage, copied first when shared.
    ValueList& mutableArray();
    ValueMap& mutableObject();

    // The text form: "true", "42", "1.0", the string itself, "[1, 'a', ]",
    // "{a: x}", "[Function]", "[Macro name]", "" for null and undefined.
    std::string description() const;
    void appendDescription(std::string& out) const;

    bool isTruthy() const noexcept;

    // Strict equality: same case and equal payloads (1 and 1.0 differ, a
    // function equals nothing). Hashing agrees with it.
    friend bool operator==(const Value& a, const Value& b);
    void hashInto(ordered::Hasher& hasher) const;
    std::size_t hash() const;  // with seed 0

    // Levels of arrays and objects inside each other (a scalar has depth 1),
    // counted no further than limits::maxDepth + 1.
    int depth() const;

    // The template's operators; each throws JinjaError (runtime).
    Value add(const Value& other) const;
    Value subtract(const Value& other) const;
    Value multiply(const Value& other) const;
    Value divide(const Value& other) const;
    Value floorDivide(const Value& other) const;
    Value power(const Value& other) const;
    Value modulo(const Value& other) const;
    Value concatenate(const Value& other) const;
    // Unary minus of an int or a double.
    Value negate() const;
    // -1, 0 or 1.
    int compare(const Value& other) const;
    bool isEquivalent(const Value& other) const;
    // The template's "in": whether this value is contained in the container.
    bool isContained(const Value& container) const;

private:
    struct Null {};
    struct Undefined {};
    // A string payload counted in heldTextBytes() while it lives.
    class HeldText {
    public:
        explicit HeldText(std::string text) noexcept : text_(std::move(text)) { meter() += size(); }
        HeldText(const HeldText& other) : text_(other.text_) { meter() += size(); }
        HeldText(HeldText&& other) noexcept : text_(std::exchange(other.text_, {})) {}
        HeldText& operator=(const HeldText& other) {
            if (this != &other) {
                meter() -= size();
                text_ = other.text_;
                meter() += size();
            }
            return *this;
        }
        HeldText& operator=(HeldText&& other) noexcept {
            if (this != &other) {
                meter() -= size();
                text_ = std::exchange(other.text_, {});
            }
            return *this;
        }
        ~HeldText() { meter() -= size(); }
        const std::string& text() const noexcept { return text_; }
        static std::int64_t& meter() noexcept {
            static thread_local std::int64_t bytes = 0;
            return bytes;
        }

    private:
        std::int64_t size() const noexcept { return static_cast<std::int64_t>(text_.size()); }
        std::string text_;
    };
    friend std::int64_t heldTextBytes() noexcept;
    using Data = std::variant<bool, std::int64_t, double, HeldText, std::shared_ptr<ValueList>,
                              std::shared_ptr<ValueMap>, std::shared_ptr<const Function>,
                              std::shared_ptr<const Macro>, Null, Undefined>;

    void appendText(std::string& out, bool quoteStrings) const;

    Data data_;
};

// Hashing for the ordered collections (a set of values, as the groupby and
// unique filters keep): strict equality, and the hash fed from the table's seed.
inline void hashInto(ordered::Hasher& hasher, const Value& value) { value.hashInto(hasher); }

// JSON coding of values and macros. Writing throws CodingError (invalidValue,
// "Cannot encode function values") for a function; reading throws CodingError.
void to_json(nlohmann::json& json, const Value& value);
Value valueFromJson(const nlohmann::json& json);
void to_json(nlohmann::json& json, const Macro& macro);
Macro macroFromJson(const nlohmann::json& json);

}  // namespace jinja
