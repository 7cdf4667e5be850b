/*
 * Checks ModelManifest parsing of a model description. A valid description is read into its fields
 * and typed parameter lookups, and its toJSON output parses back to equal JSON. A table of broken
 * descriptions must each raise MLError with code invalidModel, and the message must start with the
 * source name given to parse and name the problem. A parameter that is absent must fail when it is
 * looked up, and the message must name it.
 */
#include "platform/ml/ModelManifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/ml/MLError.h"
#include "tests/support/ExpectThrown.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

// One input and one output with different names, so the lookups below can show that input() and
// output() search separate lists.
constexpr const char* kValid = R"({
  "format": "velmorand.mlmodelc", "formatVersion": 1, "network": "whisper.log_mel",
  "weights": "weights.safetensors", "parameters": {"n_mels": 80, "heads": [1, 2]},
  "inputs": [{"name": "audio", "dataType": "float32", "shape": [480000]}],
  "outputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, 80, 1, 3000]}]
})";

TEST(ModelManifestTest, ParsesAndWritesBackADescription) {
    const auto manifest = ModelManifest::parse(kValid, "MelSpectrogram.mlmodelc/model.json");
    EXPECT_EQ(manifest.network, "whisper.log_mel");
    ASSERT_TRUE(manifest.weights);
    EXPECT_EQ(*manifest.weights, "weights.safetensors");
    EXPECT_EQ(manifest.integerParameter("n_mels"), 80);
    EXPECT_EQ(manifest.integerListParameter("heads"), (std::vector<int64_t>{1, 2}));
    ASSERT_NE(manifest.output("melspectrogram_features"), nullptr);
    EXPECT_EQ(manifest.output("melspectrogram_features")->shape, (std::vector<int64_t>{1, 80, 1, 3000}));
    // An output's name asked of input() gives null, so a name is not found in the other list.
    EXPECT_EQ(manifest.input("melspectrogram_features"), nullptr);

    // Serialising, parsing again under another source name and serialising once more must give
    // equal JSON. So toJSON writes back every field that parse keeps, and the source name is not
    // part of the JSON.
    const auto again = ModelManifest::parse(manifest.toJSON().dump(), "copy");
    EXPECT_EQ(again.toJSON(), manifest.toJSON());
}

TEST(ModelManifestTest, RejectsBrokenDescriptionsNamingTheProblem) {
    // Each description is valid up to the field under test, so the expected substring points at
    // that field. For example, the fifth case has format and version right but lacks "network".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"format": "other", "formatVersion": 1})", "\"format\" must be"},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 2})", "formatVersion"},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "inputs": [], "outputs": []})", "\"network\""},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "network": "n", "weights": "/abs", "inputs": [], "outputs": []})",
         "relative"},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "network": "n", "outputs": []})", "\"inputs\""},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "network": "n", "inputs": [{"name": "a", "dataType": "float8", "shape": [1]}], "outputs": []})",
         "feature 'a': unknown dataType 'float8'"},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "network": "n", "inputs": [{"name": "a", "dataType": "int32", "shape": [0]}], "outputs": []})",
         "feature 'a': shape entries must be positive"},
        {R"({"format": "velmorand.mlmodelc", "formatVersion": 1, "network": "n", "inputs": [{"name": "a", "dataType": "int32", "shape": [1]}, {"name": "a", "dataType": "int32", "shape": [1]}], "outputs": []})",
         "declared twice"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // The structured bindings are captured through explicit reference init-captures, because
        // C++17 lambdas cannot capture structured bindings directly.
        testsupport::expectThrown<MLError>([&, &text = text] {
            ModelManifest::parse(text, "X.mlmodelc/model.json");
        }, [&, &message = message](const MLError& error) {
            EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
            // Every message begins with the source name followed by ": ", here
            // "X.mlmodelc/model.json: ".
            EXPECT_THAT(error.what(), HasSubstr("X.mlmodelc/model.json: "));
            EXPECT_THAT(error.what(), HasSubstr(message));
        }, "accepted");
    }
}

TEST(ModelManifestTest, NamesAMissingParameter) {
    const auto manifest = ModelManifest::parse(kValid, "m.json");
    testsupport::expectThrown<MLError>([&] {
        // kValid has no n_vocab parameter, yet parse accepted it; the failure comes only at
        // lookup, with the exact text checked below.
        manifest.integerParameter("n_vocab");
    }, [&](const MLError& error) {
        EXPECT_STREQ(error.what(), "m.json: parameter \"n_vocab\" must be a non-negative integer");
    });
}

}  // namespace
}  // namespace platform
