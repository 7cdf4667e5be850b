#pragma once

// The runtime's MLModel: a compiled-model folder loaded through
// CompiledModel and run from feature providers.
//
// modelDescription() answers from the folder's description. prediction()
// takes every declared input from the provider (a multi-array of the
// declared element type and shape, any strides), and returns a provider of
// every declared output. Output arrays are reused from one prediction to the
// next only when no caller still holds them, so a result a caller keeps is
// never overwritten.
//
// Each array the runtime sees carries a generation number: a new storage
// gets new numbers, so does an output storage each time the runtime writes
// it, and different views of one storage (offset, shape, strides) never
// share one. Networks key per-array caches (the decoder's cross-attention
// keys and values) by that number, never by an address, which a later array
// may reuse. Elements a caller rewrites in place between predictions keep
// the array's number: a new window's encoder output is a new array, as the
// encoder's prediction gives it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ml/CompiledModel.h"
#include "platform/ml/MLModel.h"

namespace platform {

class CompiledMLModel final : public MLModel {
public:
    CompiledMLModel(std::shared_ptr<CompiledModel> model, MLModelConfiguration configuration);

    const MLModelDescription& modelDescription() const noexcept override { return description_; }
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const override;

    const MLModelConfiguration& configuration() const { return configuration_; }
    CompiledModel& compiledModel() const { return *model_; }

    // The generation number of an array's contents, as networks see it
    // (never 0, which networks read as "unknown").
    static uint64_t generationOf(const MLMultiArray& array);

private:
    std::shared_ptr<CompiledModel> model_;
    MLModelConfiguration configuration_;  // recorded; the runtime computes on the CPU
    MLModelDescription description_;
    mutable std::mutex mutex_;
    mutable std::vector<MLMultiArray> outputs_;  // last outputs, for reuse
};

}  // namespace platform
