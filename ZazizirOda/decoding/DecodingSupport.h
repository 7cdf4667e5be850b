#pragma once

// Pieces of the text decoder's calls that stand on their own: closing a
// window into its DecodingResult, the timestamp-index conversion and the
// clock readings the timings use.

#include <cstdint>
#include <optional>
#include <string>

#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/DecodingResult.h"
#include "ZazizirOda/core/SamplingResult.h"
#include "ZazizirOda/core/TokenSampling.h"
#include "ZazizirOda/core/WhisperTokenizer.h"

namespace zaziziroda {

// maxInitialTimestamp / 0.02 s (32-bit division) truncated toward zero;
// nothing when absent or when the index does not fit 64 bits (NaN,
// infinite, huge).
std::optional<std::int64_t> maxInitialTimestampIndex(std::optional<float> maxInitialTimestamp);

// Seconds since 1 January 2001, 00:00 UTC.
double absoluteTimeNow();
// The current date as "2026-01-31 12:00:00 +0000".
std::string currentDateDescription();

// The window's result from the finalized token lists: the tokens from the
// first start-of-transcript token (or the first token) to the first
// end-of-text token, both included, with their statistics, language, text and
// fallback decision. Throws decodingFailed when the finalized lists hold no
// end-of-text token or too few log-probabilities.
DecodingResult finishWindow(const SamplingResult& finalized, const WhisperTokenizer& tokenizer,
                            const TokenSampling& sampler, const DecodingOptions& options, bool firstTokenTooUnlikely,
                            DecodingCache cache, const TranscriptionTimings& timings);

}  // namespace zaziziroda
