/*
 * Checks RepoType's raw string values and the JSON form of Repo, an object with id and type
 * members that encodes and decodes through nlohmann::json and throws on a missing, mistyped or
 * unknown member.
 */
#include "Hub/Repo.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hub {
namespace {

TEST(RepoTest, RepoTypeRawValuesAreExact) {
    EXPECT_EQ(repoTypeFromRawValue("datasets"), RepoType::datasets);
    EXPECT_EQ(repoTypeFromRawValue("models"), RepoType::models);
    EXPECT_EQ(repoTypeFromRawValue("spaces"), RepoType::spaces);
    // Matching is exact: the capitalized and the singular spellings give no value.
    EXPECT_EQ(repoTypeFromRawValue("Models"), std::nullopt);
    EXPECT_EQ(repoTypeFromRawValue("model"), std::nullopt);
    EXPECT_EQ(rawValue(RepoType::spaces), "spaces");
}

TEST(RepoTest, EncodesAndDecodes) {
    const nlohmann::json json = Repo{"a/b", RepoType::models};
    // The members are written as id then type, with the type as its raw value.
    EXPECT_EQ(json.dump(), R"({"id":"a/b","type":"models"})");
    const Repo back = json.get<Repo>();
    EXPECT_EQ(back.id, "a/b");
    EXPECT_EQ(back.type, RepoType::models);
    EXPECT_EQ(nlohmann::json::parse(R"({"id":"x","type":"datasets"})").get<Repo>().type,
              RepoType::datasets);
}

TEST(RepoTest, DecodingFailsOnMissingOrBadMembers) {
    // Each text lacks a member, gives a member the wrong JSON type, or names a type that is not
    // one of the raw values.
    for (const char* text : {R"({"id":"a/b"})", R"({"type":"models"})", R"({"id":1,"type":"models"})",
                             R"({"id":"a","type":"model"})", R"({"id":"a","type":3})"}) {
        EXPECT_THROW(nlohmann::json::parse(text).get<Repo>(), nlohmann::json::exception) << text;
    }
}

}  // namespace
}  // namespace hub
