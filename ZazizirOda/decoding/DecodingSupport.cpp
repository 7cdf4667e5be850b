/*
 * Turns a finished decoding window's token and log-probability lists into a DecodingResult, and
 * supplies the timestamp-index conversion and the two clock readings the timings use. finishWindow
 * cuts the tokens to the start-of-transcript through end-of-text range and computes the average
 * log-probability and the compression ratio. It then adds the reported temperature, the language,
 * the text and the fallback decision, in that order, since the language lookup reads the
 * tokenLogProbs it has just filled. The other functions are independent and hold no state.
 */
#include "ZazizirOda/decoding/DecodingSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <numeric>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/DecodingFallback.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TextExtensions.h"
#include "ZazizirOda/core/TextUtilities.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/TokenSamplers.h"

namespace zaziziroda {

std::optional<std::int64_t> maxInitialTimestampIndex(std::optional<float> maxInitialTimestamp) {
    if (!maxInitialTimestamp) return std::nullopt;
    // The division runs in float before truncation toward zero: 0.5 gives 25, and -0.03 gives
    // trunc(-1.5), which is -1.
    const float steps = std::trunc(*maxInitialTimestamp / 0.02f);
    // 2^63 is the first float outside the signed 64-bit range.
    if (!std::isfinite(steps) || std::fabs(steps) >= 9.2233720368547758e18f) return std::nullopt;
    return static_cast<std::int64_t>(steps);
}

double absoluteTimeNow() {
    // Subtracting this offset moves the Unix-epoch count to the 2001 reference the header
    // documents.
    constexpr double kSecondsFrom1970To2001 = 978307200.0;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - kSecondsFrom1970To2001;
}

std::string currentDateDescription() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r is the POSIX re-entrant form, so concurrent callers do not share one static tm. The
    // 40-byte buffer holds the 25-character formatted text.
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

namespace {

// The reported temperature: a greedy sampler's float16 value to 3 decimals
// (0.19995117 reads 0.2), else the options' own.
float reportedTemperature(const TokenSampling& sampler, const DecodingOptions& options) {
    const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler);
    if (!greedy) return options.temperature;
    return std::round(greedy->temperature().toFloat() * 1000.0f) / 1000.0f;
}

// Pairs a window's language code with a one-entry map from that code to a log-probability.
struct WindowLanguage {
    std::string language;
    std::map<std::string, float> probabilities;
};

WindowLanguage windowLanguage(const DecodingResult& result, const WhisperTokenizer& tokenizer,
                              const DecodingOptions& options) {
    // An explicit language wins and is reported with log-probability 0, which is probability 1,
    // whatever the tokens say.
    if (options.language) return {*options.language, {{*options.language, 0.0f}}};
    const auto& languageTokens = tokenizer.allLanguageTokens();
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
        const std::int64_t token = result.tokens[i];
        // Only the first language token in the kept tokens counts. tokenLogProbs has one entry per
        // token, built in finishWindow, so the lookup at the same index finds it.
        if (!languageTokens.contains(token)) continue;
        std::string language = trimmingSpecialTokenCharacters(tokenizer.decode({token}));
        const auto& entry = result.tokenLogProbs[i];
        const auto found = entry.find(token);
        const float logProb = found == entry.end() ? 0.0f : found->second;
        return {language, {{language, logProb}}};
    }
    // Reached only when no language was given and no language token was decoded.
    const std::string fallback(Constants::defaultLanguageCode);
    return {fallback, {{fallback, 0.0f}}};
}

}  // namespace

DecodingResult finishWindow(const SamplingResult& finalized, const WhisperTokenizer& tokenizer,
                            const TokenSampling& sampler, const DecodingOptions& options, bool firstTokenTooUnlikely,
                            DecodingCache cache, const TranscriptionTimings& timings) {
    const SpecialTokens& special = tokenizer.specialTokens();
    const auto& tokens = finalized.tokens;
    const auto startAt = std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
    // Without a start-of-transcript token the window is kept from its first token.
    const std::size_t start = startAt == tokens.end() ? 0 : static_cast<std::size_t>(startAt - tokens.begin());
    const auto endAt = std::find(tokens.begin(), tokens.end(), special.endToken);
    if (endAt == tokens.end()) throw WhisperError::decodingFailed("The finalized tokens hold no end-of-text token");
    const auto end = static_cast<std::size_t>(endAt - tokens.begin());
    // Checking end < start rejects an end-of-text token that comes before the start token. This
    // check also guarantees that the inclusive range below holds at least one value, so the
    // average never divides by zero.
    if (finalized.logProbs.size() <= end || end < start) {
        throw WhisperError::decodingFailed("The finalized log-probabilities do not cover the tokens");
    }

    DecodingResult result;
    // Both bounds are inclusive. For tokens [x, sot, a, b, eot, y], start is 1 and end is 4, which
    // keeps [sot, a, b, eot].
    result.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(start),
                         tokens.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    const std::vector<float> logProbs(finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(start),
                                      finalized.logProbs.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    result.avgLogProb = std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) / static_cast<float>(logProbs.size());
    for (std::size_t i = 0; i < result.tokens.size(); ++i) result.tokenLogProbs.push_back({{result.tokens[i], logProbs[i]}});
    std::vector<std::int64_t> textTokens;
    // Only ids below specialTokenBegin count as text, so the compression ratio ignores special and
    // timestamp tokens.
    std::copy_if(result.tokens.begin(), result.tokens.end(), std::back_inserter(textTokens),
                 [&](std::int64_t token) { return token < special.specialTokenBegin; });
    result.compressionRatio = compressionRatio(textTokens);
    result.temperature = reportedTemperature(sampler, options);
    // This must run after tokenLogProbs is filled, because windowLanguage reads the
    // log-probability at the language token's index.
    WindowLanguage language = windowLanguage(result, tokenizer, options);
    result.language = std::move(language.language);
    result.languageProbs = std::move(language.probabilities);
    result.text = tokenizer.decode(result.tokens);
    Logging::debug("Completed window:", result.text);
    result.noSpeechProb = 0;
    result.cache = std::move(cache);
    result.timings = timings;
    // The fallback decision uses the same compression ratio and average log-probability stored in
    // the result, so the reported numbers and the decision agree.
    result.fallback = DecodingFallback::make(options, firstTokenTooUnlikely, 0.0f, result.compressionRatio,
                                             result.avgLogProb);
    return result;
}

}  // namespace zaziziroda
