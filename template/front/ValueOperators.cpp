// The operations behind the template's two-operand operators. Int results
// that do not fit in 64 bits, and strings that would grow past the size cap,
// are errors naming the operation rather than undefined behaviour.

#include <cmath>
#include <limits>

#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/Value.h"
#include "template/front/Characters.h"

namespace jinja {
namespace {

using Int = std::int64_t;

// Builds "<prefix><a> and <b>)". Every prefix ends in '(', so the message closes balanced.
[[noreturn]] void fail(std::string_view prefix, const Value& a, const Value& b) {
    std::string message(prefix);
    a.appendDescription(message);
    message += " and ";
    b.appendDescription(message);
    message += ')';
    throw JinjaError::runtime(std::move(message));
}

// For example: "Integer overflow in addition (a and b)", with each operand's description in place
// of a and b.
[[noreturn]] void overflow(std::string_view operation, const Value& a, const Value& b) {
    fail("Integer overflow in " + std::string(operation) + " (", a, b);
}

// Callers pass numbers only. For a double, -0.0 == 0.0 holds, so negative zero counts as zero,
// while NaN does not.
bool isZero(const Value& v) { return v.isInt() ? v.asInt() == 0 : v.asDouble() == 0.0; }

// The int nearest below 2^63 that a double can hold exactly is 2^63 - 1024;
// a double converts to an int when it lies in [-2^63, 2^63).
bool fitsInt(double d) { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

// A count of zero or less, or an empty string, yields "" without a size check.
std::string repeated(const std::string& s, Int count, const Value& a, const Value& b) {
    if (count <= 0 || s.empty()) return {};
    // Dividing the limit, rather than multiplying size by count, cannot overflow. For a 3-byte
    // string, any count up to maxBuiltSize / 3 passes, and count * 3 then stays within the limit.
    if (static_cast<std::uint64_t>(count) > limits::maxBuiltSize / s.size()) {
        throw JinjaError::runtime("String repetition would exceed " +
                                  std::to_string(limits::maxBuiltSize) + " bytes (" +
                                  a.description() + " and " + b.description() + ")");
    }
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(count));
    for (Int i = 0; i < count; ++i) out += s;
    return out;
}

}  // namespace

// A size exactly equal to maxBuiltSize is still allowed.
void limits::checkResultSize(std::size_t size) {
    if (size > maxBuiltSize) {
        throw JinjaError::runtime("Result would exceed " + std::to_string(maxBuiltSize) + " bytes");
    }
}

// The order of the tests decides mixed cases. A string on the left takes the other side's
// description, even if that side is an array. An array plus an array concatenates. Only after
// those does a string on the right get the left side's description in front.
Value Value::add(const Value& other) const {
    if (isInt() && other.isInt()) {
        Int result;
        // On overflow the builtin returns true and leaves a wrapped result, which is never
        // returned. For example, INT64_MAX + 1 raises an error here.
        if (__builtin_add_overflow(asInt(), other.asInt(), &result)) overflow("addition", *this, other);
        return result;
    }
    // Reached when at least one side is a double; both are read through asNumber.
    if (isNumber() && other.isNumber()) return asNumber() + other.asNumber();
    if (isString()) {
        std::string out = asString();
        other.appendDescription(out);
        // The string is built first and then measured, so the cap limits what is returned, not the
        // work done.
        limits::checkResultSize(out.size());
        return out;
    }
    if (isArray() && other.isArray()) {
        // Counted by the memory the values take, as every built list is.
        limits::checkResultSize((asArray().size() + other.asArray().size()) * sizeof(Value));
        ValueList items;
        items.reserve(asArray().size() + other.asArray().size());
        items.insert(items.end(), asArray().begin(), asArray().end());
        items.insert(items.end(), other.asArray().begin(), other.asArray().end());
        return items;
    }
    // Covers a number, list or other non-string on the left with a string on the right.
    if (other.isString()) {
        std::string out = description();
        out += other.asString();
        limits::checkResultSize(out.size());
        return out;
    }
    fail("Cannot add values of different types (", *this, other);
}

Value Value::subtract(const Value& other) const {
    if (isInt() && other.isInt()) {
        Int result;
        if (__builtin_sub_overflow(asInt(), other.asInt(), &result)) {
            overflow("subtraction", *this, other);
        }
        return result;
    }
    if (isNumber() && other.isNumber()) return asNumber() - other.asNumber();
    fail("Cannot subtract non-numeric values (", *this, other);
}

// Int overflow is checked as in add. A string times an int, in either order, repeats the string,
// while a string times a double fails.
Value Value::multiply(const Value& other) const {
    if (isInt() && other.isInt()) {
        Int result;
        if (__builtin_mul_overflow(asInt(), other.asInt(), &result)) {
            overflow("multiplication", *this, other);
        }
        return result;
    }
    if (isNumber() && other.isNumber()) return asNumber() * other.asNumber();
    if (isString() && other.isInt()) return repeated(asString(), other.asInt(), *this, other);
    if (isInt() && other.isString()) return repeated(other.asString(), asInt(), *this, other);
    fail("Cannot multiply values of these types (", *this, other);
}

// The zero test comes after the type test, so a non-number divisor reports a type error, not
// division by zero.
Value Value::divide(const Value& other) const {
    if (!isNumber() || !other.isNumber()) fail("Cannot divide non-numeric values (", *this, other);
    if (isZero(other)) throw JinjaError::runtime("Division by zero");
    return asNumber() / other.asNumber();
}

// Int operands use C++ division, which truncates, so -7 // 2 yields -3. Doubles are floored and
// converted back to an int.
Value Value::floorDivide(const Value& other) const {
    if (!isNumber() || !other.isNumber()) {
        fail("Cannot floor divide non-numeric values (", *this, other);
    }
    if (isZero(other)) throw JinjaError::runtime("Division by zero");
    if (isInt() && other.isInt()) {
        // INT64_MIN / -1 is the only int quotient that does not fit in 64 bits.
        if (asInt() == std::numeric_limits<Int>::min() && other.asInt() == -1) {
            overflow("floor division", *this, other);
        }
        return asInt() / other.asInt();  // truncated toward zero
    }
    // For example, 7.5 // 2 floors 3.75 to 3 and returns int 3. A NaN or infinite quotient fails
    // fitsInt, because comparisons with NaN are false.
    const double quotient = std::floor(asNumber() / other.asNumber());
    if (!fitsInt(quotient)) overflow("floor division", *this, other);
    return static_cast<Int>(quotient);
}

// Always computed in double. Only an int raised to a non-negative int is converted back to an int:
// 2 ** 10 gives int 1024, 2 ** 63 is out of range and fails, and 2 ** -1 stays 0.5.
Value Value::power(const Value& other) const {
    if (!isNumber() || !other.isNumber()) {
        fail("Cannot raise non-numeric values to a power (", *this, other);
    }
    const double result = std::pow(asNumber(), other.asNumber());
    if (isInt() && other.isInt() && other.asInt() >= 0) {
        if (!fitsInt(result)) overflow("power", *this, other);
        return static_cast<Int>(result);
    }
    return result;
}

Value Value::modulo(const Value& other) const {
    if (!isInt() || !other.isInt()) fail("Modulo operation requires integers (", *this, other);
    if (other.asInt() == 0) throw JinjaError::runtime("Modulo by zero");
    // The minimum int modulo -1 is exactly 0, though the hardware division
    // behind % would overflow.
    if (other.asInt() == -1) return Int{0};
    // For example, -7 % 3 is -1 and 7 % -3 is 1.
    return asInt() % other.asInt();  // sign of the left operand
}

// Needs a string on at least one side; the other side may be any value, which contributes its
// description.
Value Value::concatenate(const Value& other) const {
    if (!isString() && !other.isString()) {
        fail("Cannot concatenate values of different types (", *this, other);
    }
    std::string out = description();
    other.appendDescription(out);
    limits::checkResultSize(out.size());
    return out;
}

Value Value::negate() const {
    if (isInt()) {
        // INT64_MIN has no positive counterpart in 64 bits, so it is the one int that cannot be
        // negated.
        if (asInt() == std::numeric_limits<Int>::min()) {
            throw JinjaError::runtime("Integer overflow in negation (" + description() + ")");
        }
        return -asInt();
    }
    if (isDouble()) return -asDouble();
    throw JinjaError::runtime("Cannot negate non-numeric value");
}

// Returns -1, 0 or 1. Two ints are compared exactly, because above 2^53 doubles merge neighbours:
// 2^53 and 2^53 + 1 differ as ints but are equal as doubles. A NaN on either side yields 0.
int Value::compare(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        if (isInt() && other.isInt()) {
            return asInt() < other.asInt() ? -1 : (asInt() > other.asInt() ? 1 : 0);
        }
        const double a = asNumber();
        const double b = other.asNumber();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (isString() && other.isString()) return compareCanonically(asString(), other.asString());
    fail("Cannot compare values of different types (", *this, other);
}

// Ints and doubles are compared across kinds, so 1 equals 1.0. Other values must share a kind, so
// null and undefined are not equivalent to each other.
bool Value::isEquivalent(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        if (isInt() && other.isInt()) return asInt() == other.asInt();
        return asNumber() == other.asNumber();
    }
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::string: return canonicallyEquivalent(asString(), other.asString());
        case Kind::boolean: return asBoolean() == other.asBoolean();
        case Kind::array: {
            const ValueList& x = asArray();
            const ValueList& y = other.asArray();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!x[i].isEquivalent(y[i])) return false;
            }
            return true;
        }
        case Kind::object: {
            const ValueMap& x = asObject();
            const ValueMap& y = other.asObject();
            // Entries are paired by position, so two objects with the same entries in different
            // orders are not equivalent.
            if (entryCount(x) != entryCount(y)) return false;
            for (std::size_t i = 0; i < entryCount(x); ++i) {
                const auto& [keyX, valueX] = entryAt(x, i);
                const auto& [keyY, valueY] = entryAt(y, i);
                if (!canonicallyEquivalent(keyX, keyY) || !valueX.isEquivalent(valueY)) {
                    return false;
                }
            }
            return true;
        }
        case Kind::macro: return asMacro() == other.asMacro();
        case Kind::null:
        case Kind::undefined: return true;
        default: return false;  // functions equal nothing
    }
}

// An object container tests string keys only. A string container tests substrings, and the empty
// string is always contained. A list container uses == on each element. A null or undefined
// container holds nothing. Every other kind throws.
bool Value::isContained(const Value& container) const {
    switch (container.kind()) {
        case Kind::object:
            return isString() && findValue(container.asObject(), asString()) != nullptr;
        case Kind::string: {
            if (!isString()) return false;
            const std::string& needle = asString();
            if (needle.empty()) return true;
            const std::string& haystack = container.asString();
            // When both strings are ASCII, a plain byte search gives the same answer as the
            // character-aware search.
            if (isAscii(needle) && isAscii(haystack)) {
                return haystack.find(needle) != std::string::npos;
            }
            return containsCharacters(haystack, needle);
        }
        case Kind::array:
            for (const Value& element : container.asArray()) {
                if (element == *this) return true;
            }
            return false;
        case Kind::null:
        case Kind::undefined: return false;
        default: {
            std::string message = "'in' operator requires iterable on right side (";
            container.appendDescription(message);
            message += ')';
            throw JinjaError::runtime(std::move(message));
        }
    }
}

}  // namespace jinja
