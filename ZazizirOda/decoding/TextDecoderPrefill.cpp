// The text decoder's preparation of a window: the prompt, the cache prefill
// and language detection.

#include <algorithm>
#include <chrono>
#include <string>

#include "ZazizirOda/audio/ModelProviders.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/TextExtensions.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/TextDecoder.h"

namespace zaziziroda {

using platform::Float16;
using platform::MLMultiArray;

namespace {

// How many previous-text tokens and prefix tokens the prompt keeps at most.
constexpr std::size_t kPreviousTextTokens = 111;
// These two limits sum to 223, the value of `TextDecoder::maxRunningTokens`.
constexpr std::size_t kPrefixTokens = 112;

// The last `count` tokens of `tokens` that are text (below the special ids).
std::vector<std::int64_t> lastTextTokens(const std::vector<std::int64_t>& tokens, std::size_t count,
                                         std::int64_t specialTokenBegin) {
    // The window is cut before special tokens are dropped, so fewer than `count` tokens may
    // remain. For example, 150 tokens with a count of 111 keep tokens 39 onward that are below
    // `specialTokenBegin`.
    const std::size_t from = tokens.size() > count ? tokens.size() - count : 0;
    std::vector<std::int64_t> kept;
    std::copy_if(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end(), std::back_inserter(kept),
                 [&](std::int64_t token) { return token < specialTokenBegin; });
    return kept;
}

// The language and task tokens are kept apart from `tokens` because the prefill model takes them
// as its own inputs.
struct Prompt {
    std::vector<std::int64_t> tokens;
    std::int64_t languageToken;
    std::int64_t taskToken;
};

Prompt buildPrompt(const WhisperTokenizer& tokenizer, bool multilingual, const std::optional<DecodingOptions>& options) {
    const SpecialTokens& special = tokenizer.specialTokens();
    // The defaults are English and transcribe. With no options the prompt is just the
    // start-of-transcript token.
    Prompt prompt{{special.startOfTranscriptToken}, special.englishToken, special.transcribeToken};
    if (!options) return prompt;
    // A model that is not multilingual gets no language or task token in its prompt, yet the
    // default tokens are still returned for the prefill stage.
    if (multilingual) {
        const std::string language(options->language.value_or(std::string(Constants::defaultLanguageCode)));
        // An unknown language code falls back to the English token instead of failing.
        prompt.languageToken = tokenizer.convertTokenToId("<|" + language + "|>").value_or(special.englishToken);
        prompt.tokens.push_back(prompt.languageToken);
        const char* task = options->task == DecodingTask::translate ? "<|translate|>" : "<|transcribe|>";
        prompt.taskToken = tokenizer.convertTokenToId(task).value_or(special.transcribeToken);
        prompt.tokens.push_back(prompt.taskToken);
    }
    // With timestamps, the first timestamp token opens the text; without them, the no-timestamps
    // token does.
    prompt.tokens.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
    if (options->promptTokens) {
        std::vector<std::int64_t> previous{special.startOfPreviousToken};
        const auto text = lastTextTokens(*options->promptTokens, kPreviousTextTokens, special.specialTokenBegin);
        previous.insert(previous.end(), text.begin(), text.end());
        // Previous text goes before start-of-transcript. For example, [SOT, en, transcribe, t0]
        // with previous text [a, b] becomes [prev, a, b, SOT, en, transcribe, t0].
        prompt.tokens.insert(prompt.tokens.begin(), previous.begin(), previous.end());
    }
    if (options->prefixTokens) {
        const auto prefix = lastTextTokens(*options->prefixTokens, kPrefixTokens, special.specialTokenBegin);
        // Prefix tokens follow the prompt, so decoding continues after them.
        prompt.tokens.insert(prompt.tokens.end(), prefix.begin(), prefix.end());
    }
    return prompt;
}

// Opens slot 0 for the first step, as freshly prepared inputs have it.
void openFirstSlot(const DecodingInputs& inputs) {
    // The net effect marks slot 0 for update and unpads it, matching freshly prepared inputs.
    inputs.kvCacheUpdateMask().atLinear<std::int32_t>(0) = 0;
    inputs.decoderKeyPaddingMask().atLinear<Float16>(0) = Float16(0.0f);
    inputs.kvCacheUpdateMask().atLinear<std::int32_t>(0) = 1;
}

}  // namespace

std::shared_ptr<DecodingInputsType> TextDecoder::prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputsAny,
                                                                      const std::optional<DecodingOptions>& options) {
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(inputsAny);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");

    // The initial prompt is stored whether or not the prefill runs.
    const Prompt prompt = buildPrompt(*tokenizer, isModelMultilingual(), options);
    inputs->setInitialPrompt(prompt.tokens);

    // The prefill is used only when the options ask for it, a prefill stage is set, and there is
    // no previous text.
    const bool usePrefill = options && options->usePrefillCache && prefillData() && !options->promptTokens;
    if (!usePrefill) {
        openFirstSlot(*inputs);
        return inputsAny;
    }
    const SpecialTokens& special = tokenizer->specialTokens();
    // The task input is 0 for transcribe and 1 for any other task token.
    const MLMultiArray task = multiArrayFrom({prompt.taskToken == special.transcribeToken ? 0 : 1}, 1);
    const MLMultiArray language = multiArrayFrom({prompt.languageToken}, 1);
    const std::optional<DecodingCache> prefilled = prefillKVCache(task, language);
    if (!prefilled || !prefilled->keyCache || !prefilled->valueCache) {
        Logging::error("Unable to prefill cache");
        // The inputs are returned as they are, without reopening slot 0; freshly prepared inputs
        // already have it open.
        return inputsAny;
    }
    const MLMultiArray& keys = *prefilled->keyCache;
    if (keys.rank() != 4 || prefilled->valueCache->rank() != 4) {
        throw WhisperError::prefillFailed("Prefill caches must have 4 axes");
    }
    const std::int64_t n = keys.shape()[3];
    const std::int64_t slots = std::min(inputs->kvCacheUpdateMask().count(), inputs->decoderKeyPaddingMask().count());
    // Positions 0 ..< n are filled and slot n is opened for the first step,
    // so n must leave that slot inside the cache.
    if (n >= slots || n >= inputs->keyCache().shape().back()) {
        throw WhisperError::prefillFailed("Prefill of " + std::to_string(n) + " positions does not fit a cache of " +
                                          std::to_string(slots) + " positions");
    }
    inputs->setPrefillKeyCache(keys);
    inputs->setPrefillValueCache(*prefilled->valueCache);
    const auto startAt = std::find(prompt.tokens.begin(), prompt.tokens.end(), special.startOfTranscriptToken);
    // Prefill runs only without previous text, and buildPrompt then puts start-of-transcript
    // first, so this is 0 here.
    const std::int64_t insertAt = startAt == prompt.tokens.end() ? 0 : startAt - prompt.tokens.begin();
    updateKVCache(inputs->keyCache(), keys, inputs->valueCache(), *prefilled->valueCache, insertAt);
    // The cache length is set to n so that the first decoding step writes at position n.
    inputs->cacheLength().atLinear<std::int32_t>(0) = static_cast<std::int32_t>(n);
    // Positions 0 through n are unpadded so attention sees the prefilled keys. The update mask is
    // cleared over the same range before slot n alone is set.
    for (std::int64_t j = 0; j <= n; ++j) {
        inputs->kvCacheUpdateMask().atLinear<std::int32_t>(j) = 0;
        inputs->decoderKeyPaddingMask().atLinear<Float16>(j) = Float16(0.0f);
    }
    inputs->kvCacheUpdateMask().atLinear<std::int32_t>(n) = 1;
    return inputsAny;
}

