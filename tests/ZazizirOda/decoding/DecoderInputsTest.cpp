/*
 * Tests TextDecoder against a scripted decoder model. The tests cover the dimensions it reads from
 * the model's declared inputs, the arrays prepareDecoderInputs builds, and the refusal at load of
 * caches with too few positions. They also cover the errors raised for a missing dimension or a
 * missing model, the alignment weights collected while decoding, and the static helpers that write
 * cache and alignment slices into strided arrays. Most tests install a model and tokenizer through
 * the fixture's useScript, then prepare, prefill and decode.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DecoderFixture.h"
#include "ZazizirOda/core/WhisperError.h"

namespace zaziziroda::testing {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using Type = platform::MLMultiArrayDataType;

class DecoderInputsTest : public DecoderFixture {};

TEST_F(DecoderInputsTest, PreparedInputsFollowTheModelsDimensions) {
    // The script answers token 1 at every step; the shape sets the embed width, cache length and
    // encoder size the decoder must report.
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); },
              {.embedDim = 384, .cacheLength = 224, .encoderWidth = 384, .encoderFrames = 1500});
    EXPECT_EQ(decoder->kvCacheEmbedDim(), 384);
    EXPECT_EQ(decoder->kvCacheMaxSequenceLength(), 224);
    EXPECT_EQ(decoder->windowSize(), 1500);
    EXPECT_EQ(decoder->embedSize(), 384);
    EXPECT_EQ(decoder->logitsSize(), 51865);
    // The shape declares no alignment output, so word timestamps are unsupported, unlike the
    // alignment test below.
    EXPECT_FALSE(decoder->supportsWordTimestamps());
    const auto inputs = std::dynamic_pointer_cast<DecodingInputs>(decoder->prepareDecoderInputs({7, 8, 9}));
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->initialPrompt(), (Tokens{7, 8, 9}));
    // The first input id is 0 and only position 0 is marked for a cache update.
    EXPECT_EQ(inputs->inputIds().atLinear<std::int32_t>(0), 0);
    EXPECT_EQ(inputs->alignmentWeights().shape(), (std::vector<std::int64_t>{224, 1500}));
    EXPECT_EQ(inputs->keyCache().shape(), (std::vector<std::int64_t>{1, 384, 1, 224}));
    EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(0), 1);
    EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(1), 0);
    // The padding mask lets position 0 through and masks the last of the 224 positions with
    // -10000.
    EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<Float16>(0).toFloat(), 0.0f);
    EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<Float16>(223).toFloat(), -10000.0f);

    // One run from the seven arrays: the logits and the step's cache update.
    const MLMultiArray encoded({1, 384, 1, 1500}, Type::float16);
    // The seven-array call returns the logits and a cache update whose key slice covers a single
    // position; without an alignment output, no weights come back.
    const auto run = decoder->predictLogits(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                            inputs->valueCache(), inputs->kvCacheUpdateMask(), encoded,
                                            inputs->decoderKeyPaddingMask());
    ASSERT_TRUE(run && run->first && run->second);
    EXPECT_EQ(run->first->shape(), (std::vector<std::int64_t>{1, 1, 51865}));
    EXPECT_EQ(run->second->keyCache->shape(), (std::vector<std::int64_t>{1, 384, 1, 1}));
    EXPECT_FALSE(run->second->alignmentWeights);
}

TEST_F(DecoderInputsTest, ADecoderWithFewerThanThreeCachePositionsIsRefusedAtLoad) {
    // One or two positions leave no room for a sampled token: every
    // transcription would end empty, so the load fails instead.
    const auto script = [](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); };
    // Three positions is the least the error message accepts, so 1 and 2 must fail and 3 must
    // load.
    for (std::int64_t positions : {1, 2, 3}) {
        SCOPED_TRACE(positions);
        const ScriptedDecoderModel small({.cacheLength = positions}, script);
        TextDecoder fresh;
        const auto load = [&](bool prewarm) {
            fresh.loadModel(small.folder(), platform::MLComputeUnits::cpuOnly, prewarm);
        };
        if (positions >= TextDecoder::minimumCachePositions) {
            EXPECT_NO_THROW(load(false));
            EXPECT_EQ(fresh.kvCacheMaxSequenceLength(), positions);
            continue;
        }
        // Both load paths, with and without prewarm, refuse the model and leave the decoder
        // without one.
        for (bool prewarm : {false, true}) {
            try {
                load(prewarm);
                ADD_FAILURE() << "loaded";
            } catch (const WhisperError& error) {
                EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
                EXPECT_EQ(error.message(), "The text decoder's key cache holds " + std::to_string(positions) +
                                               " positions; a decoder needs at least 3 to decode any text");
            }
            EXPECT_FALSE(fresh.model());
        }
    }
}

TEST_F(DecoderInputsTest, AModelWithoutADimensionTheInputsNeedIsNamed) {
    const auto script = [](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); };
    struct Case {
        ScriptedDecoderShape shape;
        const char* message;
    };
    // Each case hides one thing the decoder reads a dimension from, and the error names that
    // dimension; a two-axis key cache has no axis to read the sequence length from.
    const Case cases[] = {
        {{.undeclaredInputs = {"key_cache"}}, "Unable to determine kvCacheEmbedDim"},
        {{.twoAxisKeyCache = true}, "Unable to determine kvCacheMaxSequenceLength"},
        {{.undeclaredInputs = {"encoder_output_embeds"}}, "Unable to determine encoderOutputDim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each pass replaces the model on the same decoder.
        useScript(script, c.shape);
        try {
            decoder->prepareDecoderInputs({1});
            ADD_FAILURE() << "prepared";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::prepareDecoderInputsFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST_F(DecoderInputsTest, ADecodingWhoseModelGivesNoLogitsFails) {
    // The inputs were prepared while the model was there; it is gone when
    // the loop asks for the first logits.
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    useScript(sentenceScript(prompt, {100, 101}, special.endToken));
    const DecodingOptions options({.withoutTimestamps = true});
    const auto inputs = decoder->prefillDecoderInputs(decoder->prepareDecoderInputs({special.startOfTranscriptToken}), options);
    // Removing the model after prefill makes the first logits request inside decodeText fail.
    decoder->setModel(nullptr);
    GreedyTokenSampler sampler(Float16(0.0f), special.endToken, options);
    const MLMultiArray encoded({1, 8, 1, 1500}, Type::float16);
    try {
        decoder->decodeText(encoded, inputs, sampler, options, nullptr);
        ADD_FAILURE() << "decoded";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::decodingLogitsFailed);
        EXPECT_EQ(error.message(), "Unable to decode logits");
    }
}

// No script is installed, so the decoder has no model at all.
TEST_F(DecoderInputsTest, WithoutAModelNothingIsKnownAndPredictionsAreEmpty) {
    EXPECT_FALSE(decoder->logitsSize());
    EXPECT_FALSE(decoder->supportsWordTimestamps());
    try {
        decoder->prepareDecoderInputs({1});
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Unable to determine kvCacheEmbedDim");
    }
    const MLMultiArray any({1}, Type::int32);
    // The struct form returns an output whose logits and cache are both empty, while the
    // seven-array form returns nothing.
    const auto output = decoder->predictLogits(TextDecoderMLMultiArrayInputType{any, any, any, any, any, any, any});
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->logits);
    EXPECT_FALSE(output->cache);
    EXPECT_FALSE(decoder->predictLogits(any, any, any, any, any, any, any)) << "the seven-array form answers nothing";
    try {
        // A single array that is not the seven-array input type is rejected with an error.
        decoder->predictLogits(any);
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Input must be TextDecoderMLMultiArrayInputType");
    }
}

TEST_F(DecoderInputsTest, AlignmentOutputReachesTheRowOfThePredictedToken) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    // 16 encoder frames and an alignment output, so decoding gathers alignment weights.
    useScript(sentenceScript(prompt, {100, 101}, special.endToken), {.encoderFrames = 16, .alignment = true});
    EXPECT_TRUE(decoder->supportsWordTimestamps());
    const DecodingOptions options({.withoutTimestamps = true});
    const auto inputs = prepared(options);
    const DecodingResult result = decode(inputs, options);
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    // The step at position p attends to frame p (the script's default) and
    // lands in row p + 1; row 0 and the rows past the last update stay 0.
    const MLMultiArray& weights = *result.cache->alignmentWeights;
    for (std::int64_t row = 0; row < 6; ++row) {
        for (std::int64_t frame = 0; frame < 6; ++frame) {
            // Three steps ran, at positions 0 to 2, so rows 1 to 3 hold a 1 at frames 0 to 2; for
            // example, row 2 is 1 at frame 1.
            const float expected = (row >= 1 && row <= 3 && frame == row - 1) ? 1.0f : 0.0f;
            EXPECT_EQ(weights.at<Float16>({row, frame}).toFloat(), expected) << row << "," << frame;
        }
    }
}

// Fills a float16 array with base, base + 1, and so on in linear order.
MLMultiArray halves(std::vector<std::int64_t> shape, float base) {
    MLMultiArray array(std::move(shape), Type::float16);
    for (std::int64_t i = 0; i < array.count(); ++i) array.atLinear<Float16>(i) = Float16(base + float(i));
    return array;
}

TEST(DecoderCacheUpdateTest, SlicesLandAtTheirPositionsThroughAnyStrides) {
    // A key cache whose positions are padded (stride 8 per row of 5 slots).
    auto storage = platform::MLMultiArrayStorage::allocate(3 * 8 * 2);
    const MLMultiArray keys(storage, {1, 3, 1, 5}, Type::float16, {24, 8, 8, 1});
    const MLMultiArray values({1, 3, 1, 5}, Type::float16);
    const MLMultiArray keySlice = halves({1, 3, 1, 2}, 1.0f), valueSlice = halves({1, 3, 1, 2}, 100.0f);
    // The two-slot slices go to slots 2 and 3 of each row; for example, row 1, slot 3 takes linear
    // index 1 * 2 + 1 = 3, giving key 4 and value 103.
    TextDecoder::updateKVCache(keys, keySlice, values, valueSlice, 2);
    for (std::int64_t row = 0; row < 3; ++row) {
        for (std::int64_t slot = 0; slot < 5; ++slot) {
            const bool written = slot == 2 || slot == 3;
            const float key = written ? 1.0f + float(row * 2 + slot - 2) : 0.0f;
            EXPECT_EQ(keys.at<Float16>({0, row, 0, slot}).toFloat(), key) << row << "," << slot;
            EXPECT_EQ(values.at<Float16>({0, row, 0, slot}).toFloat(), written ? key + 99.0f : 0.0f);
        }
    }
    // Position 4 plus two slots would run past the fifth slot, so the update throws.
    EXPECT_THROW(TextDecoder::updateKVCache(keys, keySlice, values, valueSlice, 4), WhisperError);
    const MLMultiArray alignment({3, 4}, Type::float16);
    // The slice for position p goes to row p + 1, so position 2 would need a fourth row in this
    // three-row array.
    EXPECT_THROW(TextDecoder::updateAlignmentWeights(alignment, halves({1, 4}, 1.0f), 2), WhisperError);
    TextDecoder::updateAlignmentWeights(alignment, halves({1, 4}, 1.0f), 1);
    // Position 1 writes row 2, whose frame 3 takes 1 + 3 = 4; row 1 stays 0.
    EXPECT_EQ(alignment.at<Float16>({2, 3}).toFloat(), 4.0f);
    EXPECT_EQ(alignment.at<Float16>({1, 3}).toFloat(), 0.0f);
}

}  // namespace
}  // namespace zaziziroda::testing
