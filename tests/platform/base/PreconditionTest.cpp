/*
 * Checks that VELMORAND_PRECONDITION aborts with a "Fatal error:" message when its condition
 * fails, and evaluates a holding condition exactly once.
 */
#include "platform/base/Precondition.h"

#include <gtest/gtest.h>

TEST(PreconditionDeathTest, AbortsWithMessageInEveryBuildType) {
    EXPECT_DEATH(VELMORAND_PRECONDITION(1 + 1 == 3, "arithmetic is broken"),
                 "Fatal error: arithmetic is broken");
}

TEST(PreconditionTest, HoldingConditionDoesNothing) {
    int evaluated = 0;
    VELMORAND_PRECONDITION(++evaluated == 1, "evaluated once");
    EXPECT_EQ(evaluated, 1);
}
