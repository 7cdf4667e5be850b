#include "template/runtime/RenderLimits.h"

#include "template/front/JinjaError.h"

namespace jinja {

namespace {
thread_local int nesting = 0;
#if defined(VELMORAND_FUZZING)
thread_local long steps = 0;
#endif
}  // namespace

void startRenderBudget() {
#if defined(VELMORAND_FUZZING)
    steps = 0;
#endif
}

NestingGuard::NestingGuard() {
#if defined(VELMORAND_FUZZING)
    if (++steps > maxFuzzingSteps) throw JinjaError::runtime("Render exceeds the fuzzing step budget");
#endif
    if (nesting >= limits::maxRenderNesting) {
        throw JinjaError::runtime("Template evaluation nests too deeply (more than " +
                                  std::to_string(limits::maxRenderNesting) + " levels)");
    }
    ++nesting;
}

NestingGuard::~NestingGuard() { --nesting; }

void checkBuiltSize(std::size_t size) {
    if (size > limits::maxBuiltSize) {
        throw JinjaError::runtime("Result is too large (more than " +
                                  std::to_string(limits::maxBuiltSize) + " bytes or items)");
    }
}

void checkBuiltItems(std::size_t count) {
    checkBuiltSize(count > limits::maxBuiltSize / sizeof(Value) ? limits::maxBuiltSize + 1 : count * sizeof(Value));
}

void appendChecked(std::string& out, std::string_view text) {
    checkBuiltSize(out.size() + text.size());
    out.append(text);
}

const Value& checkedDepth(const Value& value) {
    if ((value.isArray() || value.isObject()) && value.depth() > limits::maxDepth) {
        throw JinjaError::runtime("Value nesting is too deep (more than " +
                                  std::to_string(limits::maxDepth) + " levels)");
    }
    return value;
}

}  // namespace jinja
