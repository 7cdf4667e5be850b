#pragma once

// The one argument-binding routine of the built-ins: positional and keyword
// arguments are matched to a declared list of parameter names with defaults,
// giving exactly one value per parameter, in declaration order.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template/front/Value.h"

namespace jinja {

struct Parameter {
    std::string_view name;
    // Absent for a required parameter; a default may itself be null.
    std::optional<Value> defaultValue;
};

// A built-in's constant parameter declaration.
class Parameters {
public:
    Parameters(std::initializer_list<Parameter> parameters);

    std::size_t size() const noexcept { return parameters_.size(); }
    const Parameter& operator[](std::size_t i) const { return parameters_[i]; }
    // The position of the named parameter, or none.
    std::optional<std::size_t> indexOf(std::string_view name) const;

private:
    std::vector<Parameter> parameters_;
};

// One value per parameter, in declaration order. Throws JinjaError (runtime):
// "Argument 'x' passed both positionally and as keyword." when a positional
// argument's parameter is also given by keyword; "Unexpected keyword argument
// 'x' for filter." for a keyword that names no parameter; "Missing required
// argument 'x' for filter." for a required parameter left without a value.
// Positional arguments beyond the parameters are dropped.
std::vector<Value> resolveCallArguments(std::span<const Value> args, const ValueMap& kwargs,
                                        const Parameters& parameters);

}  // namespace jinja
