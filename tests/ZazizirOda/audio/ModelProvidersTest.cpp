/*
 * Checks how the model input and output wrappers act as feature providers. Inputs list exactly the
 * names of the arrays they hold and hand back the stored arrays. Outputs pass any name through to
 * the provider they wrap. A missing required output raises WhisperError, while a missing optional
 * one reads as empty. Shaped arrays convert to multi-arrays of the matching type, and outputs read
 * back as halves even from float32 or strided arrays.
 */
#include "ZazizirOda/audio/ModelProviders.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ZazizirOda/core/WhisperError.h"
#include "platform/ml/MLDictionaryFeatureProvider.h"

namespace zaziziroda {
namespace {

using platform::MLMultiArray;
using Type = platform::MLMultiArrayDataType;

// Shape-only arrays defaulting to float16, which is enough for tests that check names, shapes or
// identity.
MLMultiArray array(std::vector<int64_t> shape, Type type = Type::float16) { return MLMultiArray(std::move(shape), type); }

TEST(ModelProvidersTest, InputProvidersAnswerExactlyTheirOwnFeatures) {
    const auto keyCache = array({1, 8, 1, 4});
    // The seven arrays are passed in the order of the names listed below. Only key_cache is kept
    // aside so its identity can be checked later.
    const TextDecoderInput input(array({1}, Type::int32), array({1}, Type::int32), keyCache, array({1, 8, 1, 4}),
                                 array({1, 4}, Type::int32), array({1, 2, 1, 1500}), array({1, 4}));
    EXPECT_EQ(input.featureNames(),
              (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask",
                                     "encoder_output_embeds", "decoder_key_padding_mask"}));
    // A name outside the set, or one differing only in case, yields an empty value rather than an
    // error.
    EXPECT_FALSE(input.featureValue("logits"));
    EXPECT_FALSE(input.featureValue("Key_cache"));  // names compare exactly
    const auto value = input.featureValue("key_cache");
    ASSERT_TRUE(value && value->multiArrayValue());
    EXPECT_TRUE(value->multiArrayValue()->isSameArray(keyCache));  // the stored array, not a copy

    const TextDecoderCachePrefillInput prefill(array({1}, Type::int32), array({1}, Type::int32));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    // Each single-input provider exposes just one name, whatever the shape of its array.
    EXPECT_EQ(MelSpectrogramInput(array({480000}, Type::float32)).featureNames(), (std::set<std::string>{"audio"}));
    EXPECT_EQ(AudioEncoderInput(array({1, 80, 1, 3000})).featureNames(), (std::set<std::string>{"melspectrogram_features"}));
}

TEST(ModelProvidersTest, OutputProvidersPassEveryNameToWhatTheyWrap) {
    const auto embeddings = array({1, 2, 1, 1500});
    const auto extra = array({3});
    auto result = std::make_shared<platform::MLDictionaryFeatureProvider>(platform::MLDictionaryFeatureProvider::Dictionary{
        {"encoder_output_embeds", platform::MLFeatureValue(embeddings)}, {"extra", platform::MLFeatureValue(extra)}});
    // The output wraps the dictionary provider, so "extra", which has no accessor of its own, is
    // still listed and readable by name.
    const AudioEncoderOutput output(result);
    EXPECT_EQ(output.featureNames(), (std::set<std::string>{"encoder_output_embeds", "extra"}));
    EXPECT_TRUE(output.featureValue("extra"));
    EXPECT_TRUE(output.encoder_output_embeds().isSameArray(embeddings));
}

TEST(ModelProvidersTest, DecoderOutputWithoutAlignmentHasNone) {
    // Built from three arrays with no alignment weights, the output leaves that feature out of its
    // names and its accessor returns empty.
    const TextDecoderOutput output(array({1, 1, 10}), array({1, 8, 1, 1}), array({1, 8, 1, 1}));
    EXPECT_FALSE(output.alignment_heads_weights());
    EXPECT_EQ(output.logits().shape(), (std::vector<int64_t>{1, 1, 10}));
    EXPECT_EQ(output.featureNames(), (std::set<std::string>{"key_cache_updates", "logits", "value_cache_updates"}));
}

TEST(ModelProvidersTest, AMissingRequiredOutputIsAnErrorNotACrash) {
    const TextDecoderOutput output(std::make_shared<platform::MLDictionaryFeatureProvider>(
        platform::MLDictionaryFeatureProvider::Dictionary{{"logits", platform::MLFeatureValue(int64_t{1})}}));
    try {
        output.logits();
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
        EXPECT_EQ(error.message(), "Model output \"logits\" is missing");
    }
    EXPECT_THROW(output.key_cache_updates(), WhisperError);
    // Alignment weights are optional, so their absence gives an empty result even on an output
    // whose required features fail.
    EXPECT_FALSE(output.alignment_heads_weights());
}

TEST(ModelProvidersTest, ShapedArraysConvertToAndFromTheProvidersArrays) {
    // Shaped inputs become multi-arrays of the matching type, element for element.
    const Int32ShapedArray token({1}, {50258});
    // A shaped array of int32 becomes an int32 multi-array with the same elements, here the token
    // 50258 in the language slot.
    const TextDecoderCachePrefillInput prefill(Int32ShapedArray({1}, {50360}), token);
    EXPECT_EQ(prefill.language.dataType(), Type::int32);
    EXPECT_EQ(prefill.language.data<int32_t>()[0], 50258);
    const MelSpectrogramInput audio(FloatShapedArray({3}, {0.25f, -1.0f, 2.0f}));
    EXPECT_EQ(audio.audio.dataType(), Type::float32);
    EXPECT_EQ(audio.audio.data<float>()[2], 2.0f);

    // Outputs read as halves whatever the array's type; a strided view reads in row-major order.
    auto logits = array({1, 1, 3}, Type::float32);
    logits.data<float>()[0] = 1.0f / 3.0f;
    // 65520 lies above 65504, the largest finite half, and rounds to infinity in the conversion.
    logits.data<float>()[2] = 65520.0f;  // rounds past the largest half
    const TextDecoderOutput output(logits, array({1, 2, 1, 1}), array({1, 2, 1, 1}));
    const auto shaped = output.logitsShapedArray();
    EXPECT_EQ(shaped.shape(), (std::vector<int64_t>{1, 1, 3}));
    EXPECT_EQ(shaped.scalars()[0].bits(), 0x3555);
    EXPECT_TRUE(std::isinf(shaped.scalars()[2].toFloat()));
    EXPECT_FALSE(output.alignment_heads_weightsShapedArray());
    // Converting the shaped array back through its multi-array gives an equal array.
    EXPECT_EQ(HalfShapedArray(shaped.multiArray()), shaped);

    const MLMultiArray wide({2, 2}, Type::float16);
    for (int i = 0; i < 4; ++i) wide.data<platform::Float16>()[i] = platform::Float16(float(i));
    // The view shares the 2×2 storage with a stride of 2 from offset 1, so it reads elements 1 and
    // 3. Element [1] of the result is therefore 3.0.
    const MLMultiArray column(wide.storage(), {2}, Type::float16, {2}, 1);  // elements 1 and 3
    EXPECT_EQ(AudioEncoderOutput(column).encoder_output_embedsShapedArray().scalars()[1].toFloat(), 3.0f);
}

}  // namespace
}  // namespace zaziziroda
