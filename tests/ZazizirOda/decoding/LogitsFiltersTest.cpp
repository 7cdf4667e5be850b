#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/decoding/LogitsFilters.h"
#include "platform/base/Float16.h"

namespace zaziziroda {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using Ids = std::vector<std::int64_t>;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// A 20-token vocabulary: text 0..8, start of transcript 9, end 10, no
// timestamps 11, transcribe 12, translate 13, timestamps 14..19.
SpecialTokens smallSpecials() {
    SpecialTokens special;
    special.whitespaceToken = 1;
    special.startOfTranscriptToken = 9;
    special.endToken = 10;
    special.specialTokenBegin = 9;
    special.noTimestampsToken = 11;
    special.transcribeToken = 12;
    special.translateToken = 13;
    special.timeTokenBegin = 14;
    return special;
}

MLMultiArray logitsOf(std::vector<float> values) {
    MLMultiArray logits({1, 1, static_cast<std::int64_t>(values.size())}, platform::MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) logits.atLinear<Float16>(std::int64_t(i)) = Float16(values[i]);
    return logits;
}

// Token 0 and the end of text far ahead, so the timestamp-mass test answers no.
MLMultiArray textLeads() {
    std::vector<float> values(20, 0.0f);
    values[0] = 5.0f;
    values[10] = 5.0f;
    return logitsOf(values);
}

Ids suppressed(const MLMultiArray& logits) {
    Ids ids;
    for (std::int64_t i = 0; i < logits.count(); ++i) {
        if (logits.atLinear<Float16>(i).bits() == 0xFC00) ids.push_back(i);
    }
    return ids;
}

Ids range(std::int64_t begin, std::int64_t end) {
    Ids ids;
    for (std::int64_t i = begin; i < end; ++i) ids.push_back(i);
    return ids;
}

Ids join(Ids a, const Ids& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

TEST(TimestampRulesFilterTest, TimestampGrammarAfterTheSampleBegin) {
    const TimestampRulesFilter filter(smallSpecials(), 3, std::nullopt, false);
    struct Case {
        const char* what;
        Ids tokens;
        Ids expected;
    };
    const Case cases[] = {
        {"before the sample begin nothing changes", {9, 9}, {}},
        {"at the begin only no-timestamps", {9, 9, 9}, {11}},
        {"a lone first timestamp counts as a pair", {9, 9, 9, 15}, join({11}, range(14, 20))},
        {"text then an opening timestamp: its closing one or the end may follow", {9, 9, 9, 2, 15},
         join(join(range(0, 10), {11}), {14})},
        {"a closed pair is followed by text", {9, 9, 9, 15, 16}, join({11}, range(14, 20))},
        {"after a pair and text, timestamps must grow", {9, 9, 9, 15, 2}, {11, 14, 15}},
        {"text only", {9, 9, 9, 2, 3}, {11}},
    };
    for (const Case& c : cases) {
        const MLMultiArray logits = textLeads();
        filter.filterLogits(logits, c.tokens);
        EXPECT_EQ(suppressed(logits), c.expected) << c.what;
    }
}

TEST(TimestampRulesFilterTest, MultilingualBeginFollowsTheTaskToken) {
    const SpecialTokens special = smallSpecials();
    const TimestampRulesFilter filter(special, 2, std::nullopt, true);
    // Start of transcript, language, transcribe: the begin is max(3, 2).
    EXPECT_EQ(filter.sampleBegin({9, 5, 12}), 3);
    EXPECT_EQ(filter.sampleBegin({9, 13}), 2);
    // A previous-text prompt pushes the task token out of the first three:
    // the filter changes nothing at all, not even no-timestamps.
    const MLMultiArray logits = logitsOf(std::vector<float>(20, 0.0f));
    filter.filterLogits(logits, {2, 3, 4, 9, 5, 12, 15});
    EXPECT_EQ(suppressed(logits), Ids{});
}

TEST(TimestampRulesFilterTest, TimestampMassComparesHalfPrecisionValuesStrictly) {
    // Text token 0 at 0.0 and five timestamps at -1.609375: in exact
    // arithmetic the timestamps' mass is a hair above the text token
    // (-0.693116 against -0.693179), but both round to the same float16, and
    // the comparison is strict.
    std::vector<float> values(20, kNegInf);
    values[0] = 0.0f;
    for (int t = 14; t < 19; ++t) values[t] = -1.609375f;
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logitsOf(values), 14));
    for (int t = 14; t < 19; ++t) values[t] = -1.5f;
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logitsOf(values), 14));
    // Every timestamp suppressed: the mass is -infinity and never wins.
    std::vector<float> noTimestamps(20, 0.0f);
    for (int t = 14; t < 20; ++t) noTimestamps[t] = kNegInf;
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logitsOf(noTimestamps), 14));
    // A timestamp begin outside the logits answers no.
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logitsOf(values), 40));
}

TEST(TimestampRulesFilterTest, WhenTimestampsOutweighTextEveryTextTokenIsSuppressed) {
    const TimestampRulesFilter filter(smallSpecials(), 3, 50, false);
    const MLMultiArray logits = logitsOf(std::vector<float>(20, 0.0f));  // six timestamps against one text token each
    filter.filterLogits(logits, {9, 9, 9});
    EXPECT_EQ(suppressed(logits), range(0, 14));
}

TEST(SuppressBlankFilterTest, ActsOnlyAtTheFirstSampledPosition) {
    const SuppressBlankFilter filter(smallSpecials(), 3);
    MLMultiArray logits = textLeads();
    filter.filterLogits(logits, {9, 9, 9});
    EXPECT_EQ(suppressed(logits), (Ids{1, 10}));
    logits = textLeads();
    filter.filterLogits(logits, {9, 9, 9, 2});
    EXPECT_EQ(suppressed(logits), Ids{});
}

TEST(SuppressTokensFilterTest, IdsOutsideTheVocabularyAreSkipped) {
    const SuppressTokensFilter filter({3, -1, 20, 7, 1 << 20});
    const MLMultiArray logits = textLeads();
    filter.filterLogits(logits, {});
    EXPECT_EQ(suppressed(logits), (Ids{3, 7}));
    // The same for special ids at or beyond V in the other filters.
    SpecialTokens beyond = smallSpecials();
    beyond.noTimestampsToken = 25;
    beyond.whitespaceToken = 30;
    const MLMultiArray more = textLeads();
    SuppressBlankFilter(beyond, 0).filterLogits(more, {});
    TimestampRulesFilter(beyond, 0, std::nullopt, false).filterLogits(more, {});
    EXPECT_EQ(suppressed(more), (Ids{10}));
}

TEST(LanguageLogitsFilterTest, SuppressesEveryNonLanguageTokenBelowItsDimension) {
    const LanguageLogitsFilter filter({4, 6}, 8, 1);
    MLMultiArray logits = textLeads();
    filter.filterLogits(logits, {});  // shorter than the sample begin
    EXPECT_EQ(suppressed(logits), Ids{});
    filter.filterLogits(logits, {9});
    EXPECT_EQ(suppressed(logits), (Ids{0, 1, 2, 3, 5, 7}));  // tokens at or above 8 are never touched

    const LanguageLogitsFilter none({}, 5, 0);
    logits = textLeads();
    none.filterLogits(logits, {});
    EXPECT_EQ(suppressed(logits), range(0, 5));
}

}  // namespace
}  // namespace zaziziroda
