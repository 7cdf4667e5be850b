// dictsort, items, list, unique, batch, tojson, pprint.

#include <algorithm>

#include "OrderedCollections/OrderedSet.h"
#include "template/front/CanonicalText.h"
#include "template/front/CaseMapping.h"
#include "template/front/CodingError.h"
#include "template/front/JinjaError.h"
#include "template/runtime/RenderLimits.h"
#include "template/front/Characters.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/JsonText.h"

namespace jinja::Filters {

namespace {
// The empty declaration shared by the filters that take no options.
const Parameters none{};
}  // namespace

// Returns [key, value] pairs in the object's own order, each passed through checkedDepth. Any
// non-object input yields an empty list.
Value items(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(ValueList());
    bindFilterArguments(args, kwargs, none);
    ValueList pairs;
    if (args[0].isObject()) {
        pairs.reserve(args[0].asObject().size());
        forEachEntry(args[0].asObject(), [&](const std::string& key, const Value& value) {
            pairs.push_back(checkedDepth(Value(ValueList{Value(key), value})));
        });
    }
    return Value(std::move(pairs));
}

// A list is returned unchanged, an object gives its values, and a string gives its characters. Any
// other input yields an empty list.
Value list(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(ValueList());
    bindFilterArguments(args, kwargs, none);
    const Value& input = args[0];
    if (input.isArray()) return input;
    ValueList result;
    if (input.isObject()) {
        forEachEntry(input.asObject(), [&](const std::string&, const Value& value) { result.push_back(value); });
    } else if (input.isString()) {
        const std::string& text = input.asString();
        const auto starts = characterStarts(text);
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            result.emplace_back(text.substr(starts[i], starts[i + 1] - starts[i]));
        }
    }
    return Value(std::move(result));
}

Value tojson(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string("null"));
    // indent defaults to a default-constructed Value, which the isInt test below rejects, so the
    // output has no indentation.
    static const Parameters parameters{{"indent", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    int indent = 0;
    // Only an int of at least 1 counts, capped at 64: an indent of 100 becomes 64, while 0 or "2"
    // means none.
    if (bound[0].isInt() && bound[0].asInt() >= 1) {
        indent = static_cast<int>(std::min<std::int64_t>(bound[0].asInt(), 64));
    }
    std::string text;
    try {
        text = jsonText(args[0], indent);
    } catch (const CodingError&) {
        // Any encoding failure reported as CodingError becomes the text "null" rather than an
        // error.
        text = "null";
    }
    return Value(std::move(text));
}

}  // namespace jinja::Filters

namespace jinja::Filters {

namespace {

// The size check runs on entry to every call, so the growing text is checked at each nested value.
// Strings go between double quotes byte for byte, and nesting adds two spaces per level. For
// example, ["a",["b"]] becomes "[\n  \"a\",\n  [\n    \"b\"\n  ]\n]".
void appendPretty(std::string& out, const Value& value, std::size_t depth) {
    checkBuiltSize(out.size());
    const std::string indentation(depth * 2, ' ');
    if (value.isString()) {
        out += '"';
        out += value.asString();
        out += '"';
    } else if (value.isArray()) {
        const ValueList& items = value.asArray();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out += ",\n";
            out += indentation;
            out += "  ";
            appendPretty(out, items[i], depth + 1);
        }
        out += '\n';
        out += indentation;
        out += ']';
    } else if (value.isObject()) {
        const ValueMap& entries = value.asObject();
        if (entries.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        forEachEntry(entries, [&](const std::string& key, const Value& item) {
            if (!first) out += ",\n";
            first = false;
            out += indentation;
            out += "  \"";
            out += key;
            out += "\": ";
            appendPretty(out, item, depth + 1);
        });
        out += '\n';
        out += indentation;
        out += '}';
    } else {
        value.appendDescription(out);
    }
}

}  // namespace

// Any non-object input yields an empty list. by="value" sorts on the value's description, and any
// other by value sorts on keys. Without case_sensitive, both are lower-cased first, so "b" and "A"
// sort as "a", "b".
Value dictsort(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isObject()) return Value(ValueList());
    static const Parameters parameters{
        {"case_sensitive", Value(false)}, {"by", Value("key")}, {"reverse", Value(false)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    const bool caseSensitive = bound[0].isTruthy();
    const bool byValue = bound[1].isString() && bound[1].asString() == "value";
    const bool reversed = bound[2].isTruthy();
    struct Entry {
        std::string sortText;
        Value pair;
    };
    std::vector<Entry> entries;
    forEachEntry(args[0].asObject(), [&](const std::string& key, const Value& value) {
        std::string text = byValue ? value.description() : key;
        if (!caseSensitive) text = toLowerCase(text);
        entries.push_back({std::move(text), checkedDepth(Value(ValueList{Value(key), value}))});
    });
    // A stable sort with a strict comparison in both directions, so entries with equal sort text
    // keep the object's order even when reversed.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int order = compareCanonically(a.sortText, b.sortText);
        return reversed ? order > 0 : order < 0;
    });
    ValueList pairs;
    pairs.reserve(entries.size());
    for (Entry& entry : entries) pairs.push_back(std::move(entry.pair));
    return Value(std::move(pairs));
}

Value unique(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isArray()) return Value(ValueList());
    bindFilterArguments(args, kwargs, none);
    ordered::OrderedSet<Value> seen;
    ValueList kept;
    for (const Value& item : args[0].asArray()) {
        // Function values bypass the set and are always kept; every other item is kept only when
        // the set reports it as newly inserted.
        if (item.isFunction() || seen.append(item).inserted) kept.push_back(item);
    }
    return Value(std::move(kept));
}

Value batch(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isArray()) return Value(ValueList());
    // batchSize has no default. fillWith defaults to a default-constructed Value, which pads the
    // last chunk.
    static const Parameters parameters{{"batchSize", std::nullopt}, {"fillWith", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isInt() || bound[0].asInt() <= 0) {
        throw JinjaError::runtime("batch filter requires positive integer batchSize parameter");
    }
    const ValueList& items = args[0].asArray();
    const auto size = static_cast<std::uint64_t>(bound[0].asInt());
    if (items.empty()) return Value(ValueList());
    // A size above the cap is passed on as maxBuiltSize + 1 so the check fails, instead of adding
    // it to items.size(), where a huge size could overflow.
    checkBuiltItems(size > limits::maxBuiltSize ? limits::maxBuiltSize + 1 : items.size() + size);
    ValueList chunks;
    for (std::size_t start = 0; start < items.size(); start += size) {
        ValueList chunk;
        chunk.reserve(size);
        for (std::size_t k = 0; k < size; ++k) {
            // The last chunk is padded to full size: [1, 2, 3] in batches of 2 gives [[1, 2], [3,
            // fill]].
            chunk.push_back(start + k < items.size() ? items[start + k] : bound[1]);
        }
        chunks.push_back(checkedDepth(Value(std::move(chunk))));
    }
    return Value(std::move(chunks));
}

// With no input, returns an empty string before binding.
Value pprint(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    std::string text;
    appendPretty(text, args[0], 0);
    return Value(std::move(text));
}

}  // namespace jinja::Filters
