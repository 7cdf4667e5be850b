#pragma once

// A TextDecoder over a scripted decoder model and the test tokenizer, and
// scripts that answer a fixed sentence after an expected prompt.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "ScriptedNetworks.h"
#include "TestTokenizer.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TokenSamplers.h"

namespace zaziziroda::testing {

using velmorand_test::ScriptedAnswer;
using velmorand_test::ScriptedCall;
using velmorand_test::ScriptedDecoderModel;
using velmorand_test::ScriptedDecoderShape;
using Tokens = std::vector<std::int64_t>;

// A token no script answers on purpose: seeing it means the model was fed a
// prefix the test did not expect.
inline constexpr std::int64_t kWrongPrefix = 999;

// After the prefix `prompt`, answers `sentence` one token per step, then the
// end of text; a prefix that does not start with `prompt` is answered with
// kWrongPrefix. While the prompt is still being fed it answers `filler`.
inline velmorand_test::DecoderScript sentenceScript(Tokens prompt, Tokens sentence, std::int64_t endToken,
                                                    std::int64_t filler = 5) {
    return [=](const ScriptedCall& call, const platform::TensorView&) {
        const auto& prefix = call.prefix;
        if (prefix.size() < prompt.size()) {
            const bool consistent = std::equal(prefix.begin(), prefix.end(), prompt.begin());
            return ScriptedAnswer::choose(consistent ? filler : kWrongPrefix);
        }
        if (!std::equal(prompt.begin(), prompt.end(), prefix.begin())) return ScriptedAnswer::choose(kWrongPrefix);
        const std::size_t sampled = prefix.size() - prompt.size();
        if (!std::equal(prefix.begin() + std::ptrdiff_t(prompt.size()), prefix.end(), sentence.begin())) {
            return ScriptedAnswer::choose(kWrongPrefix);
        }
        return ScriptedAnswer::choose(sampled < sentence.size() ? sentence[sampled] : endToken);
    };
}

class DecoderFixture : public ::testing::Test {
protected:
    std::shared_ptr<velmorand_test::TestTokenizer> tokenizer = std::make_shared<velmorand_test::TestTokenizer>();
    const SpecialTokens& special = tokenizer->specialTokens();
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::unique_ptr<ScriptedDecoderModel> model;

    void useScript(velmorand_test::DecoderScript script, ScriptedDecoderShape shape = {}) {
        model = std::make_unique<ScriptedDecoderModel>(shape, std::move(script));
        decoder->setModel(model->load());
        decoder->setTokenizer(tokenizer);
    }

    std::shared_ptr<DecodingInputs> prepared(const std::optional<DecodingOptions>& options) {
        auto inputs = decoder->prefillDecoderInputs(decoder->prepareDecoderInputs({special.startOfTranscriptToken}),
                                                    options);
        return std::dynamic_pointer_cast<DecodingInputs>(inputs);
    }

    DecodingResult decode(const std::shared_ptr<DecodingInputs>& inputs, const DecodingOptions& options,
                          const TranscriptionCallback& callback = nullptr) {
        GreedyTokenSampler sampler(platform::Float16(options.temperature), special.endToken, options);
        return decoder->decodeText(model->encoderOutput(), inputs, sampler, options, callback);
    }
};

}  // namespace zaziziroda::testing
