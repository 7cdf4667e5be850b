/*
 * Implements Value's constructors, checked access, text form, truthiness, strict equality,
 * hashing, depth measurement and conversion from std::any. The variant's alternatives are listed
 * in the same order as Kind, because kind() is simply data_.index(). Arrays and objects sit behind
 * shared_ptr and are copied only when mutableArray or mutableObject finds the storage shared. The
 * text form, equality and hashing all recurse through arrays and objects, and they treat strings
 * and keys canonically, so equal values hash alike. fromAny and depth both stop recursing at
 * limits::maxDepth.
 */
#include "template/front/Value.h"

#include <bit>
#include <charconv>
#include <map>
#include <unordered_map>

#include "platform/base/Precondition.h"
#include "template/front/DoubleFormat.h"
#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "template/front/OrderedMapAccess.h"

namespace jinja {

// Names and parameters are compared canonically, defaults as ordered maps, and bodies with their
// own ==. hashInto feeds the same four fields, so equal macros hash alike.
bool operator==(const Macro& a, const Macro& b) {
    return canonicallyEquivalent(a.name, b.name) &&
           canonicallyEquivalent(a.parameters, b.parameters) && orderedMapsEqual(a.defaults, b.defaults) && a.body == b.body;
}

void Macro::hashInto(ordered::Hasher& hasher) const {
    hashCanonically(hasher, name);
    hashCanonically(hasher, parameters);
    hashOrderedMap(hasher, defaults);
    body.hashInto(hasher);
}

// Reads the thread-local counter that each HeldText raises when it is constructed or copied and
// lowers when it is reassigned or destroyed.
std::int64_t heldTextBytes() noexcept { return Value::HeldText::meter(); }

Value::Value(ValueList items) : data_(std::make_shared<ValueList>(std::move(items))) {}
Value::Value(ValueMap entries) : data_(std::make_shared<ValueMap>(std::move(entries))) {}
// A macro is held as shared_ptr to const, since it is never changed in place. Lists and maps are
// held non-const so that mutableArray and mutableObject can write through them.
Value::Value(Macro macro) : data_(std::make_shared<const Macro>(std::move(macro))) {}

// Entries pass through setValue one by one, so {a: 1, b: 2, a: 3} ends up as a: 3, b: 2.
Value Value::object(std::initializer_list<std::pair<std::string, Value>> entries) {
    ValueMap map;
    for (const auto& [key, value] : entries) setValue(map, key, value);
    return Value(std::move(map));
}

// Starts from a default (null) Value and then replaces the payload with the shared, immutable
// function.
Value Value::function(Function f) {
    Value v;
    v.data_ = std::make_shared<const Function>(std::move(f));
    return v;
}

namespace {

// Declared [[noreturn]], so a checked accessor never reads the variant after a failed kind check.
// The report carries this file's name and line.
[[noreturn]] void wrongCase(const char* wanted) {
    platform::preconditionFailure(std::string("value is not ") + wanted, __FILE__, __LINE__);
}

}  // namespace

bool Value::asBoolean() const {
    if (!isBoolean()) wrongCase("a boolean");
    return std::get<bool>(data_);
}
std::int64_t Value::asInt() const {
    if (!isInt()) wrongCase("an int");
    return std::get<std::int64_t>(data_);
}
double Value::asDouble() const {
    if (!isDouble()) wrongCase("a double");
    return std::get<double>(data_);
}
// An int is converted to a double, which can round above 2^53: 9007199254740993 becomes
// 9007199254740992.
double Value::asNumber() const {
    if (isInt()) return static_cast<double>(std::get<std::int64_t>(data_));
    return asDouble();
}
const std::string& Value::asString() const {
    if (!isString()) wrongCase("a string");
    return std::get<HeldText>(data_).text();
}
const ValueList& Value::asArray() const {
    if (!isArray()) wrongCase("an array");
    return *std::get<std::shared_ptr<ValueList>>(data_);
}
const ValueMap& Value::asObject() const {
    if (!isObject()) wrongCase("an object");
    return *std::get<std::shared_ptr<ValueMap>>(data_);
}
const Function& Value::asFunction() const {
    if (!isFunction()) wrongCase("a function");
    return *std::get<std::shared_ptr<const Function>>(data_);
}
const Macro& Value::asMacro() const {
    if (!isMacro()) wrongCase("a macro");
    return *std::get<std::shared_ptr<const Macro>>(data_);
}

// When use_count is above 1 the list is copied first, so other Values that shared it keep their
// old contents. The returned reference points into this Value's own storage.
ValueList& Value::mutableArray() {
    if (!isArray()) wrongCase("an array");
    auto& storage = std::get<std::shared_ptr<ValueList>>(data_);
    if (storage.use_count() != 1) storage = std::make_shared<ValueList>(*storage);
    return *storage;
}

ValueMap& Value::mutableObject() {
    if (!isObject()) wrongCase("an object");
    auto& storage = std::get<std::shared_ptr<ValueMap>>(data_);
    if (storage.use_count() != 1) storage = std::make_shared<ValueMap>(*storage);
    return *storage;
}

std::string Value::description() const {
    std::string out;
    appendDescription(out);
    return out;
}

void Value::appendDescription(std::string& out) const { appendText(out, false); }

// Elements of an array are written with quotes and values of an object without them, and keys are
// never quoted. So ["a", 1] gives "['a', 1]", and {k: ["v"]} gives "{k: ['v']}".
void Value::appendText(std::string& out, bool quoteStrings) const {
    switch (kind()) {
        case Kind::boolean: out += std::get<bool>(data_) ? "true" : "false"; break;
        case Kind::int_: {
            // The buffer has room for the longest int64, -9223372036854775808 (20 characters), so
            // to_chars always succeeds here.
            char buffer[24];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer,
                                         std::get<std::int64_t>(data_));
            out.append(buffer, r.ptr);
            break;
        }
        case Kind::double_: appendDouble(out, std::get<double>(data_)); break;
        case Kind::string:
            if (quoteStrings) out += '\'';
            out += std::get<HeldText>(data_).text();
            if (quoteStrings) out += '\'';
            break;
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const Value& element : asArray()) {
                if (!first) out += ", ";
                first = false;
                element.appendText(out, true);
                // Arrays may share their elements, so the text can be far
                // larger than the memory the value takes: stop at the cap.
                limits::checkResultSize(out.size());
            }
            out += ']';
            break;
        }
        case Kind::object: {
            out += '{';
            bool first = true;
            forEachEntry(asObject(), [&](const std::string& key, const Value& value) {
                if (!first) out += ", ";
                first = false;
                out += key;
                out += ": ";
                value.appendText(out, false);
                limits::checkResultSize(out.size());
            });
            out += '}';
            break;
        }
        case Kind::function: out += "[Function]"; break;
        case Kind::macro:
            out += "[Macro ";
            out += asMacro().name;
            out += ']';
            break;
        // Null and undefined add no text, so an array [null, 1] is written as "[, 1]".
        case Kind::null:
        case Kind::undefined: break;
    }
}

