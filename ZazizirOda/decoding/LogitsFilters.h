#pragma once

// The built-in logits filters. Each one only writes negative infinity
// (float16 0xFC00) over the tokens that must not be chosen at this step:
//
//   SuppressTokensFilter   a fixed list of tokens, at every step
//   SuppressBlankFilter    blank and end-of-text, at the first sampled position
//   TimestampRulesFilter   the grammar of timestamp tokens
//   LanguageLogitsFilter   every token that is not a language token
//
// Usage, as the decoding loop applies them:
//   SuppressTokensFilter filter({50, 51});
//   logits = filter.filterLogits(logits, tokens);
//
// Filters are immutable once built and safe to share between threads; each
// call changes only the logits array it is given. Token ids outside the
// logits' vocabulary [0, V) are never written: they are skipped.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "ZazizirOda/core/LogitsFiltering.h"
#include "ZazizirOda/core/SpecialTokens.h"

namespace zaziziroda {

using LogitsIndexes = std::vector<std::vector<std::int64_t>>;

class SuppressTokensFilter final : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

    const std::vector<std::int64_t>& suppressTokens() const { return suppressTokens_; }
    // One index [0, 0, t] per listed token, in list order.
    const LogitsIndexes& suppressTokenIndexes() const { return suppressTokenIndexes_; }

    platform::MLMultiArray filterLogits(const platform::MLMultiArray& logits,
                                        const std::vector<std::int64_t>& tokens) const override;

private:
    std::vector<std::int64_t> suppressTokens_;
    LogitsIndexes suppressTokenIndexes_;
};

class SuppressBlankFilter final : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);

    const SpecialTokens& specialTokens() const { return specialTokens_; }
    std::int64_t sampleBegin() const { return sampleBegin_; }
    // [0, 0, whitespaceToken], then [0, 0, endToken].
    const LogitsIndexes& suppressTokenIndexes() const { return suppressTokenIndexes_; }

    // Acts only when the token list is exactly `sampleBegin` long.
    platform::MLMultiArray filterLogits(const platform::MLMultiArray& logits,
                                        const std::vector<std::int64_t>& tokens) const override;

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_;
    LogitsIndexes suppressTokenIndexes_;
};

class TimestampRulesFilter final : public LogitsFiltering {
public:
    // `maxInitialTimestampIndex` is kept for callers; no rule reads it.
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                         std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);

    const SpecialTokens& specialTokens() const { return specialTokens_; }
    std::int64_t sampleBegin() const { return sampleBegin_; }
    std::optional<std::int64_t> maxInitialTimestampIndex() const { return maxInitialTimestampIndex_; }
    bool isModelMultilingual() const { return isModelMultilingual_; }

    // Suppresses no-timestamps; after a timestamp, what may follow it; earlier
    // timestamps, so that they never decrease; and every text token when the
    // timestamps together are more likely than any single text token.
    platform::MLMultiArray filterLogits(const platform::MLMultiArray& logits,
                                        const std::vector<std::int64_t>& tokens) const override;

    // Where sampling starts in `tokens`: `sampleBegin` for a model that is not
    // multilingual; otherwise one past the task token among the first three
    // tokens (at least `sampleBegin`), and nothing without one.
    std::optional<std::int64_t> sampleBegin(const std::vector<std::int64_t>& tokens) const;

    // Whether the log-sum-exp of the timestamp log-probabilities (ids at or
    // above `timeTokenBegin`) is strictly greater than the largest text-token
    // log-probability, both rounded to float16. No when `timeTokenBegin` lies
    // outside the logits.
    static bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::MLMultiArray& logits,
                                                                   std::int64_t timeTokenBegin);

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_;
    std::optional<std::int64_t> maxInitialTimestampIndex_;
    bool isModelMultilingual_;
};

class LanguageLogitsFilter final : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);

    const std::set<std::int64_t>& allLanguageTokens() const { return allLanguageTokens_; }
    std::int64_t logitsDim() const { return logitsDim_; }
    std::int64_t sampleBegin() const { return sampleBegin_; }
    const LogitsIndexes& nonLanguageTokenIndexes() const { return nonLanguageTokenIndexes_; }

    // Acts once the token list holds at least `sampleBegin` tokens.
    platform::MLMultiArray filterLogits(const platform::MLMultiArray& logits,
                                        const std::vector<std::int64_t>& tokens) const override;

    // [0, 0, i] for every i in [0, logitsDim) that is not a language token,
    // ascending.
    static LogitsIndexes getNonLanguageTokenIndexes(std::int64_t logitsDim,
                                                    const std::set<std::int64_t>& allLanguageTokens);

private:
    std::set<std::int64_t> allLanguageTokens_;
    std::int64_t logitsDim_;
    std::int64_t sampleBegin_;
    LogitsIndexes nonLanguageTokenIndexes_;
};

}  // namespace zaziziroda
