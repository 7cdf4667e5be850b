#pragma once

// Bounds a render keeps because templates come from downloaded files: the
// nesting of evaluation (expressions, statements, macro and caller calls)
// against the thread's stack, the size of what a render builds, and the
// nesting of values that printing, hashing and destruction recurse over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "template/front/Limits.h"
#include "template/front/Value.h"

namespace jinja {

namespace limits {
// Levels of nested evaluation a render may hold on its thread's stack.
inline constexpr int maxRenderNesting = 768;
}  // namespace limits

// Every render has a budget of evaluation steps (each evaluated expression or
// statement is one) and of the text its values hold together, because a
// downloaded template can ask for a macro that calls itself twice per level,
// loops of billions of iterations, or many values of the largest size. Real
// chat templates take tens of steps per message (a conversation of a thousand
// messages stays under a tenth of the step budget) and hold little more than
// the conversation.
namespace limits {
inline constexpr long maxRenderSteps = 5'000'000;
inline constexpr std::int64_t maxRenderHeldText = 512LL * 1024 * 1024;
}  // namespace limits

struct RenderBudget {
    long steps = limits::maxRenderSteps;
    std::int64_t heldText = limits::maxRenderHeldText;
};

// Replaces the budget of the renders started on this thread while it lives
// (for callers that know their templates, and for tests).
class ScopedRenderBudget {
public:
    explicit ScopedRenderBudget(RenderBudget budget);
    ~ScopedRenderBudget();
    ScopedRenderBudget(const ScopedRenderBudget&) = delete;
    ScopedRenderBudget& operator=(const ScopedRenderBudget&) = delete;

private:
    RenderBudget previous_;
};

// Starts the budget of a render on this thread: no steps taken, and the text
// held by values alive now (the caller's context) not counted.
void startRenderBudget();

// Counts one level of nested evaluation on this thread while it lives; throws
// JinjaError (runtime) when the render nests deeper than maxRenderNesting.
class NestingGuard {
public:
    // Inline: every evaluated expression takes one.
    NestingGuard() {
        countStep();
        if (renderNesting >= limits::maxRenderNesting) nestingTooDeep();
        ++renderNesting;
    }
    ~NestingGuard() { --renderNesting; }

    // One step of the render's budget (each nested evaluation takes one, and
    // so does each loop iteration, whose body may be empty).
    static void countStep() {
        if (++renderSteps > budget.steps || heldTextBytes() - heldAtStart > budget.heldText) overBudget();
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    friend void startRenderBudget();
    friend class ScopedRenderBudget;
    static inline thread_local int renderNesting = 0;
    static inline thread_local long renderSteps = 0;
    static inline thread_local RenderBudget budget;
    static inline thread_local std::int64_t heldAtStart = 0;
    [[noreturn]] static void nestingTooDeep();
    [[noreturn]] static void overBudget();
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
