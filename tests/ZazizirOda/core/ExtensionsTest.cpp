/*
 * Checks a set of small free helpers by calling each with fixed inputs and comparing the result to
 * literal values. The helpers cover glob matching, trimming, special-token stripping and text
 * normalization, rounding, path resolution, order-keeping deduplication, outcome-to-optional
 * conversion, shortest number text, the decoding fallback decision, enum descriptions,
 * channel-mode JSON and machine facts. The tests share no state. The path test reads the current
 * directory and HOME, and the last test reads the running machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/AudioInputConfig.h"
#include "ZazizirOda/core/CollectionExtensions.h"
#include "ZazizirOda/core/DecodingFallback.h"
#include "ZazizirOda/core/ModelState.h"
#include "ZazizirOda/core/ModelVariant.h"
#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/ProcessInfo.h"
#include "ZazizirOda/core/TextExtensions.h"
#include "ZazizirOda/core/TranscriptionState.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

TEST(TextExtensionsTest, MatchingGlob) {
    std::vector<std::string> names = {"openai_whisper-base/AudioEncoder.mlmodelc", ".hidden/base", "tiny", "Base"};
    // Matching is case-sensitive, so "Base" is left out, while "*" crosses "/" and a leading dot.
    // Matches keep their input order.
    EXPECT_EQ(matching(names, "*base*"),
              (std::vector<std::string>{"openai_whisper-base/AudioEncoder.mlmodelc", ".hidden/base"}));
    EXPECT_EQ(matching(names, "t?ny"), std::vector<std::string>{"tiny"});
    // The bracket class is case-sensitive too: lowercase "tiny" fails "[BT]", so only "Base"
    // passes.
    EXPECT_EQ(matching(names, "[BT]*"), std::vector<std::string>{"Base"});
    EXPECT_TRUE(matching({}, "*").empty());
}

TEST(TextExtensionsTest, TrimmingFromEnd) {
    // The count caps how many trailing copies go: with 2, "path///" loses two slashes and keeps
    // "path/".
    EXPECT_EQ(trimmingFromEnd("path///", "/", 2), "path/");
    // A count of zero or below removes nothing.
    EXPECT_EQ(trimmingFromEnd("path///", "/", 0), "path///");
    EXPECT_EQ(trimmingFromEnd("path///", "/", -1), "path///");
    // A count above the number of copies strips them all, and an empty input stays empty.
    EXPECT_EQ(trimmingFromEnd("///", "/", 5), "");
    EXPECT_EQ(trimmingFromEnd("", "/", 5), "");
    // A whole grapheme cluster: "e" + combining acute is not "e".
    EXPECT_EQ(trimmingFromEnd("cafe\xCC\x81", "e", 1), "cafe\xCC\x81");
    // The suffix is compared by whole clusters, so the two-code-point "é" matches the final
    // cluster and leaves "caf".
    EXPECT_EQ(trimmingFromEnd("cafe\xCC\x81", "e\xCC\x81", 1), "caf");
}

TEST(TextExtensionsTest, SpecialTokenCharactersAndNormalization) {
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    // Only the outer "<|" and "|>" are removed, so an inner "<" survives, and "<||>" becomes
    // empty.
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|a<b|>"), "a<b");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<||>"), "");
    // Normalization lowercases, trims the ends and collapses runs of spaces. The hyphen becomes a
    // space, punctuation is dropped, and the em dash vanishes without leaving a space, giving
    // "isfine".
    EXPECT_EQ(normalized("  Hello-World, THIS  is\u2014fine. "), "hello world this isfine");
    // Tabs and the newline at the ends are trimmed, but the inner tab is kept rather than turned
    // into a space.
    EXPECT_EQ(normalized("\tA\tb\n"), "a\tb");
    EXPECT_EQ(normalized(""), "");
}

TEST(TextExtensionsTest, RoundedHalvesAwayFromZero) {
    // Halves round away from zero: 1.25 becomes 1.3, not the even digit 1.2, and -1.25 becomes
    // -1.3. Equality is exact, so the result must be that very float.
    EXPECT_EQ(rounded(1.25f, 1), 1.3f);
    EXPECT_EQ(rounded(-1.25f, 1), -1.3f);
    EXPECT_EQ(rounded(2.5f, 0), 3.0f);
    EXPECT_EQ(rounded(1.234f, 2), 1.23f);
}

TEST(TextExtensionsTest, ResolveAbsolutePath) {
    // An absolute path comes back unchanged, a relative one is joined to the current directory,
    // and "~/" is expanded from HOME only when HOME is set.
    EXPECT_EQ(resolveAbsolutePath("/tmp/x"), "/tmp/x");
    EXPECT_EQ(resolveAbsolutePath("file.wav"), (std::filesystem::current_path() / "file.wav").string());
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
        EXPECT_EQ(resolveAbsolutePath("~/a"), std::string(home) + "/a");
    }
}

TEST(CollectionExtensionsTest, OrderedSetContainsAndOptionalArrays) {
    // The first occurrence of each value keeps its place: {3, 1, 3, 2, 1} gives {3, 1, 2}.
    EXPECT_EQ(orderedSet(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));

    TranscriptionSegment a;
    a.start = 1.0f;
    a.text = "a";
    TranscriptionSegment b = a;
    b.text = "different";
    TranscriptionSegment c = a;
    c.start = 2.0f;
    // The text does not count in this comparison: b differs only in text and is found, while c
    // differs in start and is not.
    EXPECT_TRUE(contains({a}, b));
    EXPECT_FALSE(contains({a}, c));

    std::vector<Outcome<std::vector<int>>> outcomes;
    outcomes.emplace_back(std::vector<int>{1});
    outcomes.emplace_back(std::make_exception_ptr(std::runtime_error("failed")));
    outcomes.emplace_back(std::vector<int>{});
    // Each success maps to its value and each failure to an empty optional, in the same position.
    // An empty vector stays a present empty value, distinct from a failure.
    auto optionals = toOptionalArrays(outcomes);
    ASSERT_EQ(optionals.size(), 3u);
    EXPECT_EQ(optionals[0], std::vector<int>{1});
    EXPECT_FALSE(optionals[1]);
    EXPECT_EQ(optionals[2], std::vector<int>{});
}

TEST(NumberDescriptionTest, ShortestRoundTripText) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers keep ".0". 1e16 and 0.00001 switch to exponent form with a two-digit exponent,
    // while 0.0001 stays plain. The largest double needs all 17 significant digits.
    for (const Case& c : {Case{16000.0, "16000.0"}, Case{2.0, "2.0"}, Case{0.1, "0.1"}, Case{-1.5, "-1.5"},
                          Case{0.0, "0.0"}, Case{1e16, "1e+16"}, Case{0.00001, "1e-05"}, Case{0.0001, "0.0001"},
                          Case{123456.789, "123456.789"}, Case{1.7976931348623157e308, "1.7976931348623157e+308"}}) {
        EXPECT_EQ(describeNumber(c.value), c.text);
    }
    // The float overload prints the float's own shortest text, "0.1" rather than the widened
    // double's digits. It already uses exponent form for 16777216.
    EXPECT_EQ(describeNumber(0.1f), "0.1");
    EXPECT_EQ(describeNumber(16777216.0f), "1.6777216e+07");
}

TEST(DecodingFallbackTest, FirstFiringTestDecides) {
    DecodingOptions options;
    using F = std::optional<DecodingFallback>;
    // A set first-token flag decides before any other test. Without it, silence is checked before
    // the compression ratio: the 3.0 that fires the compression test on its own loses to silence,
    // and silence reports no fallback.
    EXPECT_EQ(DecodingFallback::make(options, true, 0.99f, 1, 0), F(DecodingFallback{true, "firstTokenLogProbThreshold"}));
    EXPECT_EQ(DecodingFallback::make(options, false, 0.7f, 3.0f, 0), F(DecodingFallback{false, "silence"}));
    EXPECT_EQ(DecodingFallback::make(options, false, 0, 3.0f, 0), F(DecodingFallback{true, "compressionRatioThreshold"}));
    EXPECT_EQ(DecodingFallback::make(options, false, 0, 1, -2), F(DecodingFallback{true, "logProbThreshold"}));
    // An average log probability of exactly -1.0 does not fire the test that -2 fired.
    EXPECT_EQ(DecodingFallback::make(options, false, 0, 1, -1.0f), F());
    // With all three thresholds unset and the flag false, even extreme values give no fallback.
    DecodingOptions unset({.compressionRatioThreshold = std::nullopt,
                           .logProbThreshold = std::nullopt,
                           .noSpeechThreshold = std::nullopt});
    EXPECT_EQ(DecodingFallback::make(unset, false, 1, 100, -100), F());
}

TEST(VocabularyTest, VariantsStatesAndChannelModes) {
    // There are eleven variants, from tiny first to largev3 last.
    EXPECT_EQ(allModelVariants.size(), 11u);
    EXPECT_EQ(allModelVariants.front(), ModelVariant::tiny);
    EXPECT_EQ(allModelVariants.back(), ModelVariant::largev3);
    EXPECT_TRUE(isMultilingual(ModelVariant::largev2));
    EXPECT_FALSE(isMultilingual(ModelVariant::mediumEn));
    EXPECT_EQ(description(ModelVariant::largev3), "large-v3");
    // Descriptions are display texts, not the enum names: prewarming reads "Specializing".
    EXPECT_EQ(description(ModelState::prewarming), "Specializing");
    EXPECT_EQ(description(ModelState::prewarmed), "Specialized");
    EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");

    using Config = AudioInputConfig;
    // A channel mode is a single-key object naming the case, with its payload under "_0". An empty
    // sumChannels object decodes to the default SumChannels.
    EXPECT_EQ(Config::channelModeFromJSON(OrderedJSON::parse(R"({"sumChannels":{}})")), Config::ChannelMode(Config::SumChannels{}));
    EXPECT_EQ(Config::channelModeFromJSON(OrderedJSON::parse(R"({"specificChannel":{"_0":1}})")),
              Config::ChannelMode(Config::SpecificChannel{1}));
    EXPECT_EQ(Config::channelModeToJSON(Config::SumChannels{std::vector<std::int64_t>{0, 2}}).dump(),
              R"({"sumChannels":{"_0":[0,2]}})");
    // Both zero keys and two keys are rejected with the same detail text.
    for (const char* text : {R"({})", R"({"sumChannels":{},"specificChannel":{"_0":1}})"}) {
        testsupport::expectThrown<JSONDecodingError>([&] {
            Config::channelModeFromJSON(OrderedJSON::parse(text));
        }, [&](const JSONDecodingError& error) {
            EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.");
        }, text);
    }
    // A fractional channel number is rejected.
    EXPECT_THROW(Config::channelModeFromJSON(OrderedJSON::parse(R"({"specificChannel":{"_0":1.5}})")), JSONDecodingError);
    EXPECT_EQ(Config().channelMode, Config::ChannelMode(Config::SumChannels{}));
}

TEST(ProcessInfoTest, TheMachinesFactsAreTextsAndAbsentOnesAreEmpty) {
    // Threads are always known on Linux; the rest is what this machine says.
    const std::string threads = ProcessInfo::threads();
    ASSERT_FALSE(threads.empty());
    // The thread count must parse as a positive number; cores, when known, may not exceed it.
    EXPECT_GT(std::stoul(threads), 0u);
    EXPECT_EQ(ProcessInfo::threads(), threads) << "read once";
    if (!ProcessInfo::cores().empty()) {
        EXPECT_LE(std::stoul(ProcessInfo::cores()), std::stoul(threads));
    }
    // A dotted name is looked up. An unknown name or one holding ".." gives an empty text instead
    // of throwing.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("machdep.cpu.brand_string"), "");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel/../kernel/ostype"), "");
}

}  // namespace
}  // namespace zaziziroda
