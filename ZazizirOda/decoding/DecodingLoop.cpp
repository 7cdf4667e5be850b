// The decoding loop of TextDecoder: one window, one model run per token.
//
// Order of one step at position p (the order matters; see the tests):
//   1. while p is a prompt position, force the prompt token (or keep the
//      model's timestamp in place of a final prompt timestamp);
//   2. feed the token at cache length p and run the model;
//   3. filter the logits and sample the next token;
//   4. stop test, BEFORE anything is appended or cached: completion, a first
//      token below the threshold, or a running list of 223 tokens;
//   5. append the token (steps before the last prompt position append nothing);
//   6. write the fed token's keys and values at slot p and open slot p + 1;
//   7. hand a progress report to the callback (never waited for);
//   8. read this call's early-stop flag.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TextExtensions.h"
#include "ZazizirOda/core/TextUtilities.h"
#include "ZazizirOda/core/Uuid.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/DecodingSupport.h"
#include "ZazizirOda/decoding/ProgressReports.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TokenSamplers.h"

namespace zaziziroda {

using platform::Float16;
using platform::MLMultiArray;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds as a double, used for every step timing below.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes the call's early-stop flag on every exit; only a normal end
// reports a missing flag.
class EarlyStopFlag {
public:
    // Each call gets its own random id and starts unset, so concurrent decodeText calls sharing
    // one actor never stop each other.
    EarlyStopFlag(EarlyStopActor& actor) : actor_(actor), id_(Uuid::random()) { actor_.set(false, id_); }
    ~EarlyStopFlag() {
        // On an exception, the flag is removed without logging; only removeAtEnd treats a missing
        // flag as an error.
        if (!removed_) actor_.remove(id_);
    }
    EarlyStopFlag(const EarlyStopFlag&) = delete;
    EarlyStopFlag& operator=(const EarlyStopFlag&) = delete;

    const Uuid& id() const { return id_; }
    bool isSet() const { return actor_.get(id_); }
    void removeAtEnd() {
        removed_ = true;
        if (!actor_.remove(id_)) Logging::error("Early stop flag not found for window:", id_.uuidString());
    }

private:
    EarlyStopActor& actor_;
    Uuid id_;
    bool removed_ = false;
};

// The longest loop a set of inputs allows: every slot p + 1 the loop opens
// must exist in the caches, the masks and the alignment rows.
std::int64_t slotsOf(const DecodingInputs& inputs) {
    // Uses the last dimension of the two caches, the element counts of the two masks and the first
    // dimension of the alignment weights. Rank-zero alignment weights give 0 slots, which makes
    // the loop bound negative, so no step runs.
    return std::min({inputs.keyCache().shape().back(), inputs.valueCache().shape().back(),
                     inputs.kvCacheUpdateMask().count(), inputs.decoderKeyPaddingMask().count(),
                     inputs.alignmentWeights().rank() > 0 ? inputs.alignmentWeights().shape()[0] : std::int64_t{0}});
}

// Used only for the debug log lines of the loop.
std::string decodedText(const WhisperTokenizer& tokenizer, std::int64_t token) { return tokenizer.decode({token}); }

struct StepTimes {
    double prediction = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0, loop = 0;
};

// The step that breaks the loop passes false, since it writes no cache. totalDecodingLoops counts
// that step too.
void addStep(TranscriptionTimings& timings, const StepTimes& step, bool cacheUpdated) {
    timings.decodingPredictions += step.prediction;
    timings.decodingFiltering += step.filtering;
    timings.decodingSampling += step.sampling;
    timings.decodingKvCaching += step.kvCaching;
    timings.decodingNonPrediction += step.nonPrediction;
    timings.decodingLoop += step.loop;
    if (cacheUpdated) timings.totalKVUpdateRuns += 1;
    timings.totalDecodingLoops += 1;
}

// The progress report of one step: the call's timings with this step's
// model, filter, sampler and cache times and its cache run already added.
TranscriptionProgress makeReport(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs,
                                 const WhisperTokenizer& tokenizer, const DecodingOptions& options,
                                 TranscriptionTimings timings, const StepTimes& step) {
    // Works on a copy, because addStep for this step runs after the report is made. Prediction,
    // filtering, sampling and cache times and the cache run are already known here; the loop and
    // non-prediction times are not, so they are left out.
    timings.decodingPredictions += step.prediction;
    timings.decodingFiltering += step.filtering;
    timings.decodingSampling += step.sampling;
    timings.decodingKvCaching += step.kvCaching;
    timings.totalKVUpdateRuns += 1;
    std::string text;
    // Drops every token from specialTokenBegin upward before decoding, so timestamps and control
    // tokens never reach the text.
    if (options.skipSpecialTokens) {
        std::vector<std::int64_t> textTokens;
        const std::int64_t specialBegin = tokenizer.specialTokens().specialTokenBegin;
        std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
                     [&](std::int64_t token) { return token < specialBegin; });
        text = tokenizer.decode(textTokens);
    } else {
        text = tokenizer.decode(tokens);
    }
    const float sum = std::accumulate(logProbs.begin(), logProbs.end(), 0.0f);
    TranscriptionProgress report;
    report.timings = timings;
    report.text = std::move(text);
    report.tokens = tokens;
    // Averages over every entry, including the zeros of the prompt. Example: a 4-token prompt plus
    // log-probabilities -0.5 and -1.0 gives -1.5 / 6 = -0.25. The prompt is never empty, so the
    // divisor is at least 1.
    report.avgLogprob = sum / static_cast<float>(logProbs.size());
    report.compressionRatio = compressionRatio(tokens);
    return report;
}

