#include <gtest/gtest.h>

#include "template/runtime/Template.h"

namespace jinja {
namespace {

TEST(Smoke, Renders) {
    Template t("{% for x in xs %}{{ loop.index }}:{{ x | upper }} {% endfor %}");
    Variables ctx;
    ctx["xs"] = Value::array({"a", "b"});
    EXPECT_EQ(t.render(ctx), "1:A 2:B ");
}

}  // namespace
}  // namespace jinja
