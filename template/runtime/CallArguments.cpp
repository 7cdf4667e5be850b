/*
 * Binds a built-in's call arguments to its declared parameters. Positional arguments fill
 * parameters in declaration order, keywords fill them by name, and any parameter still empty takes
 * its declared default or raises an error. Parameters keeps the declaration list and finds a name
 * by a linear scan, which resolveCallArguments uses for every keyword.
 */
#include "template/runtime/CallArguments.h"

#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"

namespace jinja {

Parameters::Parameters(std::initializer_list<Parameter> parameters) : parameters_(parameters) {}

// A linear scan; if two parameters share a name, the first one wins.
std::optional<std::size_t> Parameters::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].name == name) return i;
    }
    return std::nullopt;
}

std::vector<Value> resolveCallArguments(std::span<const Value> args, const ValueMap& kwargs,
                                        const Parameters& parameters) {
    std::vector<std::optional<Value>> bound(parameters.size());
    // Extra positional arguments are dropped rather than rejected.
    const std::size_t positional = std::min(args.size(), parameters.size());
    for (std::size_t i = 0; i < positional; ++i) {
        const std::string_view name = parameters[i].name;
        if (!kwargs.empty() && kwargs.contains(name)) {
            throw JinjaError::runtime("Argument '" + std::string(name) +
                                      "' passed both positionally and as keyword.");
        }
        bound[i] = args[i];
    }
    forEachEntry(kwargs, [&](const std::string& name, const Value& value) {
        const auto index = parameters.indexOf(name);
        if (!index) {
            throw JinjaError::runtime("Unexpected keyword argument '" + name + "' for filter.");
        }
        // A keyword cannot overwrite a positional value, because that conflict has already thrown
        // above.
        bound[*index] = value;
    });
    std::vector<Value> result;
    result.reserve(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (bound[i]) {
            result.push_back(std::move(*bound[i]));
        } else if (parameters[i].defaultValue) {
            // The default is copied, so the shared declaration is left unchanged.
            result.push_back(*parameters[i].defaultValue);
        } else {
            throw JinjaError::runtime("Missing required argument '" + std::string(parameters[i].name) +
                                      "' for filter.");
        }
    }
    return result;
}

}  // namespace jinja