std::optional<DecodingCache> TextDecoder::prefillKVCache(const MLMultiArray& task, const MLMultiArray& language) {
    const TextDecoderCachePrefillInput input(task, language);
    const std::shared_ptr<WhisperMLModel> stage = prefillData();
    const std::shared_ptr<platform::MLModel> prefillModel = stage ? stage->model() : nullptr;
    // With no stage or no model this returns nothing, and `prefillDecoderInputs` logs the failure.
    if (!prefillModel) return std::nullopt;
    TaskCancellation::checkCancellation();
    const TextDecoderCachePrefillOutput output(prefillModel->prediction(input));
    // The prefill produces no alignment weights.
    return DecodingCache{output.key_cache_prefill(), output.value_cache_prefill(), std::nullopt};
}

std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageFilterFor(std::int64_t logitsSize,
                                                                           const WhisperTokenizer& tokenizer) {
    {
        std::lock_guard lock(mutex_);
        // Once built, the filter is reused for every later call, whatever logits size they pass,
        // until `unloadModel` clears it.
        if (languageLogitsFilter_) return languageLogitsFilter_;
    }
    // Built outside the lock (it lists most of the vocabulary); a racing
    // detection may build one too, and the first stored wins.
    auto built = std::make_shared<const LanguageLogitsFilter>(tokenizer.allLanguageTokens(), logitsSize, 0);
    std::lock_guard lock(mutex_);
    if (!languageLogitsFilter_) languageLogitsFilter_ = std::move(built);
    return languageLogitsFilter_;
}

