// The listing's glob rule and literal names inside a glob.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hub/HubApi.h"

namespace hub {
namespace {

// For each name, its escaped form must match the name itself and none of the near names listed
// beside it, including those the raw name would match as a pattern.
TEST(GlobTest, AnEscapedNameMatchesItselfOnly) {
    struct Case {
        std::string name;
        std::vector<std::string> others;  // names its unescaped form would also match, or similar ones
    };
    const Case cases[] = {
        {"openai[1]_whisper-base", {"openai1_whisper-base", "openai]_whisper-base"}},
        {"a*b", {"ab", "axb", "a/b", "a**b"}},
        {"a?b", {"axb", "a/b", "ab"}},
        {"a\\b", {"ab", "a\\\\b", "a/b"}},
        {"[!x]", {"y", "!", "[!x"}},
        {"x]", {"x", "x\\]"}},
        {"[", {"", "\\["}},
        {"plain_name-1.0", {"plain_name-1x0", "plain_name-1.00"}},
    };
    for (const Case& c : cases) {
        const std::string glob = globEscaped(c.name);
        EXPECT_TRUE(globMatches(glob, c.name)) << c.name << " as " << glob;
        for (const std::string& other : c.others) EXPECT_FALSE(globMatches(glob, other)) << c.name << " vs " << other;
    }
    EXPECT_EQ(globEscaped("plain_name-1.0"), "plain_name-1.0");
    // Each of * ? [ ] and backslash gets a leading backslash; other characters pass unchanged.
    EXPECT_EQ(globEscaped("a*b?[c]\\"), "a\\*b\\?\\[c\\]\\\\");
}

TEST(GlobTest, AnEscapedFolderSelectsTheFilesBelowIt) {
    // The folder's name is literal, the "/*" after it still a pattern.
    const std::string glob = globEscaped("openai[1]_whisper-base") + "/*";
    EXPECT_TRUE(globMatches(glob, "openai[1]_whisper-base/config.json"));
    // The trailing star reaches through a further slash, as this match shows, but the slash before
    // it is literal, so the bare folder name fails.
    EXPECT_TRUE(globMatches(glob, "openai[1]_whisper-base/AudioEncoder.mlmodelc/model.json"));
    EXPECT_FALSE(globMatches(glob, "openai1_whisper-base/config.json"));
    EXPECT_FALSE(globMatches(glob, "openai[1]_whisper-base"));
    const std::string star = globEscaped("a*b") + "/*";
    // The escaped star matches only a literal star, not an x or a slash.
    EXPECT_TRUE(globMatches(star, "a*b/model.bin"));
    EXPECT_FALSE(globMatches(star, "axb/model.bin"));
    EXPECT_FALSE(globMatches(star, "a/b/model.bin"));
}

}  // namespace
}  // namespace hub
