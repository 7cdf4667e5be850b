/*
 * Tests the feature layer that sits between callers and a model. A model description keeps its
 * inputs and outputs in order and finds them by name. A feature value holds one kind of payload. A
 * dictionary provider answers feature lookups by name. DoublingModel is a minimal MLModel that
 * reads an input array from a provider and returns a new provider holding its output, which shows
 * the path that a runtime's data takes through the interface.
 */
#include "platform/ml/MLDictionaryFeatureProvider.h"
#include "platform/ml/MLError.h"
#include "platform/ml/MLModel.h"
#include "tests/support/ExpectThrown.h"

#include <gtest/gtest.h>

namespace {

using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureDescription;
using platform::MLFeatureType;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayConstraint;
using platform::MLMultiArrayDataType;

// Builds a multi-array feature description from a name, a shape and an element type, moving the
// name and the shape into it.
MLFeatureDescription multiArrayFeature(std::string name, std::vector<std::int64_t> shape,
                                       MLMultiArrayDataType type) {
    return {std::move(name), MLFeatureType::multiArray, MLMultiArrayConstraint{std::move(shape), type}};
}

TEST(MLModelDescriptionTest, KeepsDeclaredOrderAndFindsByExactName) {
    const MLModelDescription description(
        {multiArrayFeature("input_ids", {1}, MLMultiArrayDataType::int32),
         multiArrayFeature("key_cache", {1, 384, 1, 224}, MLMultiArrayDataType::float16)},
        {multiArrayFeature("logits", {1, 1, 51865}, MLMultiArrayDataType::float16),
         {"label", MLFeatureType::string, std::nullopt}});
    ASSERT_EQ(description.inputDescriptions().size(), 2u);
    EXPECT_EQ(description.inputDescriptions()[1].name, "key_cache");
    const MLFeatureDescription* keyCache = description.inputDescription("key_cache");
    ASSERT_NE(keyCache, nullptr);
    ASSERT_TRUE(keyCache->multiArrayConstraint.has_value());
    EXPECT_EQ(keyCache->multiArrayConstraint->shape[3], 224);
    // Input and output names are looked up separately, so an output name does not match as an
    // input.
    EXPECT_EQ(description.inputDescription("logits"), nullptr);  // an output, not an input
    // Lookup is exact, so a difference in letter case finds nothing.
    EXPECT_EQ(description.inputDescription("Key_cache"), nullptr);
    EXPECT_EQ(description.outputDescription("logits")->multiArrayConstraint->dataType,
              MLMultiArrayDataType::float16);
    EXPECT_FALSE(description.outputDescription("label")->multiArrayConstraint.has_value());
}

TEST(MLModelDescriptionTest, RefusesRepeatedOrEmptyNames) {
    const auto feature = multiArrayFeature("audio", {480000}, MLMultiArrayDataType::float32);
    // A name repeated within the inputs is rejected, and so is an empty output name.
    EXPECT_THROW(MLModelDescription({feature, feature}, {}), platform::MLError);
    EXPECT_THROW(MLModelDescription({}, {multiArrayFeature("", {1}, MLMultiArrayDataType::int32)}),
                 platform::MLError);
    // The same name on both sides is fine: an input may be passed through.
    EXPECT_NO_THROW(MLModelDescription({feature}, {feature}));
}

TEST(MLFeatureValueTest, HoldsOneKindOfValue) {
    const MLMultiArray array({2}, MLMultiArrayDataType::int32);
    const MLFeatureValue arrayValue(array);
    EXPECT_EQ(arrayValue.type(), MLFeatureType::multiArray);
    ASSERT_NE(arrayValue.multiArrayValue(), nullptr);
    // The value refers to the same array as the one passed in, not to a copy.
    EXPECT_TRUE(arrayValue.multiArrayValue()->isSameArray(array));
    // Accessors for any other kind of value return empty, not a converted value.
    EXPECT_EQ(arrayValue.int64Value(), std::nullopt);

    const MLFeatureValue integer(std::int64_t{50258});
    EXPECT_EQ(integer.type(), MLFeatureType::int64);
    EXPECT_EQ(integer.int64Value(), 50258);
    EXPECT_EQ(integer.multiArrayValue(), nullptr);
    EXPECT_EQ(MLFeatureValue(0.25).doubleValue(), 0.25);
    EXPECT_EQ(*MLFeatureValue(std::string("en")).stringValue(), "en");
    EXPECT_EQ(MLFeatureValue(std::string("en")).type(), MLFeatureType::string);
}

TEST(MLDictionaryFeatureProviderTest, AnswersItsNamesWithoutCopyingArrays) {
    const MLMultiArray task({1}, MLMultiArrayDataType::int32);
    const MLMultiArray language({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider provider(
        {{"task", MLFeatureValue(task)}, {"language", MLFeatureValue(language)}});
    // The names come back as a sorted set, so "language" comes before "task" whatever order the
    // dictionary was given in.
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"language", "task"}));
    const auto value = provider.featureValue("language");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->multiArrayValue()->isSameArray(language));
    // Lookup is case-sensitive, and unknown names give nullopt instead of throwing.
    EXPECT_EQ(provider.featureValue("Language"), std::nullopt);
    EXPECT_EQ(provider.featureValue("logits"), std::nullopt);
}

// What a runtime plugs in: a model that answers through the interface.
class DoublingModel final : public platform::MLModel {
public:
    DoublingModel()
        : description_({multiArrayFeature("x", {3}, MLMultiArrayDataType::float32)},
                       {multiArrayFeature("y", {3}, MLMultiArrayDataType::float32)}) {}

    const MLModelDescription& modelDescription() const noexcept override { return description_; }

    // Reads "x", writes twice each element into a fresh three-element array, and returns it as the
    // "y" feature. The prediction options are ignored.
    std::shared_ptr<platform::MLFeatureProvider> prediction(
        const platform::MLFeatureProvider& input, const platform::MLPredictionOptions&) const override {
        const auto x = input.featureValue("x");
        // Both a missing name and a value that is not an array fail with featureMissing.
        if (!x || !x->multiArrayValue()) {
            throw platform::MLError(platform::MLErrorCode::featureMissing, "x is missing");
        }
        const MLMultiArray y({3}, MLMultiArrayDataType::float32);
        // The handle is const, but its elements can still be written through data<float>().
        for (int i = 0; i < 3; ++i) y.data<float>()[i] = 2 * x->multiArrayValue()->data<float>()[i];
        return std::make_shared<MLDictionaryFeatureProvider>(
            MLDictionaryFeatureProvider::Dictionary{{"y", MLFeatureValue(y)}});
    }

private:
    MLModelDescription description_;
};

TEST(MLModelTest, RunsThroughTheInterface) {
    const std::shared_ptr<platform::MLModel> model = std::make_shared<DoublingModel>();
    const MLMultiArray x({3}, MLMultiArrayDataType::float32);
    // The other elements stay zero, so only index 2 carries a value through the model.
    x.data<float>()[2] = 4.0f;
    const auto output = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}}));
    // The model doubles element 2, so 4 becomes 8.
    EXPECT_EQ(output->featureValue("y")->multiArrayValue()->numberAt(2), 8.0);
    testsupport::expectThrown<platform::MLError>([&] {
        // An empty provider has no "x", so prediction throws featureMissing.
        model->prediction(MLDictionaryFeatureProvider());
    }, [&](const platform::MLError& error) {
        EXPECT_EQ(error.code(), platform::MLErrorCode::featureMissing);
    }, "a missing input must fail");
}

}  // namespace