// Zero numbers (including -0.0), empty strings, arrays and objects, null and undefined are false.
// Functions and macros are always true.
bool Value::isTruthy() const noexcept {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(data_);
        case Kind::int_: return std::get<std::int64_t>(data_) != 0;
        case Kind::double_: return std::get<double>(data_) != 0.0;  // nan is true
        case Kind::string: return !std::get<HeldText>(data_).text().empty();
        case Kind::array: return !std::get<std::shared_ptr<ValueList>>(data_)->empty();
        case Kind::object: return entryCount(*std::get<std::shared_ptr<ValueMap>>(data_)) != 0;
        case Kind::function:
        case Kind::macro: return true;
        case Kind::null:
        case Kind::undefined: return false;
    }
    return false;
}

// Object entries are compared position by position, so two objects with the same entries inserted
// in a different order are unequal. A function value does not even equal itself.
bool operator==(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::boolean: return a.asBoolean() == b.asBoolean();
        case Kind::int_: return a.asInt() == b.asInt();
        case Kind::double_: return a.asDouble() == b.asDouble();
        case Kind::string: return canonicallyEquivalent(a.asString(), b.asString());
        case Kind::array: {
            const ValueList& x = a.asArray();
            const ValueList& y = b.asArray();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!(x[i] == y[i])) return false;
            }
            return true;
        }
        case Kind::object: {
            const ValueMap& x = a.asObject();
            const ValueMap& y = b.asObject();
            if (entryCount(x) != entryCount(y)) return false;
            for (std::size_t i = 0; i < entryCount(x); ++i) {
                const auto& [keyX, valueX] = entryAt(x, i);
                const auto& [keyY, valueY] = entryAt(y, i);
                if (!canonicallyEquivalent(keyX, keyY) || !(valueX == valueY)) return false;
            }
            return true;
        }
        case Kind::function: return false;
        case Kind::macro: return a.asMacro() == b.asMacro();
        case Kind::null:
        case Kind::undefined: return true;
    }
    return false;
}

