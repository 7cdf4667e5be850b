/*
 * Keeps template variables in a chain of scopes, each with its own map and a pointer to its
 * parent. Reads walk the chain outwards from the scope at hand; plain writes go into that scope,
 * and setInChain writes where the name is already bound. A root made by make copies the built-in
 * globals into its own map. A root made by makeRoot copies nothing: it reaches the globals and the
 * caller's context through findBelow at lookup time, so its own map holds only names the template
 * binds there.
 */
#include "template/runtime/Environment.h"

#include "template/runtime/Globals.h"

namespace jinja {

namespace {

// A few names are found faster by comparing them than by hashing the name
// and dividing by the bucket count; loop and macro scopes and most render
// contexts hold a few.
template <typename Map>
auto* lookup(Map& variables, std::string_view name) {
    using Result = decltype(&variables.begin()->second);
    // Maps of up to 8 entries are scanned in order; from 9 entries on, the hash lookup is used.
    // Result is the mapped type's pointer, so it is const exactly when the map is.
    if (variables.size() <= 8) {
        for (auto& [key, value] : variables) {
            if (key == name) return Result(&value);
        }
        return Result(nullptr);
    }
    const auto it = variables.find(name);
    return it != variables.end() ? Result(&it->second) : Result(nullptr);
}

}  // namespace

std::shared_ptr<Environment> Environment::make(std::shared_ptr<Environment> parent,
                                               Variables initial) {
    // This must be read before parent is moved into the new scope below.
    const bool root = parent == nullptr;
    auto scope = std::make_shared<Environment>(Key{}, std::move(parent), std::move(initial));
    if (root) {
        scope->variables_.reserve(scope->variables_.size() + Globals::builtIn().size());
        for (const auto& [name, function] : Globals::builtIn()) {
            // insert_or_assign lets each built-in global replace a same-named initial entry.
            scope->variables_.insert_or_assign(name, function);
        }
    }
    return scope;
}

std::shared_ptr<Environment> Environment::makeRoot(const Variables& context) {
    // No globals are copied here; findBelow finds them when a name is looked up.
    auto scope = std::make_shared<Environment>(Key{}, nullptr, Variables());
    scope->context_ = &context;
    return scope;
}

const Value* Environment::findBelow(std::string_view name) const {
    // The globals replace same-named context entries, as in a root made by
    // make(nullptr, context).
    for (const auto& [globalName, function] : Globals::builtIn()) {
        // The globals are checked before the context, so a global wins over a same-named context
        // entry.
        if (globalName == name) return &function;
    }
    return lookup(*context_, name);
}

const Value* Environment::find(std::string_view name) const {
    for (const Environment* scope = this; scope != nullptr; scope = scope->parent_.get()) {
        if (const Value* value = lookup(scope->variables_, name)) return value;
        // A scope with a context ends the walk even if it has a parent. Its own variables were
        // checked first, so names the template binds at the root hide globals and context entries.
        if (scope->context_ != nullptr) return scope->findBelow(name);
    }
    return nullptr;
}

Value Environment::operator[](std::string_view name) const {
    const Value* value = find(name);
    return value != nullptr ? *value : Value::undefined();
}

void Environment::set(std::string name, Value value) {
    variables_.insert_or_assign(std::move(name), std::move(value));
}

Value& Environment::slot(std::string_view name) {
    const auto it = variables_.find(name);
    if (it != variables_.end()) return it->second;
    // A reference into an unordered_map stays valid across rehashing, so later bindings do not
    // invalidate the returned slot.
    return variables_.emplace(std::string(name), Value::undefined()).first->second;
}

Value* Environment::findInChain(std::string_view name) {
    for (Environment* scope = this; scope != nullptr; scope = scope->parent_.get()) {
        // The context and globals of a makeRoot root are never searched here. A root from make
        // holds its globals in its own map, so they can be found.
        if (Value* value = lookup(scope->variables_, name)) return value;
    }
    return nullptr;
}

void Environment::setInChain(std::string_view name, Value value) {
    Environment* scope = this;
    while (true) {
        const auto it = scope->variables_.find(name);
        if (it != scope->variables_.end()) {
            it->second = std::move(value);
            return;
        }
        // The loop breaks at the outermost scope, so an unbound name is bound there. For example,
        // in a chain of child, loop and root, a name bound nowhere ends up in the root.
        if (scope->parent_ == nullptr) break;
        scope = scope->parent_.get();
    }
    scope->variables_.insert_or_assign(std::string(name), std::move(value));
}

}  // namespace jinja
