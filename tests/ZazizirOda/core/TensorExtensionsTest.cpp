/*
 * Tests the multi-array helpers, the decoding input set, model shape lookups, compute-unit
 * defaults and audio buffer appending. The helpers halves and ints read an array back by linear
 * storage index, so every expected vector lists elements in storage order. freshInputs builds a
 * DecodingInputs whose update mask marks slot 0 and whose padding mask opens only slot 0; the
 * reset tests start from that state. DescribedModel is a stub whose description is fixed at
 * construction, so the shape lookups run without a real model. bufferWith fills mono 16 kHz
 * buffers for the append test, which also checks the log lines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZazizirOda/core/AudioBufferExtensions.h"
#include "ZazizirOda/core/DecodingInputs.h"
#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"
#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/core/ModelComputeOptions.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "platform/ml/MLDictionaryFeatureProvider.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Converts each element, read as Float16 at its linear index, to float so results compare against
// plain float vectors.
std::vector<float> halves(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.atLinear<Float16>(i)));
    return values;
}

std::vector<std::int32_t> ints(const MLMultiArray& array) {
    std::vector<std::int32_t> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.atLinear<std::int32_t>(i));
    return values;
}

TEST(MultiArrayExtensionsTest, CreationWithInitialValues) {
    // The fill value is written to every element: shape {1, 4} yields four zeros and {2, 3} yields
    // six sevens.
    EXPECT_EQ(halves(makeMultiArray({1, 4}, MLMultiArrayDataType::float16, Float16(0.0f))),
              (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(halves(makeMultiArray({3}, MLMultiArrayDataType::float16, Float16(-10000.0f))),
              (std::vector<float>{-10000, -10000, -10000}));
    EXPECT_EQ(ints(makeMultiArray({2, 3}, MLMultiArrayDataType::int32, std::int32_t{7})),
              (std::vector<std::int32_t>(6, 7)));
    // An int32 fill value given for a float32 array is expected to leave the zeroed storage as it
    // is, so element 0 reads 0 rather than 7.
    MLMultiArray untouched = makeMultiArray({2}, MLMultiArrayDataType::float32, std::int32_t{7});
    EXPECT_EQ(untouched.atLinear<float>(0), 0.0f);
    EXPECT_EQ(makeMultiArray({2}, MLMultiArrayDataType::float64, 2.5).atLinear<double>(1), 2.5);
    // An empty shape is refused with an initializationError carrying the exact message checked
    // below.
    testsupport::expectThrown<WhisperError>([&] {
        makeMultiArray({}, MLMultiArrayDataType::float16, Float16(0.0f));
    }, [&](const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::initializationError);
        EXPECT_EQ(error.message(), "MLMultiArray: Failed to initialize PixelBuffer");
    });
}

TEST(MultiArrayExtensionsTest, FromIntegersAndOffsets) {
    // Without a rank argument the integers become a one-dimensional int32 array; with rank 3 the
    // same three values gain two leading unit axes, giving shape {1, 1, 3}.
    MLMultiArray flat = multiArrayFrom({5, 6, 7});
    EXPECT_EQ(flat.shape(), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(ints(flat), (std::vector<std::int32_t>{5, 6, 7}));
    EXPECT_EQ(multiArrayFrom({5, 6, 7}, 3).shape(), (std::vector<std::int64_t>{1, 1, 3}));

    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
    const std::vector<std::int64_t> strides = {100, 10, 1};
    const std::vector<std::int64_t> a = {0, 0, 5};
    const std::vector<std::int64_t> b = {2, 3};
    // With explicit strides {100, 10, 1}, index {0, 0, 5} gives 5, and the two-element index {2,
    // 3} pairs with the leading strides: 2*100 + 3*10 = 230.
    EXPECT_EQ(linearOffset(array, a, std::span<const std::int64_t>(strides)), 5);
    EXPECT_EQ(linearOffset(array, b, std::span<const std::int64_t>(strides)), 230);
    // Without strides the array's own row-major strides for shape {2, 3, 4} apply, {12, 4, 1}:
    // 1*12 + 2*4 + 3 = 23; an empty index gives offset 0.
    EXPECT_EQ(linearOffset(array, std::vector<std::int64_t>{1, 2, 3}), 12 + 8 + 3);
    EXPECT_EQ(linearOffset(array, std::vector<std::int64_t>{}), 0);
}

TEST(MultiArrayExtensionsTest, FillsFollowTheStrides) {
    MLMultiArray logits({1, 1, 6}, MLMultiArrayDataType::float16);
    // Each listed index is set on its own, so only linear positions 1 and 4 of the six become
    // negative infinity.
    fill(logits, {{0, 0, 1}, {0, 0, 4}}, Float16::negativeInfinity());
    std::vector<float> values = halves(logits);
    EXPECT_EQ(values[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(values[4], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(values[0], 0.0f);

    MLMultiArray small({1, 1, 4}, MLMultiArrayDataType::float16);
    // The range is half-open: start 3 to end 3 writes nothing, while 0 to 2 writes positions 0 and
    // 1.
    fillLastDimension(small, 3, 3, Float16(1.0f));
    EXPECT_EQ(halves(small), (std::vector<float>{0, 0, 0, 0}));
    fillLastDimension(small, 0, 2, Float16(1.0f));
    EXPECT_EQ(halves(small), (std::vector<float>{1, 1, 0, 0}));

    // A strided view: every other element of a larger storage.
    MLMultiArray backing({8}, MLMultiArrayDataType::float16);
    // Last-axis stride 2 maps view positions 1 and 2 to storage positions 2 and 4, which is where
    // the 2s must appear in backing.
    MLMultiArray view(backing.storage(), {1, 1, 4}, MLMultiArrayDataType::float16, {8, 8, 2});
    fillLastDimension(view, 1, 3, Float16(2.0f));
    EXPECT_EQ(halves(backing), (std::vector<float>{0, 0, 2, 0, 2, 0, 0, 0}));
}

// Each misuse must end the process with a message containing the quoted text: a rank-2 array, an
// end past the last axis of length 4, an index past the array, and a double value written into a
// float16 array.
TEST(MultiArrayExtensionsDeathTest, MisuseStopsTheProgram) {
    MLMultiArray wrongShape({1, 4}, MLMultiArrayDataType::float16);
    EXPECT_DEATH(fillLastDimension(wrongShape, 0, 1, Float16(0.0f)), "fillLastDimension requires");
    MLMultiArray logits({1, 1, 4}, MLMultiArrayDataType::float16);
    EXPECT_DEATH(fillLastDimension(logits, 0, 5, Float16(0.0f)), "outside the last dimension");
    EXPECT_DEATH(fill(logits, {{0, 0, 4}}, Float16(0.0f)), "outside the multi-array");
    EXPECT_DEATH(fill(logits, {{0, 0, 1}}, 1.0), "element type");
}

MLMultiArray int32Array(std::int64_t n) {
    return MLMultiArray({1, n}, MLMultiArrayDataType::int32);
}

// Builds inputs over the given number of key positions with update slot 0 set and only padding
// slot 0 open (0), every other padding slot at -10000; each cache call makes a separate array of
// shape {1, 2, 1, positions}.
DecodingInputs freshInputs(std::int64_t positions) {
    MLMultiArray updateMask = int32Array(positions);
    updateMask.atLinear<std::int32_t>(0) = 1;
    MLMultiArray paddingMask = makeMultiArray({1, positions}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    paddingMask.atLinear<Float16>(0) = Float16(0.0f);
    auto cache = [&] { return MLMultiArray({1, 2, 1, positions}, MLMultiArrayDataType::float16); };
    return DecodingInputs({50258}, MLMultiArray({1}, MLMultiArrayDataType::int32),
                          MLMultiArray({1}, MLMultiArrayDataType::int32), cache(), cache(),
                          MLMultiArray({positions, 3}, MLMultiArrayDataType::float16), updateMask, paddingMask, cache(),
                          cache());
}

TEST(DecodingInputsTest, ResetMovesTheMasks) {
    struct Case {
        std::int64_t prefilled, context;
        std::vector<float> padding;
        std::vector<std::int32_t> update;
    };
    const float c = -10000;
    // The masks open slots 0 through the prefilled position and mark that slot for update; the
    // position is held below the context and inside the mask, so prefilled 10 with context 4 opens
    // slots 0 to 3 and updates slot 3, while a context of 0 or below leaves only slot 0.
    const Case cases[] = {
        {3, 8, {0, 0, 0, 0, c, c, c, c}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {0, 4, {0, c, c, c, c, c, c, c}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {10, 4, {0, 0, 0, 0, c, c, c, c}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {2, 0, {0, c, c, c, c, c, c, c}, {1, 0, 0, 0, 0, 0, 0, 0}},   // n = 0: only the cache length
        {2, -5, {0, c, c, c, c, c, c, c}, {1, 0, 0, 0, 0, 0, 0, 0}},  // negative n counts as 0
        {3, 100, {0, 0, 0, 0, c, c, c, c}, {0, 0, 0, 1, 0, 0, 0, 0}}, // n beyond the masks: clipped
    };
    for (const Case& k : cases) {
        DecodingInputs inputs = freshInputs(8);
        inputs.reset(k.prefilled, k.context);
        // cacheLength keeps the prefilled count as given, even 10 with a context of 4, while the
        // masks use the clipped position.
        EXPECT_EQ(inputs.cacheLength().atLinear<std::int32_t>(0), k.prefilled);
        EXPECT_EQ(halves(inputs.decoderKeyPaddingMask()), k.padding) << k.prefilled << "/" << k.context;
        EXPECT_EQ(ints(inputs.kvCacheUpdateMask()), k.update) << k.prefilled << "/" << k.context;
    }
}

TEST(DecodingInputsTest, ResetClosesTheSlotALoopBoundedByTheContextOpened) {
    // A call bounded by 4 positions ends with slot 4 open and hot; the reset
    // for the next window must close it, or that window attends to old keys.
    DecodingInputs inputs = freshInputs(8);
    // Sets up the state a previous window leaves behind: slots 0 to 4 open and slot 4 marked for
    // update instead of slot 0.
    for (int i = 0; i <= 4; ++i) inputs.decoderKeyPaddingMask().atLinear<Float16>(i) = Float16(0.0f);
    inputs.kvCacheUpdateMask().atLinear<std::int32_t>(0) = 0;
    inputs.kvCacheUpdateMask().atLinear<std::int32_t>(4) = 1;
    inputs.reset(2, 4);
    const float c = -10000;
    // Slots 3 and 4 must read -10000 again, so reset rewrites the whole padding mask rather than
    // only opening slots, and the stale update flag at 4 is cleared too.
    EXPECT_EQ(halves(inputs.decoderKeyPaddingMask()), (std::vector<float>{0, 0, 0, c, c, c, c, c}));
    EXPECT_EQ(ints(inputs.kvCacheUpdateMask()), (std::vector<std::int32_t>{0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(DecodingInputsTest, ArraysAreSharedNotCopied) {
    DecodingInputs inputs = freshInputs(4);
    // The accessor hands back an array sharing storage with the inputs, so a write through this
    // const reference is seen by the next inputIds call.
    const MLMultiArray& ids = inputs.inputIds();
    ids.atLinear<std::int32_t>(0) = 50259;
    EXPECT_EQ(inputs.inputIds().atLinear<std::int32_t>(0), 50259);
    // DecodingInputs must be usable through the DecodingInputsType base and keep its initial
    // prompt there.
    std::shared_ptr<DecodingInputsType> shared = std::make_shared<DecodingInputs>(freshInputs(4));
    EXPECT_NE(std::dynamic_pointer_cast<DecodingInputs>(shared), nullptr);
    EXPECT_EQ(shared->initialPrompt(), std::vector<std::int64_t>{50258});
}

// Stub model: reports the description it was built with and answers every prediction with an empty
// dictionary provider.
class DescribedModel final : public platform::MLModel {
public:
    explicit DescribedModel(platform::MLModelDescription description) : description_(std::move(description)) {}
    const platform::MLModelDescription& modelDescription() const noexcept override { return description_; }
    std::shared_ptr<platform::MLFeatureProvider> prediction(const platform::MLFeatureProvider&,
                                                            const platform::MLPredictionOptions&) const override {
        return std::make_shared<platform::MLDictionaryFeatureProvider>();
    }

private:
    platform::MLModelDescription description_;
};

TEST(ModelUtilitiesTest, ReadsDeclaredShapes) {
    using platform::MLFeatureDescription;
    using platform::MLFeatureType;
    using platform::MLMultiArrayConstraint;
    // key_cache and logits declare shapes; task is not a multi-array and unshaped is a multi-array
    // with no shape constraint.
    auto model = std::make_shared<DescribedModel>(platform::MLModelDescription(
        {MLFeatureDescription{"key_cache", MLFeatureType::multiArray,
                              MLMultiArrayConstraint{{1, 1536, 1, 224}, MLMultiArrayDataType::float16}},
         MLFeatureDescription{"task", MLFeatureType::int64, std::nullopt},
         MLFeatureDescription{"unshaped", MLFeatureType::multiArray, std::nullopt}},
        {MLFeatureDescription{"logits", MLFeatureType::multiArray,
                              MLMultiArrayConstraint{{1, 1, 51865}, MLMultiArrayDataType::float16}}}));
    std::shared_ptr<platform::MLModel> any = model;
    EXPECT_EQ(ModelUtilities::getModelInputDimention(any, "key_cache", 1), 1536);
    EXPECT_EQ(ModelUtilities::getModelInputDimention(any, "key_cache", 3), 224);
    EXPECT_EQ(ModelUtilities::getModelOutputDimention(any, "logits", 2), 51865);
    // Each of these is an empty optional rather than an error: the lookup searches only inputs,
    // needs a multi-array with a declared shape and an axis inside it, and accepts a null model.
    EXPECT_FALSE(ModelUtilities::getModelInputDimention(any, "logits", 2));     // an output, not an input
    EXPECT_FALSE(ModelUtilities::getModelInputDimention(any, "task", 0));       // not a multi-array
    EXPECT_FALSE(ModelUtilities::getModelInputDimention(any, "unshaped", 0));   // no declared shape
    EXPECT_FALSE(ModelUtilities::getModelInputDimention(any, "key_cache", 4));  // no such axis
    EXPECT_FALSE(ModelUtilities::getModelInputDimention(nullptr, "key_cache", 1));
}

TEST(ComputeUnitsTest, Descriptions) {
    EXPECT_EQ(description(platform::MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(description(platform::MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A value outside the named cases maps to "unknown" rather than failing.
    EXPECT_EQ(description(static_cast<platform::MLComputeUnits>(7)), "unknown");
    ModelComputeOptions defaults;
    EXPECT_EQ(defaults.melCompute, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(defaults.audioEncoderCompute, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.textDecoderCompute, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(defaults.prefillCompute, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(ModelComputeOptions{.audioEncoderCompute = platform::MLComputeUnits::cpuOnly}.audioEncoderCompute,
              platform::MLComputeUnits::cpuOnly);
}

// samples must fit within capacity, since they are copied into channel 0 before the frame length
// is set to their count.
platform::AudioPCMBuffer bufferWith(std::vector<float> samples, std::uint32_t capacity) {
    platform::AudioPCMBuffer buffer(platform::AudioFormat(16000, 1), capacity);
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

TEST(AudioBufferExtensionsTest, AppendContents) {
    // The capture lets the three warnings below be checked in order at the end.
    test::LogCapture log(Logging::LogLevel::debug);
    const std::vector<std::string>& messages = log.messages;

    platform::AudioPCMBuffer source = bufferWith({1, 2, 3, 4}, 4);
    platform::AudioPCMBuffer half = bufferWith({}, 2);
    // Four frames are asked for but only two fit: the append still succeeds, copying the first two
    // and logging the space warning.
    EXPECT_TRUE(appendContents(half, source, 0, 4));
    EXPECT_EQ(half.frameLength(), 2u);
    EXPECT_EQ(std::vector<float>(half.plane(0).begin(), half.plane(0).end()), (std::vector<float>{1, 2}));

    platform::AudioPCMBuffer roomy = bufferWith({9}, 8);
    // Two frames from offset 2 are appended after the existing 9.
    EXPECT_TRUE(appendContents(roomy, source, 2, 2));
    EXPECT_EQ(std::vector<float>(roomy.plane(0).begin(), roomy.plane(0).end()), (std::vector<float>{9, 3, 4}));
    // Offset 3 leaves only one of the two requested frames, so the call fails, logs the audio
    // warning and leaves the length at 3.
    EXPECT_FALSE(appendContents(roomy, source, 3, 2));
    EXPECT_EQ(roomy.frameLength(), 3u);

    platform::AudioPCMBuffer stereo(platform::AudioFormat(16000, 2), 4);
    // A two-channel destination does not match the mono source, so the call fails and logs the
    // format warning.
    EXPECT_FALSE(appendContents(stereo, source, 0, 1));

    EXPECT_EQ(messages, (std::vector<std::string>{"Insufficient space in buffer, reducing frame count to fit",
                                                  "Insufficient audio in buffer", "Format mismatch"}));
}

}  // namespace
}  // namespace zaziziroda
