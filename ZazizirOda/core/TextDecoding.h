#pragma once

// The text decoder stage: turns the encoder output of one window into tokens,
// one model run per token, with a key-value cache the host keeps between
// runs. The engine's default is the decoding subsystem's TextDecoder; a
// configuration may supply any other implementation. Implementations are
// objects shared by all holders (std::shared_ptr).
//
// Threads: an implementation is configured before decoding and then serves
// several decoding calls at once, each with its own DecodingInputs and its
// own sampler.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ZazizirOda/core/DecodingInputsType.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/DecodingResult.h"
#include "ZazizirOda/core/LogitsFiltering.h"
#include "ZazizirOda/core/StageTensors.h"
#include "ZazizirOda/core/TokenSampling.h"
#include "ZazizirOda/core/TranscriptionProgress.h"
#include "ZazizirOda/core/WhisperMLModel.h"
#include "ZazizirOda/core/WhisperTokenizer.h"
#include "platform/base/Float16.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

// The model inputs of one decoding step. The arrays are shared with the
// DecodingInputs they come from, not copied.
struct TextDecoderMLMultiArrayInputType {
    platform::MLMultiArray inputIds;
    platform::MLMultiArray cacheLength;
    platform::MLMultiArray keyCache;
    platform::MLMultiArray valueCache;
    platform::MLMultiArray kvCacheUpdateMask;
    platform::MLMultiArray encoderOutputEmbeds;
    platform::MLMultiArray decoderKeyPaddingMask;
};

// The model outputs of one decoding step: the logits and, in `cache`, the key
// and value updates of the fed token and its alignment weights when the model
// has them.
struct TextDecoderMLMultiArrayOutputType {
    std::optional<platform::MLMultiArray> logits;
    std::optional<DecodingCache> cache;
};

// What predictLogits accepts: the step inputs (a bare multi-array is refused
// with "Input must be TextDecoderMLMultiArrayInputType").
using TextDecoderInputType = std::variant<platform::MLMultiArray, TextDecoderMLMultiArrayInputType>;
using TextDecoderOutputType = TextDecoderMLMultiArrayOutputType;

class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    virtual std::shared_ptr<WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) = 0;
    // The cache prefill stage, when its model exists.
    virtual std::shared_ptr<WhisperMLModel> prefillData() const = 0;
    virtual void setPrefillData(std::shared_ptr<WhisperMLModel> prefill) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setIsModelMultilingual(bool multilingual) = 0;
    virtual bool supportsWordTimestamps() const = 0;
    // Dimensions read from the loaded model; empty without one.
    virtual std::optional<std::int64_t> logitsSize() const = 0;
    // The configuration's own filters, applied before the built-in ones.
    virtual std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const = 0;
    virtual void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) = 0;
    virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
    virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<std::int64_t> windowSize() const = 0;
    virtual std::optional<std::int64_t> embedSize() const = 0;

    // One model run. Throws WhisperError or the model run's error.
    virtual std::optional<TextDecoderOutputType> predictLogits(const TextDecoderInputType& inputs) = 0;
    // Fresh inputs for the loaded model, starting with `prompt`.
    virtual std::shared_ptr<DecodingInputsType> prepareDecoderInputs(const std::vector<std::int64_t>& prompt) = 0;
    // Sets the prompt and, when possible, the prefilled cache positions in
    // place; gives the same inputs back.
    virtual std::shared_ptr<DecodingInputsType> prefillDecoderInputs(std::shared_ptr<DecodingInputsType> inputs,
                                                                     const std::optional<DecodingOptions>& options) = 0;
    // Runs the prefill model for a task and language token.
    virtual std::optional<DecodingCache> prefillKVCache(const platform::MLMultiArray& task,
                                                        const platform::MLMultiArray& language) = 0;
    // Decodes one window. The inputs must be a DecodingInputs; they are
    // changed in place. `callback` may stop this call early.
    virtual DecodingResult decodeText(const AudioEncoderOutputType& encoderOutput,
                                      std::shared_ptr<DecodingInputsType> inputs, TokenSampling& sampler,
                                      const DecodingOptions& options, const TranscriptionCallback& callback) = 0;
    // Detects the spoken language of a window.
    virtual DecodingResult detectLanguage(const AudioEncoderOutputType& encoderOutput,
                                          std::shared_ptr<DecodingInputsType> inputs, TokenSampling& sampler,
                                          const DecodingOptions& options, platform::Float16 temperature) = 0;

    // The batch forms: one result per call, in a list.
    std::vector<DecodingResult> decodeTextBatch(const AudioEncoderOutputType& encoderOutput,
                                                std::shared_ptr<DecodingInputsType> inputs, TokenSampling& sampler,
                                                const DecodingOptions& options, const TranscriptionCallback& callback) {
        return {decodeText(encoderOutput, std::move(inputs), sampler, options, callback)};
    }
    std::vector<DecodingResult> detectLanguageBatch(const AudioEncoderOutputType& encoderOutput,
                                                    std::shared_ptr<DecodingInputsType> inputs, TokenSampling& sampler,
                                                    const DecodingOptions& options, platform::Float16 temperature) {
        return {detectLanguage(encoderOutput, std::move(inputs), sampler, options, temperature)};
    }
};

}  // namespace zaziziroda
