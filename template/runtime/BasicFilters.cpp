// upper, lower, length, join, default, first, last, random, reverse.

#include "template/front/CaseMapping.h"
#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/RandomSource.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::Filters {

namespace {

// The empty declaration shared by the filters that take no options.
const Parameters none{};

Value caseMapped(const ValueList& args, const ValueMap& kwargs, const char* message,
                 std::string (*map)(std::string_view)) {
    // The input is checked before binding, so a non-string input reports this message ahead of any
    // argument error.
    if (args.empty() || !args[0].isString()) throw JinjaError::runtime(message);
    bindFilterArguments(args, kwargs, none);
    return Value(map(args[0].asString()));
}

// As used here, starts has one more entry than there are characters; entry i + 1 marks where
// character i ends, so i runs up to starts.size() - 2.
std::string character(const std::string& text, const std::vector<std::uint32_t>& starts,
                      std::size_t i) {
    return text.substr(starts[i], starts[i + 1] - starts[i]);
}

// With no input, the result is undefined before any binding; an empty string or list is undefined
// too. For "ab" with starts {0, 1, 2}, first takes bytes 0 to 1 and last takes index 1, bytes 1 to
// 2.
Value firstOrLast(const ValueList& args, const ValueMap& kwargs, bool wantFirst,
                  const char* message) {
    if (args.empty()) return Value::undefined();
    bindFilterArguments(args, kwargs, none);
    const Value& input = args[0];
    if (input.isString()) {
        const std::string& text = input.asString();
        if (text.empty()) return Value::undefined();
        const auto starts = characterStarts(text);
        return Value(character(text, starts, wantFirst ? 0 : starts.size() - 2));
    }
    if (input.isArray()) {
        const ValueList& items = input.asArray();
        if (items.empty()) return Value::undefined();
        return wantFirst ? items.front() : items.back();
    }
    throw JinjaError::runtime(message);
}

}  // namespace

Value upper(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    return caseMapped(args, kwargs, "upper filter requires string", toUpperCase);
}

Value lower(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    return caseMapped(args, kwargs, "lower filter requires string", toLowerCase);
}

// Binds before looking at the input, so calling it with no arguments ends in the final throw. A
// string counts characters, not bytes, and undefined counts as 0.
Value length(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    bindFilterArguments(args, kwargs, none);
    if (!args.empty()) {
        const Value& input = args[0];
        switch (input.kind()) {
            case Value::Kind::string: return Value(static_cast<std::int64_t>(characterCount(input.asString())));
            case Value::Kind::array: return Value(static_cast<std::int64_t>(input.asArray().size()));
            case Value::Kind::object: return Value(static_cast<std::int64_t>(input.asObject().size()));
            case Value::Kind::undefined: return Value(0);
            default: break;
        }
    }
    throw JinjaError::runtime("length filter requires string, array, or object");
}

Value join(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isArray()) throw JinjaError::runtime("join filter requires array");
    // separator defaults to "", and attribute defaults to null, which means each item is joined
    // itself.
    static const Parameters parameters{{"separator", Value("")}, {"attribute", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isString()) throw JinjaError::runtime("join filter requires string separator");
    if (!bound[1].isNull() && !bound[1].isString()) throw JinjaError::runtime("join filter requires string attribute");
    const std::string& separator = bound[0].asString();
    std::string result;
    bool firstItem = true;
    for (const Value& item : args[0].asArray()) {
        // The separator goes before every item except the first, and each append is size-checked.
        if (!firstItem) appendChecked(result, separator);
        firstItem = false;
        std::string piece;
        if (bound[1].isString()) {
            attributeOf(item, bound[1].asString()).appendDescription(piece);
        } else {
            item.appendDescription(piece);
        }
        appendChecked(result, piece);
    }
    return Value(std::move(result));
}

// The input is copied before binding. With the boolean flag off, only undefined is replaced; with
// it on, false is replaced too. For example, false|default("x", true) gives "x", while "" and 0
// are kept.
Value default_(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    static const Parameters parameters{{"default_value", std::nullopt}, {"boolean", Value(false)}};
    const Value input = args.empty() ? Value::undefined() : args[0];
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (input.isUndefined()) return bound[0];
    if (!bound[1].isTruthy()) return input;
    return input.isBoolean() && !input.asBoolean() ? bound[0] : input;
}

Value first(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    return firstOrLast(args, kwargs, true, "first filter requires array or string");
}

Value last(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    return firstOrLast(args, kwargs, false, "last filter requires array or string");
}

// Picks one character of a string, one element of a list, or one key of an object, using
// RandomSource::uniform on the count of choices. Any empty or other input yields undefined instead
// of throwing.
Value random(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value::undefined();
    bindFilterArguments(args, kwargs, none);
    const Value& input = args[0];
    if (input.isString() && !input.asString().empty()) {
        const auto starts = characterStarts(input.asString());
        return Value(character(input.asString(), starts, RandomSource::uniform(starts.size() - 1)));
    }
    if (input.isArray() && !input.asArray().empty()) {
        return input.asArray()[RandomSource::uniform(input.asArray().size())];
    }
    if (input.isObject() && !input.asObject().empty()) {
        return Value(entryAt(input.asObject(), RandomSource::uniform(input.asObject().size())).key);
    }
    return Value::undefined();
}

Value reverse(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value::undefined();
    bindFilterArguments(args, kwargs, none);
    const Value& input = args[0];
    // Walks the characters backwards but copies the bytes of each character in order, so
    // multi-byte characters stay intact.
    if (input.isString()) {
        const std::string& text = input.asString();
        const auto starts = characterStarts(text);
        std::string result;
        result.reserve(text.size());
        for (std::size_t i = starts.size() - 1; i > 0; --i) result.append(character(text, starts, i - 1));
        return Value(std::move(result));
    }
    if (input.isArray()) {
        ValueList items(input.asArray().rbegin(), input.asArray().rend());
        return Value(std::move(items));
    }
    throw JinjaError::runtime("reverse filter requires array or string");
}

}  // namespace jinja::Filters