// Hands the report to the callback on the report worker. The job holds the
// decoder's early-stop flags weakly: once the decoder is gone it does nothing.
void postReport(const TranscriptionCallback& callback, TranscriptionProgress report,
                const std::shared_ptr<EarlyStopActor>& actor, const Uuid& id, bool promptStep) {
    // The report is moved into the job, and the actor is held only weakly. An answer to a report
    // from a step before the last prompt position never sets the flag.
    progress_reports::post([callback, report = std::move(report), weakActor = std::weak_ptr<EarlyStopActor>(actor), id,
                            promptStep] {
        if (weakActor.expired()) return;
        const std::optional<bool> answer = callback(report);
        if (answer == false && !promptStep) {
            if (const auto flags = weakActor.lock()) {
                Logging::debug("Early stopping");
                flags->set(true, id);
            }
        }
    });
}

}  // namespace

// Starts from a copy of the configured filters, so the configured list is not extended. The
// built-in filters are appended after it in a fixed order, and each later filter sees the logits
// changed by the ones before it.
std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                                               std::int64_t prefilledIndex,
                                                                               std::int64_t initialPromptIndex,
                                                                               const WhisperTokenizer& tokenizer) const {
    std::vector<std::shared_ptr<LogitsFiltering>> filters = logitsFilters().value_or(
        std::vector<std::shared_ptr<LogitsFiltering>>{});
    const SpecialTokens& special = tokenizer.specialTokens();
    if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, prefilledIndex));
    // Only entries below specialTokenBegin are kept. If every entry is special, the filter is
    // still added with an empty list.
    if (!options.supressTokens.empty()) {
        std::vector<std::int64_t> textTokens;
        std::copy_if(options.supressTokens.begin(), options.supressTokens.end(), std::back_inserter(textTokens),
                     [&](std::int64_t token) { return token < special.specialTokenBegin; });
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(textTokens)));
    }
    if (!options.withoutTimestamps) {
        filters.push_back(std::make_shared<TimestampRulesFilter>(
            special, initialPromptIndex, maxInitialTimestampIndex(options.maxInitialTimestamp), isModelMultilingual()));
    }
    return filters;
}

// Returns at once unless debug logging is admitted. number() turns an index past the end of an
// array into 0.
void TextDecoder::debugCaches(const DecodingInputs& inputs, std::int64_t, std::int64_t prefillSize) {
    if (!Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug)) return;
    auto number = [](const MLMultiArray& array, std::int64_t index) {
        return index < array.count() ? array.numberAt(index) : 0.0;
    };
    char line[160];
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    std::snprintf(line, sizeof line, "Cache Length: %2.0f Input Token: %4.0f", number(inputs.cacheLength(), 0),
                  number(inputs.inputIds(), 0));
    Logging::debug(line);
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    // Example: prefillSize 3 prints 7 rows; the table never goes past 224 rows.
    const std::int64_t rows = std::min<std::int64_t>(prefillSize + 4, 224);
    for (std::int64_t i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", number(inputs.keyCache(), i),
                      number(inputs.valueCache(), i), number(inputs.alignmentWeights(), i * 1500),
                      number(inputs.kvCacheUpdateMask(), i), number(inputs.decoderKeyPaddingMask(), i),
                      static_cast<int>(i));
        Logging::debug(line);
    }
}

