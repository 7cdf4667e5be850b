/*
 * Checks the nlohmann::json conversion of Config in both directions. Decoding maps a JSON boolean
 * to the boolean case, and a two-element array holding a non-negative integer and then a string to
 * the token case. Other arrays stay arrays, and a number beyond int64 becomes floating. JsonReader
 * reads true as an integer instead. Encoding writes tokens back as such arrays, so a round trip
 * restores each case tested.
 */
#include "Hub/ConfigCoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Hub/JsonReader.h"

namespace hub {
namespace {

using Kind = Config::Kind;

// Parses with nlohmann and converts through get<Config>; malformed text throws from the parser.
Config decoded(std::string_view text) { return nlohmann::json::parse(text).get<Config>(); }

TEST(ConfigCodingTest, DecoderKeepsBooleansAndReadsTokens) {
    EXPECT_EQ(decoded("true").kind(), Kind::boolean);
    EXPECT_EQ(decoded("true").boolean(), true);
    EXPECT_EQ(decoded("[5, \"x\"]").kind(), Kind::token);
    EXPECT_EQ(decoded("[5, \"x\"]").token(), (std::pair<std::uint64_t, std::string>{5, "x"}));
    EXPECT_EQ(decoded("[5, 6]").kind(), Kind::array);
    // A negative first element, or a string placed first, does not form a token.
    EXPECT_EQ(decoded("[-5, \"x\"]").kind(), Kind::array);
    EXPECT_EQ(decoded("[\"x\", 5]").kind(), Kind::array);
    EXPECT_EQ(decoded("{}").kind(), Kind::dictionary);
    EXPECT_EQ(decoded("{}").dictionary()->size(), 0u);
    EXPECT_EQ(decoded("{\"a\": {\"b\": [1, \"t\"]}}")["a"]["b"].kind(), Kind::token);
    EXPECT_EQ(decoded("null").kind(), Kind::null);
    EXPECT_EQ(decoded("7").integer(), 7);
    EXPECT_EQ(decoded("0.1").kind(), Kind::floating);
    EXPECT_EQ(std::get<float>(decoded("0.1").value()), 0.1f);
    // 2^64 - 1 does not fit in int64, so it is decoded as floating rather than integer.
    EXPECT_EQ(decoded("18446744073709551615").kind(), Kind::floating);
    // The same text through the file reader gives integers, not booleans.
    EXPECT_EQ(JsonReader::read("true").kind(), Kind::integer);
}

TEST(ConfigCodingTest, EncodingRoundTrips) {
    const Config original = Config::makeDictionary({
        {"s", "text"},
        {"i", -3},
        {"b", true},
        {"f", 0.1f},
        {"n", Config()},
        {"a", Config::makeArray({1, 2, "x"})},
        {"t", Config::makeToken(5, "x")},
        {"\xEF\xBB\xBFkey", "\xEF\xBB\xBFvalue"},
    });
    const nlohmann::json json = original;
    EXPECT_EQ(json["t"], nlohmann::json::parse("[5, \"x\"]"));
    // The float 0.1f is written in its shortest form rather than with the extra digits of its
    // widened double value.
    EXPECT_EQ(json["f"].dump(), "0.1");
    const Config back = json.get<Config>();
    EXPECT_EQ(back, original);
    EXPECT_EQ(back["t"].kind(), Kind::token);
    EXPECT_EQ(back["b"].kind(), Kind::boolean);
    // An array shaped like a token comes back as a token.
    const nlohmann::json pair = Config::makeArray({1, "x"});
    EXPECT_EQ(pair.get<Config>().kind(), Kind::token);
}

}  // namespace
}  // namespace hub