DecodingResult TextDecoder::detectLanguage(const AudioEncoderOutputType& encoderOutput,
                                           std::shared_ptr<DecodingInputsType> inputsAny, TokenSampling& sampler,
                                           const DecodingOptions&, Float16) {
    using Clock = std::chrono::steady_clock;
    const std::shared_ptr<WhisperTokenizer> tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const std::optional<std::int64_t> vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const SpecialTokens& special = tokenizer->specialTokens();
    // The token history is only start-of-transcript, with a log probability of 0.
    const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    const auto filter = languageFilterFor(*vocabulary, *tokenizer);

    // A cache length of 0 makes this single step use position 0.
    inputsAny->inputIds().atLinear<std::int32_t>(0) = static_cast<std::int32_t>(special.startOfTranscriptToken);
    inputsAny->cacheLength().atLinear<std::int32_t>(0) = 0;
    const auto start = Clock::now();
    Logging::debug("Detecting language...");
    const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(inputsAny);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    const auto output = predictLogits(TextDecoderMLMultiArrayInputType{
        inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
        inputs->kvCacheUpdateMask(), encoderOutput, inputs->decoderKeyPaddingMask()});
    // Unlike `predictLogits`, missing logits here are an error.
    if (!output || !output->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = std::chrono::duration<double>(Clock::now() - start).count();

    // The filter keeps only language tokens, so the sampler can only pick a language.
    const MLMultiArray logits = filter->filterLogits(*output->logits, tokens);
    const auto samplingStart = Clock::now();
    const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
    const double samplingTime = std::chrono::duration<double>(Clock::now() - samplingStart).count();

    DecodingResult result;
    const auto& languageTokens = tokenizer->allLanguageTokens();
    // Only sampled language tokens are recorded, keyed by their decoded text with the
    // special-token characters trimmed.
    for (std::size_t i = 0; i < sampled.tokens.size() && i < sampled.logProbs.size(); ++i) {
        if (!languageTokens.contains(sampled.tokens[i])) continue;
        result.languageProbs[trimmingSpecialTokenCharacters(tokenizer->decode({sampled.tokens[i]}))] =
            sampled.logProbs[i];
    }
    // The last sampled token decides the language; one outside the supported codes falls back to
    // the default.
    std::string language = trimmingSpecialTokenCharacters(tokenizer->decode({sampled.tokens.back()}));
    if (Constants::languageCodes().contains(language)) {
        Logging::debug("Detected language:", language);
    } else {
        Logging::error("Detected language", language, "is not supported, defaulting to",
                       std::string(Constants::defaultLanguageCode));
        language = std::string(Constants::defaultLanguageCode);
    }
    result.language = std::move(language);
    // Only the prediction and sampling times are recorded; the cast and filter setup are excluded.
    result.timings = TranscriptionTimings{.decodingPredictions = predictionTime, .decodingSampling = samplingTime};
    return result;
}

}  // namespace zaziziroda
