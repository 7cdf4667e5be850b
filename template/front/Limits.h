#pragma once

// Limits shared by the whole template engine (front end and runtime), kept in
// one place so that the parser, the values and the interpreter agree.

#include <cstddef>

namespace jinja::limits {

// The largest string or list (in bytes, or in elements) that an operation may
// build: a larger result is an error rather than an attempt to allocate it.
inline constexpr std::size_t maxBuiltSize = 64u * 1024u * 1024u;

// The deepest nesting of syntax trees (expressions, block statements) and of
// values (arrays and objects inside each other). Printing, comparing, hashing,
// evaluating and destroying recurse over these structures, so their depth is
// bounded well below what a thread's stack can hold.
inline constexpr int maxDepth = 256;

// Throws JinjaError (runtime) "Result would exceed ..." when a string of the
// given size in bytes would pass maxBuiltSize.
void checkResultSize(std::size_t size);

}  // namespace jinja::limits
