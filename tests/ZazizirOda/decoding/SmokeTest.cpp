/*
 * Runs a TextDecoder against a scripted decoder model and a test tokenizer, using greedy sampling
 * at temperature 0 with timestamps off. It checks that the decoded tokens begin with the start of
 * transcript and close with the end token.
 */
#include <gtest/gtest.h>

#include "ScriptedNetworks.h"
#include "TestTokenizer.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TokenSamplers.h"

namespace zaziziroda {
namespace {

TEST(ScriptedDecodingTest, DecodesAScriptedSentence) {
    auto tokenizer = std::make_shared<velmorand_test::TestTokenizer>();
    const auto& special = tokenizer->specialTokens();
    // While the prefix is shorter than 6, the script answers token 100 + prefix length; after that
    // it answers the end token, so decoding stops after a few steps.
    velmorand_test::ScriptedDecoderModel model({}, [&](const velmorand_test::ScriptedCall& call, const platform::TensorView&) {
        return velmorand_test::ScriptedAnswer::choose(call.prefix.size() < 6 ? 100 + std::int64_t(call.prefix.size())
                                                                             : special.endToken);
    });
    auto decoder = std::make_shared<TextDecoder>();
    decoder->setModel(model.load());
    decoder->setTokenizer(tokenizer);
    DecodingOptions options({.withoutTimestamps = true});
    auto inputs = decoder->prefillDecoderInputs(decoder->prepareDecoderInputs({special.startOfTranscriptToken}), options);
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, options);
    const DecodingResult result = decoder->decodeText(model.encoderOutput(), inputs, sampler, options, nullptr);
    EXPECT_EQ(result.tokens.front(), special.startOfTranscriptToken);
    EXPECT_EQ(result.tokens.back(), special.endToken);
}

}  // namespace
}  // namespace zaziziroda
