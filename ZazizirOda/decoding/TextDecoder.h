#pragma once

// The default text decoder stage: decodes the encoder output of one window
// into tokens, one "TextDecoder" model run per token, with the key-value
// cache kept on the host in a DecodingInputs.
//
//   auto decoder = std::make_shared<TextDecoder>();
//   decoder->loadModel(folder / "TextDecoder.mlmodelc", computeUnits, false);
//   decoder->setTokenizer(tokenizer);
//   auto inputs = decoder->prepareDecoderInputs({tokens.startOfTranscriptToken});
//   decoder->prefillDecoderInputs(inputs, options);
//   GreedyTokenSampler sampler(Float16(0.0f), tokens.endToken, options);
//   DecodingResult window = decoder->decodeText(encoderOutput, inputs, sampler, options, nullptr);
//
// Threads: configure the decoder (model, tokenizer, prefill stage, filters)
// before decoding; after that several threads may decode with one decoder at
// once, each with its own DecodingInputs. The configuration and the cached
// language filter are guarded, so a late change is not a data race, though
// a call already running keeps what it read at its start. Progress reports
// go to the caller's callback on a worker thread of their own: the loop never
// waits for the callback, and a report whose decoder is gone is dropped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/DecodingInputs.h"
#include "ZazizirOda/core/EarlyStopActor.h"
#include "ZazizirOda/core/TextDecoding.h"
#include "ZazizirOda/core/WhisperMLModel.h"
#include "ZazizirOda/decoding/LogitsFilters.h"

namespace zaziziroda {

// The cache prefill stage: runs the "TextDecoderContextPrefill" model.
class TextDecoderContextPrefill final : public WhisperMLModel {
public:
    std::shared_ptr<platform::MLModel> model() const override {
        std::lock_guard lock(mutex_);
        return model_;
    }
    void setModel(std::shared_ptr<platform::MLModel> model) override {
        std::lock_guard lock(mutex_);
        model_ = std::move(model);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::MLModel> model_;
};

class TextDecoder final : public TextDecoding, public WhisperMLModel {
public:
    // The longest running token list of a window (one less than the engine's
    // token context of 224); it also caps the decoding loop's positions.
    static constexpr std::int64_t maxRunningTokens = 223;

    TextDecoder() = default;
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // --- configuration ----------------------------------------------------
    std::shared_ptr<platform::MLModel> model() const override;
    void setModel(std::shared_ptr<platform::MLModel> model) override;
    std::shared_ptr<WhisperTokenizer> tokenizer() const override;
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) override;
    std::shared_ptr<WhisperMLModel> prefillData() const override;
    void setPrefillData(std::shared_ptr<WhisperMLModel> prefill) override;
    bool isModelMultilingual() const override;
    void setIsModelMultilingual(bool multilingual) override;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override;
    void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) override;
    // The language filter detection built for the loaded model, if any.
    std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter() const;
    // The early-stop flags of this decoder's running decoding calls.
    EarlyStopActor& earlyStopActor() const { return *earlyStopActor_; }

    // --- dimensions, read from the loaded model's description ---------------
    // True when the model has the "alignment_heads_weights" output.
    bool supportsWordTimestamps() const override;
    std::optional<std::int64_t> logitsSize() const override;        // V, "logits" axis 2
    std::optional<std::int64_t> kvCacheEmbedDim() const override;   // E, "key_cache" axis 1
    std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;  // S, "key_cache" axis 3
    std::optional<std::int64_t> windowSize() const override;        // W, "encoder_output_embeds" axis 3
    std::optional<std::int64_t> embedSize() const override;         // "encoder_output_embeds" axis 1

    // Forgets the model, the prefill stage and the cached language filter.
    void unloadModel() override;

    // The fewest cache positions a decoder model may have: a step at
    // position p writes p and opens p + 1, so with fewer than three no
    // window can hold a prompt's start and one sampled token, and every
    // transcription would end empty without a word. Such a model is refused
    // when it is loaded (modelsUnavailable).
    static constexpr std::int64_t minimumCachePositions = 3;

