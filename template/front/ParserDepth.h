/*
 * Counts the parser's live recursion in depth_ and throws a parser JinjaError past
 * limits::maxDepth, using one shared message that callers compare by value to recognise this
 * failure.
 */
#pragma once

// Internal to the parser: the recursion guard and the depth message.

#include <string>

#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "template/front/Parser.h"

namespace jinja {

inline const std::string& nestingTooDeepMessage() {
    static const std::string message =
        "Template nesting is too deep (more than " + std::to_string(limits::maxDepth) + " levels)";
    return message;
}

class Parser::DepthGuard {
public:
    explicit DepthGuard(Parser& parser) : parser_(parser) {
        // The count is undone before throwing, because the destructor never runs for an object
        // whose constructor threw.
        if (++parser_.depth_ > limits::maxDepth) {
            --parser_.depth_;
            throw JinjaError::parser(nestingTooDeepMessage());
        }
    }
    ~DepthGuard() { --parser_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    Parser& parser_;
};

}  // namespace jinja
