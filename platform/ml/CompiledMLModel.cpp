/*
 * Adapts CompiledModel to the MLModel interface. prediction gathers the declared inputs from a
 * provider as tensor views, keeps one reusable array per declared output, and lets the compiled
 * model write into them. Every view carries a number from the process-wide Generations table,
 * keyed by storage address and checked against a weak reference. Output storages are renewed in
 * that table before each run, so they get fresh numbers even when their memory is reused.
 */
#include "platform/ml/CompiledMLModel.h"

#include <map>
#include <tuple>
#include <unordered_map>

#include "platform/ml/MLDictionaryFeatureProvider.h"
#include "platform/ml/MLError.h"

namespace platform {

namespace {

// Generation numbers of arrays. A storage's entry holds it weakly, so a
// storage that dies and a new one at the same address never share numbers.
// Each view of a storage's current contents (its offset, shape and strides)
// gets a number of its own from one counter, so two different arrays never
// share one, and renewing a storage forgets the numbers of all its views.
class Generations {
public:
    static Generations& shared() {
        static Generations instance;
        return instance;
    }

    uint64_t of(const MLMultiArray& array) {
        std::lock_guard lock(mutex_);
        const auto& storage = array.storage();
        auto found = entries_.find(storage.get());
        // A dead storage whose address was reused fails the lock comparison, so its old views and
        // numbers go with the replaced entry.
        if (found == entries_.end() || found->second.storage.lock() != storage) {
            pruneIfLarge();
            found = entries_.insert_or_assign(storage.get(), Entry{storage, {}}).first;
        }
        ViewKey key{array.storageOffset(), array.shape(), array.strides()};
        auto view = found->second.views.find(key);
        // The counter is incremented before use, so the first number is 1 and 0 is never handed
        // out.
        if (view == found->second.views.end()) view = found->second.views.emplace(std::move(key), ++counter_).first;
        return view->second;
    }

    // The storage's contents changed: every view of it is a new array.
    void renew(const std::shared_ptr<MLMultiArrayStorage>& storage) {
        std::lock_guard lock(mutex_);
        pruneIfLarge();
        entries_.insert_or_assign(storage.get(), Entry{storage, {}});
    }

private:
    using ViewKey = std::tuple<int64_t, std::vector<int64_t>, std::vector<int64_t>>;
    struct Entry {
        std::weak_ptr<MLMultiArrayStorage> storage;
        std::map<ViewKey, uint64_t> views;
    };

    void pruneIfLarge() {
        // Example: at 64 entries with 10 still alive, 54 are erased and the threshold stays 64;
        // with 40 alive it becomes 80, so pruning cost grows only with the table.
        if (entries_.size() < pruneAt_) return;
        std::erase_if(entries_, [](const auto& entry) { return entry.second.storage.expired(); });
        pruneAt_ = std::max<size_t>(64, entries_.size() * 2);
    }

    std::mutex mutex_;
    std::unordered_map<const MLMultiArrayStorage*, Entry> entries_;
    size_t pruneAt_ = 64;
    uint64_t counter_ = 0;
};

std::vector<MLFeatureDescription> describe(const std::vector<DeclaredFeature>& features) {
    std::vector<MLFeatureDescription> descriptions;
    for (const auto& feature : features) {
        descriptions.push_back(
            MLFeatureDescription{feature.name, MLFeatureType::multiArray, MLMultiArrayConstraint{feature.shape, feature.elementType}});
    }
    return descriptions;
}

TensorView viewOf(const MLMultiArray& array) {
    TensorView view;
    view.type = array.dataType();
    view.shape = array.shape();
    view.strides = array.strides();
    view.data = array.dataPointer();
    view.identity = CompiledMLModel::generationOf(array);
    return view;
}

}  // namespace

uint64_t CompiledMLModel::generationOf(const MLMultiArray& array) { return Generations::shared().of(array); }

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& url, const MLModelConfiguration& configuration) {
    try {
        return std::make_shared<CompiledMLModel>(CompiledModel::load(url), configuration);
    } catch (const std::bad_alloc&) {
        // Only an allocation failure is translated; other errors from loading pass through
        // unchanged.
        throw MLError(MLErrorCode::invalidModel, url.string() + ": not enough memory to load the model");
    }
}

CompiledMLModel::CompiledMLModel(std::shared_ptr<CompiledModel> model, MLModelConfiguration configuration)
    : model_(std::move(model)),
      configuration_(configuration),
      description_(describe(model_->manifest().inputs), describe(model_->manifest().outputs)) {}

std::shared_ptr<MLFeatureProvider> CompiledMLModel::prediction(const MLFeatureProvider& input,
                                                               const MLPredictionOptions&) const {
    const ModelManifest& manifest = model_->manifest();
    FeatureMap inputs;
    for (const auto& declared : manifest.inputs) {
        const auto value = input.featureValue(declared.name);
        // Missing features and non-array values are caught here; element type and shape are
        // checked later by CompiledModel::predict.
        if (!value) {
            throw MLError(MLErrorCode::featureMissing, manifest.sourceName + ": input '" + declared.name + "' is missing");
        }
        const MLMultiArray* array = value->multiArrayValue();
        if (!array) {
            throw MLError(MLErrorCode::featureTypeMismatch,
                          manifest.sourceName + ": input '" + declared.name + "' must be a multi-array, not " +
                              std::string(toString(value->type())));
        }
        inputs.emplace(declared.name, viewOf(*array));
    }

    // Held until the network returns, because every call rewrites outputs_ and the network fills
    // those arrays during predict.
    std::lock_guard lock(mutex_);
    // The sizes differ only before the first call, which creates one array per declared output.
    if (outputs_.size() != manifest.outputs.size()) {
        outputs_.clear();
        for (const auto& declared : manifest.outputs) outputs_.emplace_back(declared.shape, declared.elementType);
    }
    FeatureMap outputs;
    MLDictionaryFeatureProvider::Dictionary result;
    for (size_t i = 0; i < manifest.outputs.size(); ++i) {
        const DeclaredFeature& declared = manifest.outputs[i];
        // Reuse the last output only when nobody else holds it any more.
        if (outputs_[i].storage().use_count() > 1) outputs_[i] = MLMultiArray(declared.shape, declared.elementType);
        // Renewed even when reused, so a network caching by generation sees the rewritten output
        // as a new array.
        Generations::shared().renew(outputs_[i].storage());
        outputs.emplace(declared.name, viewOf(outputs_[i]));
        result.emplace(declared.name, MLFeatureValue(outputs_[i]));
    }
    model_->predict(inputs, outputs);
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(result));
}

}  // namespace platform
