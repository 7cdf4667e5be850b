#pragma once

// A compact text form of syntax trees for test expectations, such as
// "add(1, multiply(2, 3))" or "for(x in xs){text 'a'}".

#include <string>

#include "template/front/Node.h"

namespace jinja::testing {

std::string show(const Expression& expression);
std::string show(const Node& node);
std::string show(const NodeList& nodes);

}  // namespace jinja::testing
