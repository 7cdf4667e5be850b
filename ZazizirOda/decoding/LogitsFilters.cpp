/*
 * Holds the built-in logits filters. Each filter's filterLogits writes -infinity into the logits
 * it is given and returns them. Each constructor precomputes the [0, 0, token] index lists once,
 * and filterLogits chooses from the current token count whether to act. Every write goes through
 * suppress or suppressRange, which drop or clip ids outside the last axis, so a filter built for a
 * different vocabulary size never writes out of bounds. TimestampRulesFilter also asks logits_math
 * whether the timestamp tokens together outweigh every text token.
 */
#include "ZazizirOda/decoding/LogitsFilters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/decoding/LogitsMath.h"
#include "platform/base/Float16.h"

namespace zaziziroda {

using platform::Float16;
using platform::MLMultiArray;

namespace {

const Float16 kNegativeInfinity = Float16::fromBits(0xFC00);

// The vocabulary size of [1, 1, V] logits (the last axis).
std::int64_t vocabularyOf(const MLMultiArray& logits) { return logits.rank() == 0 ? 0 : logits.shape().back(); }

// Writes -infinity at the indexes whose token lies inside the logits; ids at
// or beyond V (or negative) are skipped instead of written out of bounds.
void suppress(const MLMultiArray& logits, const LogitsIndexes& indexes) {
    const std::int64_t vocabulary = vocabularyOf(logits);
    // An index counts only if it has exactly three components and a last component in [0, V). When
    // all pass, the list is filled as given with no copy.
    const bool allInside = std::all_of(indexes.begin(), indexes.end(), [&](const auto& index) {
        return index.size() == 3 && index[2] >= 0 && index[2] < vocabulary;
    });
    if (allInside) {
        fill(logits, indexes, kNegativeInfinity);
        return;
    }
    LogitsIndexes inside;
    for (const auto& index : indexes) {
        if (index.size() == 3 && index[2] >= 0 && index[2] < vocabulary) inside.push_back(index);
    }
    fill(logits, inside, kNegativeInfinity);
}

// -infinity over the tokens [begin, end), clipped to the vocabulary.
void suppressRange(const MLMultiArray& logits, std::int64_t begin, std::int64_t end) {
    const std::int64_t vocabulary = vocabularyOf(logits);
    // The clamps clip the range to the vocabulary. With V = 100, [-5, 110) becomes [0, 100), and
    // [120, 130) becomes [100, 100), which writes nothing.
    begin = std::clamp<std::int64_t>(begin, 0, vocabulary);
    end = std::clamp<std::int64_t>(end, begin, vocabulary);
    if (begin < end) fillLastDimension(logits, begin, end, kNegativeInfinity);
}

}  // namespace

// --- SuppressTokensFilter ------------------------------------------------------

SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {
    suppressTokenIndexes_.reserve(suppressTokens_.size());
    // Duplicates and out-of-range ids are kept here; suppress drops the out-of-range ones at each
    // call.
    for (std::int64_t token : suppressTokens_) suppressTokenIndexes_.push_back({0, 0, token});
}

MLMultiArray SuppressTokensFilter::filterLogits(const MLMultiArray& logits, const std::vector<std::int64_t>&) const {
    suppress(logits, suppressTokenIndexes_);
    return logits;
}

// --- SuppressBlankFilter -------------------------------------------------------

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      suppressTokenIndexes_{{0, 0, specialTokens.whitespaceToken}, {0, 0, specialTokens.endToken}} {}

MLMultiArray SuppressBlankFilter::filterLogits(const MLMultiArray& logits,
                                               const std::vector<std::int64_t>& tokens) const {
    // Equality means the filter acts only at the first sampled step. With sampleBegin 4 it acts
    // when exactly 4 tokens are present and at no later step.
    if (static_cast<std::int64_t>(tokens.size()) == sampleBegin_) suppress(logits, suppressTokenIndexes_);
    return logits;
}

// --- TimestampRulesFilter -------------------------------------------------------

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::int64_t> TimestampRulesFilter::sampleBegin(const std::vector<std::int64_t>& tokens) const {
    if (!isModelMultilingual_) return sampleBegin_;
    // The task token is searched for only among the first three tokens. For [sot, lang,
    // transcribe, ...] k is 2, so sampling starts at max(3, sampleBegin_).
    const std::size_t head = std::min<std::size_t>(tokens.size(), 3);
    for (std::size_t k = 0; k < head; ++k) {
        if (tokens[k] == specialTokens_.transcribeToken || tokens[k] == specialTokens_.translateToken) {
            return std::max<std::int64_t>(static_cast<std::int64_t>(k) + 1, sampleBegin_);
        }
    }
    return std::nullopt;
}

MLMultiArray TimestampRulesFilter::filterLogits(const MLMultiArray& logits,
                                                const std::vector<std::int64_t>& tokens) const {
    const std::optional<std::int64_t> begin = sampleBegin(tokens);
    const auto n = static_cast<std::int64_t>(tokens.size());
    // Before sampling starts, or when a multilingual prompt has no task token, no timestamp rule
    // applies.
    if (!begin || n < *begin) return logits;
    const std::int64_t timeBegin = specialTokens_.timeTokenBegin;
    const std::int64_t vocabulary = vocabularyOf(logits);
    suppress(logits, {{0, 0, specialTokens_.noTimestampsToken}});

    if (n > *begin) {
        const std::int64_t sampled = n - *begin;
        const bool lastWasTimestamp = tokens.back() >= timeBegin;
        // With a single sampled token the penultimate one counts as a timestamp. A lone first
        // timestamp is therefore treated as a closed pair and must be followed by text.
        const bool penultimateWasTimestamp = sampled < 2 || tokens[static_cast<std::size_t>(n - 2)] >= timeBegin;
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp) {
                suppressRange(logits, timeBegin, vocabulary);  // a closed pair is followed by text
            } else {
                suppressRange(logits, 0, specialTokens_.endToken);  // an open one by its closing timestamp or the end
            }
        }
        std::optional<std::int64_t> lastTimestamp;
        // Only the sampled part is scanned, so timestamps in the prompt do not constrain the
        // order.
        for (std::int64_t i = *begin; i < n; ++i) {
            if (tokens[static_cast<std::size_t>(i)] >= timeBegin) lastTimestamp = tokens[static_cast<std::size_t>(i)];
        }
        if (lastTimestamp) {
            // The closing timestamp of a pair may equal its opening one; any
            // later timestamp must be strictly greater than the last.
            const bool closingPair = lastWasTimestamp && !penultimateWasTimestamp;
            // With timeBegin T and a last timestamp of T+10, closing a pair suppresses [T, T+10)
            // and leaves T+10 allowed. Otherwise [T, T+11) is suppressed, so the next timestamp
            // must be at least T+11.
            suppressRange(logits, timeBegin, closingPair ? *lastTimestamp : *lastTimestamp + 1);
        }
    }
    // This reads the logits after the rules above have written -infinity, so suppressed timestamps
    // add nothing to the sum. It applies even when no token has been sampled yet.
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits, timeBegin)) suppressRange(logits, 0, timeBegin);
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MLMultiArray& logits,
                                                                              std::int64_t timeTokenBegin) {
    const std::int64_t vocabulary = vocabularyOf(logits);
    // A split at 0 or at V would leave one side empty, so the comparison is answered no.
    if (timeTokenBegin <= 0 || timeTokenBegin >= vocabulary) return false;
    const logits_math::HalfLogSoftmaxSummary summary = logits_math::summarizeLogSoftmax(logits, timeTokenBegin);
    // Both sides as float16 values, compared strictly; -infinity on the
    // timestamp side (every timestamp suppressed) never wins.
    const Float16 timestamps(summary.tailLogSumExp);
    const Float16 bestText(summary.headMax);
    if (timestamps.isNaN() || bestText.isNaN()) return false;
    // Equal values fail the strict test, so text stays allowed on a tie.
    return static_cast<float>(timestamps) > static_cast<float>(bestText);
}

// --- LanguageLogitsFilter --------------------------------------------------------

LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                                           std::int64_t sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)),
      logitsDim_(logitsDim),
      sampleBegin_(sampleBegin),
      nonLanguageTokenIndexes_(getNonLanguageTokenIndexes(logitsDim, allLanguageTokens_)) {}

MLMultiArray LanguageLogitsFilter::filterLogits(const MLMultiArray& logits,
                                                const std::vector<std::int64_t>& tokens) const {
    // Unlike the blank filter's single step, this filter acts at every step from sampleBegin_ on.
    if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin_) suppress(logits, nonLanguageTokenIndexes_);
    return logits;
}

LogitsIndexes LanguageLogitsFilter::getNonLanguageTokenIndexes(std::int64_t logitsDim,
                                                               const std::set<std::int64_t>& allLanguageTokens) {
    LogitsIndexes indexes;
    // The list is built once, from logitsDim, in the constructor. Ids at or beyond the actual
    // vocabulary of a given logits array are skipped by suppress.
    for (std::int64_t i = 0; i < logitsDim; ++i) {
        if (!allLanguageTokens.contains(i)) indexes.push_back({0, 0, i});
    }
    return indexes;
}

}  // namespace zaziziroda
