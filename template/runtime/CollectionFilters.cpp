// items, list, tojson.

#include "template/front/CodingError.h"
#include "template/front/Characters.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/JsonText.h"

namespace jinja::Filters {

namespace {
const Parameters none{};
}  // namespace

Value items(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(ValueList());
    bindFilterArguments(args, kwargs, none);
    ValueList pairs;
    if (args[0].isObject()) {
        pairs.reserve(args[0].asObject().size());
        forEachEntry(args[0].asObject(), [&](const std::string& key, const Value& value) {
            pairs.push_back(Value(ValueList{Value(key), value}));
        });
    }
    return Value(std::move(pairs));
}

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
    static const Parameters parameters{{"indent", std::optional<Value>(std::in_place)}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    int indent = 0;
    if (bound[0].isInt() && bound[0].asInt() >= 1) {
        indent = static_cast<int>(std::min<std::int64_t>(bound[0].asInt(), 64));
    }
    std::string text;
    try {
        text = jsonText(args[0], indent);
    } catch (const CodingError&) {
        text = "null";
    }
    return Value(std::move(text));
}

}  // namespace jinja::Filters
