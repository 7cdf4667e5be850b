/*
 * Implements the out-of-line parts of the render limits. These are: installing and restoring a
 * thread's budget, resetting its counters at the start of a render, the errors that NestingGuard
 * throws, size checks for built strings and lists, and checkedDepth. checkedDepth walks a value's
 * shared container graph to bound both its depth and the size of its expanded tree. The counters
 * are NestingGuard's thread_local statics, so startRenderBudget must run on the rendering thread
 * before each render.
 */
#include "template/runtime/RenderLimits.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"

namespace jinja {

// Saves the budget in force so the destructor can put it back. Nested scopes therefore restore in
// reverse order.
ScopedRenderBudget::ScopedRenderBudget(RenderBudget budget) : previous_(NestingGuard::budget) {
    NestingGuard::budget = budget;
}

ScopedRenderBudget::~ScopedRenderBudget() { NestingGuard::budget = previous_; }

void startRenderBudget() {
    NestingGuard::renderSteps = 0;
    // Takes a snapshot of the held text now, so that countStep counts only the text the render
    // adds on top of the caller's context.
    NestingGuard::heldAtStart = heldTextBytes();
}

void NestingGuard::overBudget() {
    // Steps are checked first. When both budgets are exceeded, the step message is the one
    // reported.
    if (renderSteps > budget.steps) {
        throw JinjaError::runtime("Render takes too many steps (more than " + std::to_string(budget.steps) +
                                  "): the template loops or recurses without a practical end");
    }
    throw JinjaError::runtime("Render holds too much text (more than " + std::to_string(budget.heldText) +
                              " bytes in its values)");
}

void NestingGuard::nestingTooDeep() {
    throw JinjaError::runtime("Template evaluation nests too deeply (more than " +
                              std::to_string(limits::maxRenderNesting) + " levels)");
}

void checkBuiltSize(std::size_t size) {
    if (size > limits::maxBuiltSize) {
        throw JinjaError::runtime("Result is too large (more than " +
                                  std::to_string(limits::maxBuiltSize) + " bytes or items)");
    }
}

void checkBuiltItems(std::size_t count) {
    // count * sizeof(Value) could overflow. A count above maxBuiltSize / sizeof(Value) is replaced
    // by maxBuiltSize + 1, which always throws.
    checkBuiltSize(count > limits::maxBuiltSize / sizeof(Value) ? limits::maxBuiltSize + 1 : count * sizeof(Value));
}

void appendChecked(std::string& out, std::string_view text) {
    // The check runs before the append, so out never grows past the limit.
    checkBuiltSize(out.size() + text.size());
    out.append(text);
}

namespace {

[[noreturn]] void tooDeep() {
    throw JinjaError::runtime("Value nesting is too deep (more than " + std::to_string(limits::maxDepth) +
                              " levels)");
}

// Arrays and objects share their storage, so a value built by nesting one
// value twice, again and again ({% set v = [v, v] %}), is a small graph whose
// tree is exponentially large. The walk visits each storage once and
// measures the depth and the size of the tree that printing, comparing and
// hashing would walk.
class ShapeWalk {
public:
    struct Shape {
        int depth = 1;
        std::size_t nodes = 1;
    };

    // A scalar returns the default shape of depth 1 and one node. level is 1 at the root.
    Shape walk(const Value& value, int level) {
        if (!value.isArray() && !value.isObject()) return {};
        if (level > limits::maxDepth) tooDeep();
        const void* storage = value.isArray() ? static_cast<const void*>(&value.asArray())
                                              : static_cast<const void*>(&value.asObject());
        if (const Shape* found = seen(storage)) {
            // A container already measured at a shallower level can recur deeper, so its
            // remembered depth is checked again against the current level. For example, depth 3
            // found at level maxDepth - 1 gives maxDepth + 1, which throws.
            if (level + found->depth - 1 > limits::maxDepth) tooDeep();
            return *found;
        }
        Shape shape;
        const auto add = [&](const Value& element) {
            const Shape inner = walk(element, level + 1);
            shape.depth = std::max(shape.depth, inner.depth + 1);
            shape.nodes += inner.nodes;
            // Shared children add their full memoized node counts, so nodes measures the expanded
            // tree without walking it. For {% set v = [v, v] %} applied k times, the count is
            // 2^(k+1) - 1. Checking after every child stops the walk early.
            checkBuiltItems(shape.nodes);
        };
        if (value.isArray()) {
            for (const Value& element : value.asArray()) add(element);
        } else {
            forEachEntry(value.asObject(), [&](const std::string&, const Value& element) { add(element); });
        }
        // The shape is memoized only once all of its children have been measured.
        remember(storage, shape);
        return shape;
    }

private:
    // Most values checked hold a few containers (a namespace, a pair, a
    // message): those are remembered without allocating.
    static constexpr std::size_t fewSize = 8;
    struct Seen {
        const void* storage;
        Shape shape;
    };

    // Scans the inline slots first and goes to the hash map only once it has entries.
    const Shape* seen(const void* storage) const {
        for (std::size_t i = 0; i < fewCount_; ++i) {
            if (few_[i].storage == storage) return &few_[i].shape;
        }
        if (many_.empty()) return nullptr;
        const auto found = many_.find(storage);
        return found != many_.end() ? &found->second : nullptr;
    }

    void remember(const void* storage, Shape shape) {
        if (fewCount_ < fewSize) {
            few_[fewCount_++] = {storage, shape};
        } else {
            many_.emplace(storage, shape);
        }
    }

    std::array<Seen, fewSize> few_;
    std::size_t fewCount_ = 0;
    std::unordered_map<const void*, Shape> many_;
};

}  // namespace

const Value& checkedDepth(const Value& value) {
    // Scalars need no walk.
    if (value.isArray() || value.isObject()) ShapeWalk().walk(value, 1);
    return value;
}

}  // namespace jinja
