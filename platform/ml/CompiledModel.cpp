/*
 * Loads a compiled-model folder (a manifest, an optional weight file and a network built by
 * NetworkRegistry) and runs it. Before each run, every feature is checked against the manifest.
 * Validation happens outside the lock; only the network call is serialized.
 */
#include "platform/ml/CompiledModel.h"

#include "platform/ml/MLError.h"
#include "platform/ml/NetworkRegistry.h"

namespace platform {

namespace {

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    // Example: {1, 80, 3000} becomes "[1, 80, 3000]".
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

void checkFeature(const ModelManifest& manifest, const DeclaredFeature& declared, const TensorView* view, const char* side) {
    auto fail = [&](const std::string& problem, MLErrorCode code = MLErrorCode::featureTypeMismatch) {
        throw MLError(code, manifest.sourceName + ": " + side + " '" + declared.name + "' " + problem);
    };
    // fail throws, so later checks never see a null view.
    if (!view || !view->data) fail("is missing", MLErrorCode::featureMissing);
    if (view->type != declared.elementType) {
        fail("must be " + std::string(toString(declared.elementType)) + ", not " +
             std::string(toString(view->type)));
    }
    if (view->shape != declared.shape) fail("must have shape " + shapeText(declared.shape) + ", not " + shapeText(view->shape));
    // Stride values themselves are not compared, so any layout of the declared shape passes.
    if (view->strides.size() != view->shape.size()) fail("has strides that do not match its shape");
}

}  // namespace

CompiledModel::CompiledModel(std::filesystem::path folder, ModelManifest manifest,
                             std::shared_ptr<const WeightFile> weights, std::unique_ptr<Network> network)
    : folder_(std::move(folder)), manifest_(std::move(manifest)), weights_(std::move(weights)), network_(std::move(network)) {}

std::shared_ptr<CompiledModel> CompiledModel::load(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw MLError(MLErrorCode::invalidModel, folder.string() + ": not a compiled model folder");
    }
    ModelManifest manifest = ModelManifest::load(folder);
    std::shared_ptr<const WeightFile> weights;
    // The weights path is relative to the folder; a manifest without one leaves weights null, and
    // it is passed to the registry as such.
    if (manifest.weights) weights = WeightFile::open(folder / *manifest.weights);
    auto network = NetworkRegistry::shared().make(manifest, weights);
    return std::make_shared<CompiledModel>(folder, std::move(manifest), std::move(weights), std::move(network));
}

void CompiledModel::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    for (const auto& declared : manifest_.inputs) {
        const auto found = inputs.find(declared.name);
        // Inputs the manifest does not declare are ignored, but each declared one must be present.
        checkFeature(manifest_, declared, found == inputs.end() ? nullptr : &found->second, "input");
    }
    for (const auto& [name, view] : outputs) {
        // Every output passed must be declared; declared outputs left out are not required.
        const DeclaredFeature* declared = manifest_.output(name);
        if (!declared) {
            throw MLError(MLErrorCode::featureMissing, manifest_.sourceName + ": no output '" + name + "'");
        }
        checkFeature(manifest_, *declared, &view, "output");
    }
    std::lock_guard lock(mutex_);
    // The mutex lets only one network run at a time on this instance.
    network_->predict(inputs, outputs);
}

}  // namespace platform