// Each case feeds the same data that operator== compares, in insertion order for objects.
// Function, null and undefined all feed 0 and so hash alike; equality only needs equal values to
// share a hash, not the reverse.
void Value::hashInto(ordered::Hasher& hasher) const {
    switch (kind()) {
        case Kind::boolean: hasher.combineWord(asBoolean() ? 1 : 0); break;
        case Kind::int_: hasher.combine(static_cast<std::uint64_t>(asInt())); break;
        case Kind::double_: {
            hasher.combine(doubleHashBits(asDouble()));
            break;
        }
        case Kind::string: hashCanonically(hasher, asString()); break;
        case Kind::array:
            hasher.combine(asArray().size());
            for (const Value& element : asArray()) element.hashInto(hasher);
            break;
        case Kind::object:
            hasher.combine(entryCount(asObject()));
            forEachEntry(asObject(), [&](const std::string& key, const Value& value) {
                hashCanonically(hasher, key);
                value.hashInto(hasher);
            });
            break;
        case Kind::macro: asMacro().hashInto(hasher); break;
        case Kind::function:
        case Kind::null:
        case Kind::undefined: hasher.combine(0); break;
    }
}

std::size_t Value::hash() const {
    ordered::Hasher hasher;
    hashInto(hasher);
    return static_cast<std::size_t>(hasher.finalize());
}

namespace {

// Returns the deepest level reached. It never descends past a level greater than limits::maxDepth,
// so the result is at most maxDepth + 1. Counting from level 1, [[1]] gives 3. forEachEntry cannot
// break, so the guard inside the lambda skips the remaining entries instead.
int depthBelow(const Value& value, int level) {
    if (level > limits::maxDepth) return level;
    int deepest = level;
    if (value.isArray()) {
        for (const Value& element : value.asArray()) {
            deepest = std::max(deepest, depthBelow(element, level + 1));
            if (deepest > limits::maxDepth) break;
        }
    } else if (value.isObject()) {
        forEachEntry(value.asObject(), [&](const std::string&, const Value& element) {
            if (deepest <= limits::maxDepth) {
                deepest = std::max(deepest, depthBelow(element, level + 1));
            }
        });
    }
    return deepest;
}

[[noreturn]] void cannotConvert() {
    // The message is the same whatever type failed to convert.
    throw JinjaError::runtime("Cannot convert value of type Optional<Any> to Jinja Value");
}

// The depth check comes before the type check, so even a scalar nested past maxDepth throws. Types
// are matched by exact typeid: std::int32_t, unsigned integers and std::vector<Value> are not
// matched and end in cannotConvert.
Value convert(const std::any& any, int level) {
    if (level > limits::maxDepth) {
        throw JinjaError::runtime("Value nesting is too deep (more than " +
                                  std::to_string(limits::maxDepth) + " levels)");
    }
    if (!any.has_value()) return Value::null();
    const std::type_info& type = any.type();
    if (type == typeid(std::nullptr_t)) return Value::null();
    // Copying a Value shares its array or object storage rather than duplicating it.
    if (type == typeid(Value)) return std::any_cast<const Value&>(any);
    if (type == typeid(std::string)) return Value(std::any_cast<const std::string&>(any));
    if (type == typeid(std::string_view)) return Value(std::any_cast<std::string_view>(any));
    if (type == typeid(const char*)) return Value(std::any_cast<const char*>(any));
    if (type == typeid(std::int64_t)) return Value(std::any_cast<std::int64_t>(any));
    if (type == typeid(double)) return Value(std::any_cast<double>(any));
    if (type == typeid(float)) return Value(static_cast<double>(std::any_cast<float>(any)));
    if (type == typeid(bool)) return Value(std::any_cast<bool>(any));
    if (type == typeid(std::vector<std::any>)) {
        const auto& list = std::any_cast<const std::vector<std::any>&>(any);
        ValueList items;
        items.reserve(list.size());
        for (const std::any& element : list) items.push_back(convert(element, level + 1));
        return Value(std::move(items));
    }
    auto convertMap = [&](const auto& map) {
        ValueMap entries;
        // Entries take the container's iteration order: sorted for std::map and unspecified for
        // std::unordered_map. Canonically equivalent keys merge through setValue.
        for (const auto& [key, element] : map) setValue(entries, key, convert(element, level + 1));
        return Value(std::move(entries));
    };
    if (type == typeid(std::map<std::string, std::any>)) {
        return convertMap(std::any_cast<const std::map<std::string, std::any>&>(any));
    }
    if (type == typeid(std::unordered_map<std::string, std::any>)) {
        return convertMap(std::any_cast<const std::unordered_map<std::string, std::any>&>(any));
    }
    if (type == typeid(Macro)) return Value(std::any_cast<const Macro&>(any));
    cannotConvert();
}

}  // namespace

int Value::depth() const { return depthBelow(*this, 1); }

// Starts at level 1, matching depth(), so both count the outermost value as one level.
Value Value::fromAny(const std::any& any) { return convert(any, 1); }

}  // namespace jinja
