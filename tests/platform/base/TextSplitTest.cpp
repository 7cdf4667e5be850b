/*
 * splitText cuts at every occurrence of the separator and keeps empty pieces. An optional limit
 * caps the number of cuts: 1 gives two pieces, 0 gives the whole text. The pieces are string_views
 * into the given text, not copies.
 */
#include "platform/base/TextSplit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using ::testing::ElementsAreArray;

TEST(TextSplitTest, CutsAtEverySeparatorKeepingEmptyPieces) {
    struct Case {
        std::string text;
        std::string separator;
        std::optional<std::size_t> limit;
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"a,b", ",", std::nullopt, {"a", "b"}},
        {"a,,b", ",", std::nullopt, {"a", "", "b"}},
        {",a,", ",", std::nullopt, {"", "a", ""}},
        {"", ",", std::nullopt, {""}},
        {"no separator", ",", std::nullopt, {"no separator"}},
        {"a::b:c", "::", std::nullopt, {"a", "b:c"}},
        {"a,b,c", ",", 1, {"a", "b,c"}},
        {"a,b,c", ",", 0, {"a,b,c"}},
        {"a,b", ",", 5, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(splitText(c.text, c.separator, c.limit), ElementsAreArray(c.pieces))
            << "\"" << c.text << "\" at \"" << c.separator << "\"";
    }
}

TEST(TextSplitTest, PiecesViewTheGivenText) {
    const std::string text = "left/right";
    const auto pieces = splitText(text, "/");
    ASSERT_EQ(pieces.size(), 2u);
    // Pointer equality proves the pieces view the original; "right" starts at offset 5, just past
    // "/".
    EXPECT_EQ(pieces[0].data(), text.data());
    EXPECT_EQ(pieces[1].data(), text.data() + 5);
}

}  // namespace
}  // namespace platform
