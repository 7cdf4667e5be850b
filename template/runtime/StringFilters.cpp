// string, trim, capitalize, title.

#include "template/front/CaseMapping.h"
#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/TextOperations.h"

namespace jinja::Filters {

namespace {
const Parameters none{};
}  // namespace

Value string(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return args[0].isString() ? args[0] : Value(args[0].description());
}

Value trim(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return Value(text::trimWhitespace(args[0].asString(), true, true));
}

Value capitalize(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    const std::string& text = args[0].asString();
    if (text.empty()) return Value(std::string());
    const auto starts = characterStarts(text);
    return Value(toUpperCase(std::string_view(text).substr(0, starts[1])) +
                 toLowerCase(std::string_view(text).substr(starts[1])));
}

Value title(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (args.empty() || !args[0].isString()) return Value(std::string());
    bindFilterArguments(args, kwargs, none);
    return Value(toTitleCase(args[0].asString()));
}

}  // namespace jinja::Filters