// Blocks until the report worker has run every posted job, so no callback from an earlier decoding
// runs afterwards.
void TextDecoder::waitForProgressReports() { progress_reports::waitUntilIdle(); }

DecodingResult TextDecoder::decodeText(const AudioEncoderOutputType& encoderOutput,
                                       std::shared_ptr<DecodingInputsType> inputsAny, TokenSampling& sampler,
                                       const DecodingOptions& options, const TranscriptionCallback& callback) {
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(inputsAny);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    if (inputs->initialPrompt().empty()) {
        throw WhisperError::prepareDecoderInputsFailed("The decoder inputs have an empty initial prompt");
    }
    const SpecialTokens& special = tokenizer->specialTokens();

    // The first step starts at the cache length already filled, so prompt positions below it are
    // not run again.
    const std::int64_t prefilledIndex = inputs->cacheLength().atLinear<std::int32_t>(0);
    const auto initialPromptIndex = static_cast<std::int64_t>(inputs->initialPrompt().size());
    std::vector<std::int64_t> tokens = inputs->initialPrompt();
    std::vector<float> logProbs(tokens.size(), 0.0f);
    // Seeds the token fed at the first step when prefilledIndex is past the prompt; at a prompt
    // position, the forcing below sets it instead.
    std::int64_t nextToken = tokens.back();
    const auto filters = createLogitsFilters(options, prefilledIndex, initialPromptIndex, *tokenizer);
    // Step p writes slot p and opens slot p + 1, so p stays below S - 1.
    const std::int64_t loopBound =
        std::min({options.sampleLength, maxRunningTokens, slotsOf(*inputs) - 1});
    Logging::debug("Running main loop for a maximum of", loopBound, "iterations, starting at index", prefilledIndex);

    // The greedy sampler gets a path that avoids building full sampling vectors on each step.
    auto* greedy = dynamic_cast<GreedyTokenSampler*>(&sampler);
    EarlyStopFlag flag(*earlyStopActor_);
    TranscriptionTimings timings;
    bool firstTokenTooUnlikely = false;
    bool alignmentSeen = false;
    const MLMultiArray& keyCache = inputs->keyCache();
    const MLMultiArray& valueCache = inputs->valueCache();
    const MLMultiArray& paddingMask = inputs->decoderKeyPaddingMask();
    const MLMultiArray& updateMask = inputs->kvCacheUpdateMask();

    for (std::int64_t tokenIndex = prefilledIndex; tokenIndex < loopBound; ++tokenIndex) {
        const auto loopStart = Clock::now();
        StepTimes step;
        // Before the last prompt position, each prediction is replaced by the next prompt token,
        // so only the last prompt step's prediction survives.
        if (tokenIndex < initialPromptIndex) {
            auto& promptToken = tokens[static_cast<std::size_t>(tokenIndex)];
            const bool lastPromptPosition = tokenIndex == initialPromptIndex - 1;
            // When the prompt ends in a timestamp and the model also predicted one, the model's
            // timestamp replaces it in tokens and is fed instead.
            if (lastPromptPosition && promptToken >= special.timeTokenBegin && nextToken >= special.timeTokenBegin) {
                promptToken = nextToken;
                Logging::debug("Skipping prompt tokenIndex:", tokenIndex, ", token:", nextToken,
                               ", text:", decodedText(*tokenizer, nextToken));
            } else {
                nextToken = promptToken;
                Logging::debug("Forcing prompt tokenIndex:", tokenIndex, ", token:", nextToken,
                               ", text:", decodedText(*tokenizer, nextToken));
            }
        }
        // The inputs are changed in place, so after the call they hold the token and length of the
        // last step.
        inputs->inputIds().atLinear<std::int32_t>(0) = static_cast<std::int32_t>(nextToken);
        inputs->cacheLength().atLinear<std::int32_t>(0) = static_cast<std::int32_t>(tokenIndex);
        // Dumps the caches only for the first four steps, starting at prefilledIndex.
        if (tokenIndex <= prefilledIndex + 3) debugCaches(*inputs, tokenIndex, prefilledIndex);

        const auto predictionStart = Clock::now();
        const auto output = predictLogits(TextDecoderMLMultiArrayInputType{
            inputs->inputIds(), inputs->cacheLength(), keyCache, valueCache, updateMask, encoderOutput, paddingMask});
        // Throwing here leaves the early-stop flag to its destructor, which removes it without
        // logging.
        if (!output || !output->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        if (!output->cache || !output->cache->keyCache || !output->cache->valueCache) {
            throw WhisperError::decodingLogitsFailed("Invalid model output");
        }
        step.prediction = secondsSince(predictionStart);
        const auto postPrediction = Clock::now();

        MLMultiArray logits = *output->logits;
        // Each filter sees the tokens so far, which still lack this step's prediction.
        for (const auto& filter : filters) logits = filter->filterLogits(logits, tokens);
        step.filtering = secondsSince(postPrediction);

        const auto samplingStart = Clock::now();
        float stepLogProb = 0;
        bool completed = false;
        if (greedy) {
            const GreedyTokenSampler::Choice choice = greedy->sample(logits);
            nextToken = choice.token;
            stepLogProb = choice.logProb;
            completed = choice.token == greedy->eotToken();
        } else {
            const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
            nextToken = sampled.tokens.back();
            stepLogProb = sampled.logProbs.back();
            completed = sampled.completed;
        }
        Logging::debug("Predicted next tokenIndex:", tokenIndex + 1, ", token:", nextToken,
                       ", text:", decodedText(*tokenizer, nextToken));
        step.sampling = secondsSince(samplingStart);

        // Tested only on the first step, but the flag stays set and stops the loop right away. It
        // is also passed on to finishWindow.
        if (tokenIndex == prefilledIndex) {
            firstTokenTooUnlikely =
                options.firstTokenLogProbThreshold && stepLogProb < *options.firstTokenLogProbThreshold;
        }
        // Tested before the token is appended or cached: the end token or a rejected first token
        // never enters tokens. The prompt counts toward maxRunningTokens.
        if (completed || firstTokenTooUnlikely || static_cast<std::int64_t>(tokens.size()) >= maxRunningTokens) {
            step.nonPrediction = secondsSince(postPrediction);
            step.loop = secondsSince(loopStart);
            addStep(timings, step, false);
            break;
        }
        // Example: a 4-token prompt with prefilledIndex 0 appends nothing at steps 0 to 2. Step 3
        // appends the first generated token with its log-probability.
        if (tokenIndex >= initialPromptIndex - 1) {
            tokens.push_back(nextToken);
            logProbs.push_back(stepLogProb);
        }

        const auto cacheStart = Clock::now();
        // Writes the fed token's keys and values at slot tokenIndex. It then unmasks slot
        // tokenIndex + 1 and moves the single update position there, ready for the next step.
        updateKVCache(keyCache, *output->cache->keyCache, valueCache, *output->cache->valueCache, tokenIndex);
        paddingMask.atLinear<Float16>(tokenIndex + 1) = Float16(0.0f);
        updateMask.atLinear<std::int32_t>(tokenIndex) = 0;
        updateMask.atLinear<std::int32_t>(tokenIndex + 1) = 1;
        // Alignment weights are kept only when the model outputs them. alignmentSeen decides
        // whether the returned cache carries them.
        if (output->cache->alignmentWeights) {
            updateAlignmentWeights(inputs->alignmentWeights(), *output->cache->alignmentWeights, tokenIndex);
            alignmentSeen = true;
        }
        step.kvCaching = secondsSince(cacheStart);

        // Posted after the cache update, so the report's timings count this step's cache run.
        // Reports from steps before the last prompt position are marked so that their answers are
        // ignored.
        if (callback) {
            postReport(callback, makeReport(tokens, logProbs, *tokenizer, options, timings, step), earlyStopActor_,
                       flag.id(), tokenIndex < initialPromptIndex - 1);
        }
        step.nonPrediction = secondsSince(postPrediction);
        step.loop = secondsSince(loopStart);
        // firstTokenTime is set only when the first step ends without breaking the loop.
        if (tokenIndex == prefilledIndex) {
            Logging::debug("Found first token at:", currentDateDescription());
            timings.firstTokenTime = absoluteTimeNow();
        }
        // Reports run on another thread and are never waited for, so a stop answer to this step
        // may take effect only at a later step.
        const bool stopRequested = flag.isSet();
        addStep(timings, step, true);
        if (stopRequested) break;
    }

    // A normal end removes the flag and logs an error if it is already gone.
    flag.removeAtEnd();
    DecodingCache cache{keyCache, valueCache, std::nullopt};
    if (alignmentSeen) cache.alignmentWeights = inputs->alignmentWeights();
    // The sampler finalizes tokens and log-probabilities first, then finishWindow builds the
    // result from them with the cache and timings.
    return finishWindow(sampler.finalize(tokens, logProbs), *tokenizer, sampler, options, firstTokenTooUnlikely,
                        std::move(cache), timings);
}

}  // namespace zaziziroda
