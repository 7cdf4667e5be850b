/*
 * Checks the feature extractor and audio encoder stages through the load, query and run lifecycle.
 * Before a model is set or loaded, dimension queries are empty and runs fail with
 * modelsUnavailable. After loading toy models, dimensions come from the model description and
 * whole windows flow from audio to mel features to embeddings. Other tests cover a failed load
 * that keeps the previous model, a prewarm that leaves the stage unloaded, and cancellation
 * checked before prediction.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZazizirOda/audio/AudioEncoder.h"
#include "ZazizirOda/audio/FeatureExtractor.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/ml/MLError.h"
#include "tests/platform/ml/ToyModel.h"

namespace zaziziroda {
namespace {

using platform::MLMultiArray;
using Type = platform::MLMultiArrayDataType;

// Resolves a compiled toy model inside the folder supplied by the platform test helpers.
std::filesystem::path toy(const char* name) { return platform::testing::toyModelFolder() / name; }

// A model that declares what a test wants and counts its runs.
class DeclaredModel final : public platform::MLModel {
public:
    // The description is returned as given, so a test controls exactly which inputs, outputs and
    // constraints a stage sees.
    explicit DeclaredModel(platform::MLModelDescription description) : description_(std::move(description)) {}
    const platform::MLModelDescription& modelDescription() const noexcept override { return description_; }
    // Every prediction counts a run and then fails. The runs counter therefore shows whether a
    // stage reached the model, and the thrown MLError shows how the stage passes on model
    // failures.
    std::shared_ptr<platform::MLFeatureProvider> prediction(const platform::MLFeatureProvider&,
                                                            const platform::MLPredictionOptions&) const override {
        ++runs;
        throw platform::MLError(platform::MLErrorCode::predictionFailed, "scripted failure");
    }
    // Mutable so the const prediction can count.
    mutable int runs = 0;

private:
    platform::MLModelDescription description_;
};

// No model has been loaded, so every dimension query is empty.
TEST(ModelStagesTest, UnloadedStagesKnowNothingAndRefuseToRun) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
    EXPECT_FALSE(extractor.melCount());
    EXPECT_FALSE(extractor.windowSamples());
    EXPECT_FALSE(encoder.embedSize());
    EXPECT_FALSE(encoder.sequenceLength());
    try {
        extractor.logMelSpectrogram(MLMultiArray({480000}, Type::float32));
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
        EXPECT_EQ(error.message(), "Models are unavailable");
    }
    EXPECT_THROW(encoder.encodeFeatures(MLMultiArray({1, 80, 1, 3000}, Type::float16)), WhisperError);
}

// The dimensions below are read from the toy models' descriptions. The extractor turns a
// 480000-sample window into 1×80×1×3000 features, and the encoder maps those to 1×32×1×1500
// float16 embeddings.
TEST(ModelStagesTest, RunAWindowThroughTheLoadedModels) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    extractor.loadModel(toy("MelSpectrogram.mlmodelc"), platform::MLComputeUnits::cpuOnly, false);
    encoder.loadModel(toy("AudioEncoder.mlmodelc"), platform::MLComputeUnits::all, false);
    EXPECT_EQ(extractor.modelState(), ModelState::loaded);
    EXPECT_EQ(extractor.melCount(), 80);
    EXPECT_EQ(extractor.windowSamples(), 480000);
    EXPECT_EQ(encoder.embedSize(), 32);
    EXPECT_EQ(encoder.sequenceLength(), 1500);

    MLMultiArray audio({480000}, Type::float32);
    // A repeating ramp from 0 to 0.49 fills the window so the models get non-constant input.
    for (int64_t i = 0; i < audio.count(); ++i) audio.data<float>()[i] = float(i % 50) / 100.0f;
    const auto features = extractor.logMelSpectrogram(audio);
    ASSERT_TRUE(features);
    EXPECT_EQ(features->shape(), (std::vector<int64_t>{1, 80, 1, 3000}));
    const auto embeddings = encoder.encodeFeatures(*features);
    ASSERT_TRUE(embeddings);
    EXPECT_EQ(embeddings->shape(), (std::vector<int64_t>{1, 32, 1, 1500}));
    EXPECT_EQ(embeddings->dataType(), Type::float16);
}

TEST(ModelStagesTest, PrewarmLeavesTheStageUnloadedAndAFailedLoadKeepsTheModel) {
    FeatureExtractor extractor;
    extractor.loadModel(toy("MelSpectrogram.mlmodelc"), platform::MLComputeUnits::all, false);
    const auto loaded = extractor.model();
    // The failed load throws MLError and leaves the model from the first load in place.
    EXPECT_THROW(extractor.loadModel(toy("Missing.mlmodelc"), platform::MLComputeUnits::all, false), platform::MLError);
    EXPECT_EQ(extractor.model(), loaded);
    // Loading with prewarm set to true drops the model afterwards, so the stage reports unloaded.
    extractor.loadModel(toy("MelSpectrogram.mlmodelc"), platform::MLComputeUnits::all, true);
    EXPECT_EQ(extractor.model(), nullptr);
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);
}

// The stop is requested before the scope opens. encodeFeatures sees it and throws
// CancellationError with runs still 0. Once the scope closes, the same call reaches the model and
// its MLError comes out unchanged.
TEST(ModelStagesTest, CancelledWorkFailsBeforeThePrediction) {
    auto model = std::make_shared<DeclaredModel>(platform::MLModelDescription());
    AudioEncoder encoder;
    encoder.setModel(model);
    std::stop_source source;
    source.request_stop();
    {
        TaskCancellation::Scope scope(source.get_token());
        EXPECT_THROW(encoder.encodeFeatures(MLMultiArray({1}, Type::float16)), CancellationError);
    }
    EXPECT_EQ(model->runs, 0);
    // The model's own failure passes through unchanged.
    EXPECT_THROW(encoder.encodeFeatures(MLMultiArray({1}, Type::float16)), platform::MLError);
    EXPECT_EQ(model->runs, 1);
}

// windowSamples comes from the declared constraint on the "audio" input. The output declares no
// constraint, so melCount stays empty even though the feature exists.
TEST(ModelStagesTest, DimensionsNeedADeclaredMultiArrayConstraint) {
    using platform::MLFeatureDescription;
    FeatureExtractor extractor;
    extractor.setModel(std::make_shared<DeclaredModel>(platform::MLModelDescription(
        {MLFeatureDescription{"audio", platform::MLFeatureType::multiArray, platform::MLMultiArrayConstraint{{480000}, Type::float32}}},
        {MLFeatureDescription{"melspectrogram_features", platform::MLFeatureType::multiArray, std::nullopt}})));
    EXPECT_EQ(extractor.windowSamples(), 480000);
    EXPECT_FALSE(extractor.melCount());
}

}  // namespace
}  // namespace zaziziroda
