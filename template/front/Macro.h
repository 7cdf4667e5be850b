#pragma once

// The value a macro definition creates: its name, parameter names, default
// expressions and body, shared with the syntax tree it came from.

#include <string>
#include <vector>

#include "template/front/Expression.h"
#include "template/front/Node.h"

namespace jinja {

struct Macro {
    std::string name;
    std::vector<std::string> parameters;
    ExpressionMap defaults;
    NodeList body;

    friend bool operator==(const Macro& a, const Macro& b);
    void hashInto(ordered::Hasher& hasher) const;
};

}  // namespace jinja
