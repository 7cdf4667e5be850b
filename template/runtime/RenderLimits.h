#pragma once

// Bounds a render keeps because templates come from downloaded files: the
// nesting of evaluation (expressions, statements, macro and caller calls)
// against the thread's stack, the size of what a render builds, and the
// nesting of values that printing, hashing and destruction recurse over.

#include <cstddef>
#include <string>
#include <string_view>

#include "template/front/Limits.h"
#include "template/front/Value.h"

namespace jinja {

namespace limits {
// Levels of nested evaluation a render may hold on its thread's stack.
inline constexpr int maxRenderNesting = 768;
}  // namespace limits

#if defined(VELMORAND_FUZZING)
// Fuzzing builds bound the work of one render as well (loops inside loops can
// ask for far more iterations than a fuzzer run can wait for); a render that
// takes more steps fails with a runtime error.
inline constexpr long maxFuzzingSteps = 2'000'000;
#endif

// Starts the step count of a render (fuzzing builds only; otherwise nothing).
void startRenderBudget();

// Counts one level of nested evaluation on this thread while it lives; throws
// JinjaError (runtime) when the render nests deeper than maxRenderNesting.
class NestingGuard {
public:
    // Inline: every evaluated expression takes one.
    NestingGuard() {
#if defined(VELMORAND_FUZZING)
        countFuzzingStep();
#endif
        if (renderNesting >= limits::maxRenderNesting) nestingTooDeep();
        ++renderNesting;
    }
    ~NestingGuard() { --renderNesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static inline thread_local int renderNesting = 0;
    [[noreturn]] static void nestingTooDeep();
#if defined(VELMORAND_FUZZING)
    static void countFuzzingStep();
#endif
};

// Throws JinjaError (runtime) when a string or list of the given size would
// exceed limits::maxBuiltSize.
void checkBuiltSize(std::size_t size);
// The same for a list of the given number of values, counted by the memory
// the values take.
void checkBuiltItems(std::size_t count);
// Appends text to a render's output within limits::maxBuiltSize.
void appendChecked(std::string& out, std::string_view text);
// The value itself, or JinjaError (runtime) when arrays and objects nest in it
// deeper than limits::maxDepth, or when the tree they form (shared parts
// counted each time they occur) has more nodes than a built list may hold.
const Value& checkedDepth(const Value& value);

}  // namespace jinja
