#pragma once

// The JSON form of syntax trees: every node, expression, statement and loop
// variable is an object with exactly one member, named after its case, whose
// value holds the case's members ("_0", "_1", ... for unlabelled ones, absent
// optionals left out). Ordered maps are flat arrays of alternating keys and
// expressions; keyword-argument maps are objects. Reading throws CodingError;
// reading an object that names no case or two cases fails with "Invalid
// number of keys found, expected one.".

#include <nlohmann/json_fwd.hpp>

#include "template/front/Expression.h"
#include "template/front/Node.h"

namespace jinja {

void to_json(nlohmann::json& json, const Expression& expression);
void to_json(nlohmann::json& json, const Node& node);
void to_json(nlohmann::json& json, const NodeList& nodes);
void to_json(nlohmann::json& json, const Statement& statement);
void to_json(nlohmann::json& json, const LoopVar& loopVar);
void to_json(nlohmann::json& json, UnaryOp op);
void to_json(nlohmann::json& json, BinaryOp op);
// An ordered map as [key, expression, key, expression, ...].
nlohmann::json orderedMapToJson(const ExpressionMap& map);

Expression expressionFromJson(const nlohmann::json& json);
void from_json(const nlohmann::json& json, Expression& expression);
Node nodeFromJson(const nlohmann::json& json);
NodeList nodeListFromJson(const nlohmann::json& json);
Statement statementFromJson(const nlohmann::json& json);
LoopVar loopVarFromJson(const nlohmann::json& json);
UnaryOp unaryOpFromJson(const nlohmann::json& json);
BinaryOp binaryOpFromJson(const nlohmann::json& json);
ExpressionMap orderedMapFromJson(const nlohmann::json& json);

}  // namespace jinja