    // --- one model run --------------------------------------------------------
    // The input must be a TextDecoderMLMultiArrayInputType, else
    // transcriptionFailed "Input must be TextDecoderMLMultiArrayInputType".
    // Without a model: an output with neither logits nor cache. Throws
    // CancellationError when cancelled before the run, the model's own error
    // when it fails, and decodingLogitsFailed "Invalid model output" when the
    // output has logits but lacks a cache update (without logits the output
    // has neither, and the caller reports it).
    std::optional<TextDecoderOutputType> predictLogits(const TextDecoderInputType& inputs) override;
    // The same run from the seven arrays, in the model's feature order. The
    // pair of logits and cache; nothing at all without a model.
    using LogitsAndCache = std::pair<std::optional<platform::MLMultiArray>, std::optional<DecodingCache>>;
    std::optional<LogitsAndCache> predictLogits(const platform::MLMultiArray& inputIds,
                                                const platform::MLMultiArray& cacheLength,
                                                const platform::MLMultiArray& keyCache,
                                                const platform::MLMultiArray& valueCache,
                                                const platform::MLMultiArray& kvCacheUpdateMask,
                                                const platform::MLMultiArray& encoderOutputEmbeds,
                                                const platform::MLMultiArray& decoderKeyPaddingMask);

    // --- inputs and cache -----------------------------------------------------
    // Fresh inputs (E, S, W from the model): zero caches, update mask one-hot
    // at 0, padding mask open at 0 only. Throws prepareDecoderInputsFailed
    // when a dimension is unreadable.
    std::shared_ptr<DecodingInputsType> prepareDecoderInputs(const std::vector<std::int64_t>& prompt) override;

    // Copies positions 0 ..< k of the slices (axis 3) to positions
    // insertAtIndex ..< insertAtIndex + k of the caches, through every array's
    // strides. Throws prepareDecoderInputsFailed when the slice does not fit.
    static void updateKVCache(const platform::MLMultiArray& keyTensor, const platform::MLMultiArray& keySlice,
                              const platform::MLMultiArray& valueTensor, const platform::MLMultiArray& valueSlice,
                              std::int64_t insertAtIndex);
    // Copies one alignment row into row insertAtIndex + 1. Throws
    // prepareDecoderInputsFailed when that row does not exist.
    static void updateAlignmentWeights(const platform::MLMultiArray& alignmentTensor,
                                       const platform::MLMultiArray& alignmentSlice, std::int64_t insertAtIndex);

    // --- prefill and language detection -------------------------------------
    // Builds the prompt from the options and, with a prefill stage, fills the
    // first cache positions. A prefill of n >= S positions is refused with
    // prefillFailed.
    std::shared_ptr<DecodingInputsType> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputs,
                                                             const std::optional<DecodingOptions>& options) override;
    // Nothing without a prefill stage or model.
    std::optional<DecodingCache> prefillKVCache(const platform::MLMultiArray& task,
                                                const platform::MLMultiArray& language) override;
    // One step on the start-of-transcript token with every non-language token
    // suppressed: a result with only the language, its probabilities and the
    // timings.
    DecodingResult detectLanguage(const AudioEncoderOutputType& encoderOutput,
                                  std::shared_ptr<DecodingInputsType> inputs, TokenSampling& sampler,
                                  const DecodingOptions& options, platform::Float16 temperature) override;

    // --- the decoding loop ----------------------------------------------------
    // Decodes one window; see DecodingLoop.cpp for the order of a step. The
    // loop's positions stop below min(sampleLength, 223, S - 1), so a step
    // never writes past the cache. The call's early-stop flag is removed on
    // every exit.
    DecodingResult decodeText(const AudioEncoderOutputType& encoderOutput, std::shared_ptr<DecodingInputsType> inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const TranscriptionCallback& callback) override;

    // The filters of one call: the configured ones, then blank, token and
    // timestamp filters as the options ask.
    std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options,
                                                                      std::int64_t prefilledIndex,
                                                                      std::int64_t initialPromptIndex,
                                                                      const WhisperTokenizer& tokenizer) const;
    // Writes a table of the inputs to the debug log (only at debug level).
    static void debugCaches(const DecodingInputs& decoderInputs, std::int64_t tokenIndex, std::int64_t prefillSize);

    // Waits until every progress report handed out so far by decoding calls
    // made outside a transcription run has been delivered (for tests and
    // benchmarks; decoding never waits). A run delivers its own reports
    // before it returns.
    static void waitForProgressReports();

protected:
    void checkModel(const std::shared_ptr<platform::MLModel>& model) const override;

private:
    std::shared_ptr<const LanguageLogitsFilter> languageFilterFor(std::int64_t logitsSize,
                                                                  const WhisperTokenizer& tokenizer);

    mutable std::mutex mutex_;
    std::shared_ptr<platform::MLModel> model_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    std::shared_ptr<WhisperMLModel> prefillData_;
    bool isModelMultilingual_ = false;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters_{std::in_place};
    std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter_;
    // Shared with the progress reports in flight, which hold it weakly.
    std::shared_ptr<EarlyStopActor> earlyStopActor_ = std::make_shared<EarlyStopActor>();
};

}  // namespace zaziziroda
