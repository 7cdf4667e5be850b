// abs, float, int, round, filesizeformat, max, min, sum.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <clocale>
#include <limits>

#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::Filters {

namespace {

// An empty parameter list, bound by the filters that take no options besides their input.
const Parameters none{};

// Matches the C isspace set: space and the bytes tab through carriage return.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtod in the C locale over the whole text, or none.
std::optional<double> parseDouble(const std::string& text) {
    // strtod would skip leading whitespace, so it is rejected here. Trailing text is rejected by
    // the end check below, making " 1.5" and "1.5x" both fail.
    if (text.empty() || isCSpace(text.front())) return std::nullopt;
    // The C locale is created once and reused, so '.' is the decimal point whatever the process
    // locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Accepts an optional sign followed by decimal digits only; "", "+" and "-" give none. The 128-bit
// accumulator stops once the magnitude passes 2^63, so it cannot overflow. This lets
// "-9223372036854775808" through, while the check after negation rejects "+9223372036854775808".
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
    if (i == text.size()) return std::nullopt;
    __int128 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// max/min ordering: whether a is less than b, or none when they do not compare.
std::optional<bool> lessThan(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.isInt() && b.isInt()) return a.asInt() < b.asInt();
        return a.asNumber() < b.asNumber();
    }
    if (a.isString() && b.isString()) return a.compare(b) < 0;
    return std::nullopt;
}

// Keeps the index of the best item so far. For max it tests best < candidate, and for min
// candidate < best, so on ties the earliest item wins. A non-array or empty input gives undefined.
Value extreme(const ValueList& args, const ValueMap& kwargs, bool wantMax) {
    if (args.empty() || !args[0].isArray()) return Value::undefined();
    static const Parameters parameters{{"attribute", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    const ValueList& items = args[0].asArray();
    if (items.empty()) return Value::undefined();
    const bool byAttribute = bound[0].isString();
    const auto key = [&](const Value& v) { return byAttribute ? attributeOf(v, bound[0].asString()) : v; };
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const Value current = key(items[best]);
        const Value candidate = key(items[i]);
        const Value& first = wantMax ? current : candidate;
        const Value& second = wantMax ? candidate : current;
        const auto less = lessThan(first, second);
        // Without an attribute, an incomparable pair is skipped and the current best is kept; with
        // an attribute, it throws.
        if (!less) {
            if (!byAttribute) continue;
            throw JinjaError::runtime("Cannot compare values of different types (" + first.description() +
                                      " and " + second.description() + ")");
        }
        if (*less) best = i;
    }
    return items[best];
}

}  // namespace

Value abs(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(0);
    bindFilterArguments(args, kwargs, none);
    if (args[0].isInt()) {
        const std::int64_t v = args[0].asInt();
        // INT64_MIN has no positive counterpart in 64 bits, so negating it would overflow.
        if (v == std::numeric_limits<std::int64_t>::min()) {
            throw JinjaError::runtime("Integer overflow in abs (" + args[0].description() + ")");
        }
        return Value(v < 0 ? -v : v);
    }
    if (args[0].isDouble()) return Value(std::fabs(args[0].asDouble()));
    throw JinjaError::runtime("abs filter requires number or integer");
}

