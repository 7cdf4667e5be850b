// sort, groupby, slice, map, select, reject, selectattr, rejectattr, attr.

#include <algorithm>

#include "OrderedCollections/OrderedDictionary.h"
#include "template/front/CaseMapping.h"
#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/Interpreter.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::Filters {

namespace {

// Every filter here returns an empty list, not an error, when there is no input or the input is
// not an array.
bool arrayInput(const ValueList& args) { return !args.empty() && args[0].isArray(); }

// select and reject: keepWhen is true for select.
Value selectItems(const ValueList& args, const ValueMap& kwargs, const Scope& env, bool keepWhen) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{{"testname", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    ValueList kept;
    for (const Value& item : args[0].asArray()) {
        bool passed;
        // args[1] is the test name, and args[2] onward are extra test arguments. For example,
        // select("divisibleby", 3) calls the test with [item, 3].
        if (bound[0].isString()) {
            ValueList testArgs{item};
            if (args.size() > 2) testArgs.insert(testArgs.end(), args.begin() + 2, args.end());
            passed = Interpreter::evaluateTest(bound[0].asString(), testArgs, env);
        } else {
            // With no test name, an item passes when it is truthy.
            passed = item.isTruthy();
        }
        // select keeps items that pass and reject keeps items that fail. Either way the original
        // item is kept.
        if (passed == keepWhen) kept.push_back(item);
    }
    return Value(std::move(kept));
}

Value selectByAttribute(const ValueList& args, const ValueMap& kwargs, const Scope& env,
                        bool keepWhen, const char* message) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{{"attribute", std::nullopt}, {"testname", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isString()) throw JinjaError::runtime(message);
    ValueList kept;
    for (const Value& item : args[0].asArray()) {
        // The test runs on the attribute, but the item itself is what gets kept.
        const Value attribute = attributeOf(item, bound[0].asString());
        bool passed;
        if (bound[1].isString()) {
            ValueList testArgs{attribute};
            // The extra test arguments start at args[3], because args[1] is the attribute and
            // args[2] is the test name.
            if (args.size() > 3) testArgs.insert(testArgs.end(), args.begin() + 3, args.end());
            passed = Interpreter::evaluateTest(bound[1].asString(), testArgs, env);
        } else {
            passed = attribute.isTruthy();
        }
        if (passed == keepWhen) kept.push_back(item);
    }
    return Value(std::move(kept));
}

}  // namespace

Value sort(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{
        {"reverse", Value(false)}, {"case_sensitive", Value(true)}, {"attribute", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    const bool reversed = bound[0].isTruthy();
    const bool caseSensitive = bound[1].isTruthy();
    const Value attribute = bound[2];
    // The sort works on a copy, so the input list is left unchanged.
    ValueList items = args[0].asArray();
    if (items.size() < 2) return Value(std::move(items));
    const auto compare = [&](const Value& a, const Value& b) {
        // When an attribute is given it takes precedence, and case_sensitive is then ignored.
        if (attribute.isString()) {
            return attributeOf(a, attribute.asString()).compare(attributeOf(b, attribute.asString()));
        }
        if (!caseSensitive && a.isString() && b.isString()) {
            return Value(toLowerCase(a.asString())).compare(Value(toLowerCase(b.asString())));
        }
        return a.compare(b);
    };
    // A stable sort with reverse expressed as order > 0 keeps equal items in input order in both
    // directions. For example, [b1, a, b2] reversed gives [b1, b2, a].
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        const int order = compare(a, b);
        return reversed ? order > 0 : order < 0;
    });
    return Value(std::move(items));
}

Value groupby(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{{"attribute", std::nullopt}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isString()) throw JinjaError::runtime("groupby filter requires attribute parameter");
    // Groups keep the order in which their attribute value first appears.
    ordered::OrderedDictionary<Value, ValueList> groups;
    for (const Value& item : args[0].asArray()) {
        groups.getOrInsert(attributeOf(item, bound[0].asString()), ValueList()).push_back(item);
    }
    ValueList result;
    result.reserve(groups.size());
    for (const auto& entry : groups) {
        // Each group object nests the items one level deeper, so it is checked with checkedDepth.
        result.push_back(checkedDepth(Value::object({{"grouper", entry.key}, {"list", Value(entry.value)}})));
    }
    return Value(std::move(result));
}

Value slice(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{{"numSlices", std::nullopt}, {"fillWith", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    // Requiring numSlices to be at least 1 also rules out the division by zero below.
    if (!bound[0].isInt() || bound[0].asInt() < 1) {
        throw JinjaError::runtime("slice filter requires positive integer numSlices parameter");
    }
    const ValueList& items = args[0].asArray();
    const auto n = static_cast<std::uint64_t>(bound[0].asInt());
    const std::uint64_t c = items.size();
    // rows is c / n rounded up. Slice j takes the items at j, j + n, j + 2n, and so on, filling
    // positions at or past c with fillWith. For example, with c = 7 and n = 3 the slices are [0,
    // 3, 6], [1, 4, fill] and [2, 5, fill].
    const std::uint64_t rows = c / n + (c % n != 0 ? 1 : 0);
    // The total built is rows * n, which is below c + n. Checking c + n up front stops a huge
    // numSlices before reserve allocates.
    checkBuiltItems(c + n);
    ValueList slices;
    slices.reserve(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        ValueList column;
        column.reserve(rows);
        for (std::uint64_t i = 0; i < rows; ++i) {
            const std::uint64_t p = i * n + j;
            column.push_back(p < c ? items[p] : bound[1]);
        }
        slices.push_back(checkedDepth(Value(std::move(column))));
    }
    return Value(std::move(slices));
}

Value map(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    if (!arrayInput(args)) return Value(ValueList());
    static const Parameters parameters{{"filterName", Value::null()}, {"attribute", Value::null()}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    ValueList result;
    // filterName takes precedence over attribute. With neither given, the result is an empty list.
    if (bound[0].isString()) {
        static const ValueMap noKeywords;
        for (const Value& item : args[0].asArray()) {
            // Each item is passed to the filter alone, with no further arguments or keywords.
            result.push_back(applyFilter(bound[0].asString(), ValueList{item}, noKeywords, env));
        }
    } else if (bound[1].isString()) {
        for (const Value& item : args[0].asArray()) result.push_back(attributeOf(item, bound[1].asString()));
    }
    return Value(std::move(result));
}

Value select(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    return selectItems(args, kwargs, env, true);
}

Value reject(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    return selectItems(args, kwargs, env, false);
}

Value selectattr(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    return selectByAttribute(args, kwargs, env, true, "selectattr filter requires attribute parameter");
}

Value rejectattr(const ValueList& args, const ValueMap& kwargs, const Scope& env) {
    return selectByAttribute(args, kwargs, env, false, "rejectattr filter requires attribute parameter");
}

Value attr(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    // With no input at all, the result is undefined rather than an error.
    if (args.empty()) return Value::undefined();
    static const Parameters parameters{{"attribute", std::nullopt}};
    const auto bound = bindFilterArguments(args, kwargs, parameters);
    if (!bound[0].isString()) throw JinjaError::runtime("attr filter requires attribute parameter");
    return attributeOf(args[0], bound[0].asString());
}

}  // namespace jinja::Filters
