/*
 * Checks the fixed values in Constants, the name-to-code language table, and that the fallback
 * model support config is built once and shared. The punctuation strings are compared byte for
 * byte, so their UTF-8 escapes must match exactly.
 */
#include "ZazizirOda/core/Constants.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZazizirOda/core/ModelSupportConfig.h"

namespace zaziziroda {
namespace {

TEST(ConstantsTest, PlainValues) {
    EXPECT_EQ(Constants::maxTokenContext, 224);
    EXPECT_EQ(Constants::defaultWindowSamples, 480000);
    EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
    EXPECT_EQ(Constants::defaultLanguageCode, "en");
    EXPECT_EQ(Constants::defaultRemoteConfigName, "config.json");
    EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'\xE2\x80\x9C\xC2\xA1\xC2\xBF([{-");
    EXPECT_EQ(Constants::defaultAppendPunctuations,
              "\"'.\xE3\x80\x82,\xEF\xBC\x8C!\xEF\xBC\x81?\xEF\xBC\x9F:\xEF\xBC\x9A\xE2\x80\x9D)]}\xE3\x80\x81");
    EXPECT_EQ(Constants::specialTokenCharacters(), (std::set<char32_t>{U'<', U'|', U'>'}));
}

// The table has 112 names but only 100 codes, because several names share a code; "burmese" and
// "myanmar" both map to "my". Keys are lowercase only, so "Burmese" is absent.
TEST(ConstantsTest, LanguageTable) {
    const auto& languages = Constants::languages();
    EXPECT_EQ(languages.size(), 112u);
    EXPECT_EQ(Constants::languageCodes().size(), 100u);
    EXPECT_TRUE(Constants::languageCodes().contains("en"));
    EXPECT_TRUE(Constants::languageCodes().contains("yue"));
    EXPECT_FALSE(Constants::languageCodes().contains("english"));
    EXPECT_FALSE(languages.contains("Burmese"));
    EXPECT_EQ(languages.at("burmese"), "my");
    EXPECT_EQ(languages.at("myanmar"), "my");
    EXPECT_EQ(languages.at("hawaiian"), "haw");
    EXPECT_EQ(languages.at("javanese"), "jw");
    EXPECT_EQ(languages.at("haitian creole"), "ht");
    EXPECT_EQ(languages.at("mandarin"), "zh");
}

// Eight threads race on the first call. Each records the address it got, and all must see the same
// object.
TEST(ConstantsTest, ConcurrentFirstReadsShareOneTable) {
    std::vector<const ModelSupportConfig*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = &Constants::fallbackModelSupportConfig(); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto* config : seen) EXPECT_EQ(config, seen[0]);
}

}  // namespace
}  // namespace zaziziroda