// Ints are widened, doubles pass through, and strings are parsed whole. Anything else, or a failed
// parse, returns the default as given, whatever its kind.
Value float_(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(0.0);
    static const Parameters parameters{{"default", Value(0.0)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    const Value& input = args[0];
    if (input.isInt()) return Value(static_cast<double>(input.asInt()));
    if (input.isDouble()) return input;
    if (input.isString()) {
        if (const auto parsed = parseDouble(input.asString())) return Value(*parsed);
    }
    return bound[0];
}

Value int_(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(0);
    static const Parameters parameters{{"default", Value(0)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    const Value& input = args[0];
    if (input.isInt()) return input;
    if (input.isDouble()) {
        // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. The upper bound is exactly 2^63,
        // which is excluded.
        const double truncated = std::trunc(input.asDouble());
        // NaN, infinities and doubles beyond the 64-bit range have no integer part
        // an int can hold.
        if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
            throw JinjaError::runtime("int filter cannot convert " + input.description() + " to an integer");
        }
        return Value(static_cast<std::int64_t>(truncated));
    }
    if (input.isString()) {
        // Strings with a decimal point or surrounding spaces, such as "3.5" or " 3", fail to parse
        // and yield the default.
        if (const auto parsed = parseInteger(input.asString())) return Value(*parsed);
    }
    return bound[0];
}

Value round(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(0.0);
    static const Parameters parameters{{"precision", Value(0)}, {"method", Value("common")}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // A non-number is returned unchanged. A non-int precision counts as 0, and a non-string method
    // counts as "common".
    if (!args[0].isNumber()) return args[0];
    const double value = args[0].asNumber();
    const std::int64_t precision = bound[0].isInt() ? bound[0].asInt() : 0;
    const std::string method = bound[1].isString() ? bound[1].asString() : std::string("common");
    // An unknown method returns the value as a double, without rounding.
    if (method != "common" && method != "ceil" && method != "floor") return Value(value);
    // Clamping to ±400 keeps the exponent finite. pow then gives infinity or 0 for places beyond
    // the double range, and the two checks below handle those cases.
    const double factor = std::pow(10.0, static_cast<double>(std::clamp<std::int64_t>(precision, -400, 400)));
    const double scaled = value * factor;
    if (std::isfinite(value) && !std::isfinite(scaled)) {
        // A place finer than any a double holds (the factor, or the value
        // times it, overflows): there is nothing there to round away.
        return Value(value);
    }
    if (std::isfinite(value) && factor == 0.0) {
        // A place coarser than any a double reaches: the nearest multiple is
        // 0, and the ceiling or floor beyond 0 lies past the largest double.
        if (method == "ceil" && value > 0) return Value(HUGE_VAL);
        if (method == "floor" && value < 0) return Value(-HUGE_VAL);
        return Value(std::copysign(0.0, value));
    }
    // For example, 2.345 at precision 1: scaled is about 23.45 and rounds to 23, which divided by
    // 10 gives 2.3. std::round takes halves away from zero, so 2.5 gives 3.
    if (method == "common") return Value(std::round(scaled) / factor);
    if (method == "ceil") return Value(std::ceil(scaled) / factor);
    return Value(std::floor(scaled) / factor);
}

Value filesizeformat(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    static const Parameters parameters{{"binary", Value(false)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // Only a double is formatted; any other kind of input yields the empty string.
    if (!args[0].isDouble()) return Value(std::string());
    const double value = args[0].asDouble();
    if (!std::isfinite(value)) {
        throw JinjaError::runtime("filesizeformat filter requires a finite number");
    }
    const bool binary = bound[0].isTruthy();
    const double base = binary ? 1024.0 : 1000.0;
    // Values below the base, negatives included, are truncated to whole bytes, as in "999 Bytes".
    // The lower bound check guards the cast to a 64-bit int.
    if (value < base) {
        const double whole = std::trunc(value);
        if (whole < -9223372036854775808.0) {
            throw JinjaError::runtime("filesizeformat filter cannot format " + args[0].description());
        }
        return Value(std::to_string(static_cast<std::int64_t>(whole)) + " Bytes");
    }
    // The exponent is the whole part of the logarithm in the chosen base. 1500000 in decimal gives
    // 2 and "1.5 MB", while 2048 in binary gives 1 and "2.0 KiB". Exponents above 8 have no unit
    // and throw.
    const auto exponent = static_cast<int>(std::trunc(std::log(value) / std::log(base)));
    const std::string_view units = binary ? "KMGTPEZY" : "kMGTPEZY";
    if (exponent < 1 || exponent > static_cast<int>(units.size())) {
        throw JinjaError::runtime("filesizeformat filter cannot format " + args[0].description() +
                                  ": no unit that large");
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value / std::pow(base, exponent));
    // Units are indexed from exponent 1; the decimal kilo is a lowercase k.
    return Value(std::string(text) + " " + units[static_cast<std::size_t>(exponent - 1)] + (binary ? "iB" : "B"));
}

Value max(const ValueList& args, const ValueMap& kwargs, const Scope&) { return extreme(args, kwargs, true); }

Value min(const ValueList& args, const ValueMap& kwargs, const Scope&) { return extreme(args, kwargs, false); }

// Folds the items into start, which defaults to 0. Two ints add with an overflow check, and other
// number pairs add as doubles, so [1, 2.5] gives 3.5. A string total appends each item's
// description, and arrays concatenate. A string item after a non-string total is joined to the
// total's description; any other pairing throws.
Value sum(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isArray()) return Value(0);
    static const Parameters parameters{{"attribute", std::optional<Value>(std::in_place)}, {"start", Value(0)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    Value total = bound[1];
    for (const Value& item : args[0].asArray()) {
        const Value v = bound[0].isString() ? attributeOf(item, bound[0].asString()) : item;
        if (total.isInt() && v.isInt()) {
            std::int64_t result;
            if (__builtin_add_overflow(total.asInt(), v.asInt(), &result)) {
                throw JinjaError::runtime("Integer overflow in sum (" + total.description() + " and " +
                                          v.description() + ")");
            }
            total = Value(result);
        } else if (total.isNumber() && v.isNumber()) {
            total = Value(total.asNumber() + v.asNumber());
        } else if (total.isString()) {
            std::string text = total.asString();
            v.appendDescription(text);
            checkBuiltSize(text.size());
            total = Value(std::move(text));
        } else if (total.isArray() && v.isArray()) {
            // The combined length is checked before the copy, so an oversized concatenation fails
            // without allocating.
            checkBuiltItems(total.asArray().size() + v.asArray().size());
            ValueList items = total.asArray();
            items.insert(items.end(), v.asArray().begin(), v.asArray().end());
            total = Value(std::move(items));
        } else if (v.isString()) {
            total = Value(total.description() + v.asString());
        } else {
            throw JinjaError::runtime("Cannot add values of different types (" + total.description() + " and " +
                                      v.description() + ")");
        }
    }
    return total;
}

}  // namespace jinja::Filters
