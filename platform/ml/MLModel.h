#pragma once

// A loaded model: its description and predictions from feature providers.
//
// MLModel is the interface the engine's model stages run; the model runtime
// implements it for each kind of network. A model is shared through
// std::shared_ptr: a stage holds it while loaded and drops it to unload, and
// the model's memory goes with the last holder. Prewarming is a load whose
// result is dropped at once.

#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLModelConfiguration.h"
#include "platform/ml/MLModelDescription.h"
#include "platform/ml/MLPredictionOptions.h"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

namespace platform {

class MLModel {
public:
    virtual ~MLModel() = default;

    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    // Loads the compiled model folder at `url` with the given configuration.
    // Throws an exception derived from std::runtime_error that names the
    // folder and the problem when it is missing or malformed. Defined by the
    // model runtime's loader beside this interface.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& url,
                                         const MLModelConfiguration& configuration = {});

    virtual const MLModelDescription& modelDescription() const noexcept = 0;

    // Runs the model once. The input must provide every input feature of the
    // description with a multi-array of the declared element type; the result
    // provides every output feature. Input arrays are read, never changed or
    // kept. Safe to call from several threads at once on one model (an
    // implementation may serialise the runs). Throws an exception derived
    // from std::runtime_error, such as MLError, when an input is missing or
    // mistyped or the run fails.
    virtual std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                          const MLPredictionOptions& options = {}) const = 0;

    // The same run on a thread of its own: the future yields the output, or
    // rethrows the run's failure unchanged. The call keeps the input alive
    // until the run ends; the model must outlive the future (the future's
    // end waits for the run). When no thread can be started the run is
    // deferred to the future's get() or wait(), on the caller's thread.
    std::future<std::shared_ptr<MLFeatureProvider>> asyncPrediction(std::shared_ptr<const MLFeatureProvider> input,
                                                                    MLPredictionOptions options = {}) const {
        auto run = [this, input = std::move(input), options] { return prediction(*input, options); };
        try {
            return std::async(std::launch::async, run);
        } catch (const std::system_error&) {
            return std::async(std::launch::deferred, run);
        }
    }

protected:
    MLModel() = default;
};

}  // namespace platform
