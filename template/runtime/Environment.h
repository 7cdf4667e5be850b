#pragma once

// One scope of template variables. Scopes form a chain through their parents:
// the root scope of a render holds the built-in global functions and the
// caller's context; loops, macro calls, call blocks and caller calls hang
// child scopes below it. Reading a name walks the chain outwards; writing a
// name writes into the scope at hand.
//
// Threads: a scope is not guarded. The scopes a render makes belong to that
// render alone; a scope passed to several renders (Template::render's
// environment argument, which each render writes its context into) must not
// serve two of them at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "template/front/Value.h"

namespace jinja {

// Variable maps of scopes and render contexts. Hashing is by the bytes of the
// name (FNV-1a, inline: names are short and every lookup of a name hashes it
// once per scope it passes); names come from identifiers of the template and
// keys of the context.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : name) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash ^ (hash >> 32));
    }
};
using Variables = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

class Environment {
public:
    // A scope below the parent holding exactly the initial entries; a root
    // scope (no parent) then writes every built-in global function over any
    // same-named initial entry.
    static std::shared_ptr<Environment> make(std::shared_ptr<Environment> parent,
                                             Variables initial = {});
    // The root scope of a render that reads the caller's variables in place
    // instead of copying them: it behaves as make(nullptr, *context) would,
    // its own variables holding only what the template binds at the root.
    // The context must outlive the scope and stay unchanged while it lives.
    static std::shared_ptr<Environment> makeRoot(const Variables& context);

    // The value bound to the name here or in the nearest enclosing scope, or
    // null when no scope binds it (the caller then has undefined).
    const Value* find(std::string_view name) const;
    // The value bound to the name, undefined when none is.
    Value operator[](std::string_view name) const;

    // Binds the name in this scope's own variables.
    void set(std::string name, Value value);
    // This scope's own variable of the name, bound to undefined first when it
    // is not bound here; the reference stays valid while the scope lives
    // (nothing unbinds a name during a render).
    Value& slot(std::string_view name);
    // Writes the value where the name is already bound; binds it in the root
    // when no scope of the chain does.
    void setInChain(std::string_view name, Value value);
    // The variable that setInChain would write: the name's binding in the
    // own variables of the nearest scope of the chain, or null (never a
    // render root's context or globals).
    Value* findInChain(std::string_view name);

    const std::shared_ptr<Environment>& parent() const noexcept { return parent_; }
    Variables& variables() noexcept { return variables_; }
    const Variables& variables() const noexcept { return variables_; }

    // Settable flags that no part of the engine reads.
    bool lstripBlocks = false;
    bool trimBlocks = false;

private:
    // Lets make_shared reach the constructor (one allocation per scope) while
    // only the factories above can name the key.
    struct Key {
        explicit Key() = default;
    };

public:
    Environment(Key, std::shared_ptr<Environment> parent, Variables initial)
        : parent_(std::move(parent)), variables_(std::move(initial)) {}

private:

    // A render root's names below its own variables: the built-in globals,
    // then the caller's context (null for every other scope).
    const Value* findBelow(std::string_view name) const;

    std::shared_ptr<Environment> parent_;
    Variables variables_;
    const Variables* context_ = nullptr;
};

using Scope = std::shared_ptr<Environment>;

}  // namespace jinja
