#pragma once

// The interface of a model-backed stage (log-mel, audio encoder, text
// decoder, cache prefill): a stage only stores its model; loading and
// unloading have shared default bodies. Stages are objects held by
// std::shared_ptr. `model` is not guarded: its owner does not load or unload
// a stage while a run of it is in progress.

#include <filesystem>
#include <memory>
#include <utility>

#include "ZazizirOda/core/ModelState.h"
#include "platform/ml/MLComputeUnits.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelConfiguration.h"

namespace zaziziroda {

class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    // The loaded model; empty while the stage is unloaded.
    virtual std::shared_ptr<platform::MLModel> model() const = 0;
    virtual void setModel(std::shared_ptr<platform::MLModel> model) = 0;

    // Loads the compiled model at `url` with the given compute units. A failed
    // load, or a model the stage refuses (checkModel), leaves `model` as it
    // was. With `prewarmMode` the loaded model is released at once and the
    // stage is left unloaded (also when it held a model before): the caller
    // loads again to use the stage.
    virtual void loadModel(const std::filesystem::path& url, platform::MLComputeUnits computeUnits,
                           bool prewarmMode) {
        platform::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits;
        std::shared_ptr<platform::MLModel> loaded = platform::MLModel::load(url, configuration);
        checkModel(loaded);
        if (prewarmMode) {
            loaded.reset();
            setModel(nullptr);
        } else {
            setModel(std::move(loaded));
        }
    }

    virtual void unloadModel() { setModel(nullptr); }

    // `loaded` while the stage holds a model, `unloaded` otherwise.
    ModelState modelState() const { return model() ? ModelState::loaded : ModelState::unloaded; }

protected:
    // Throws when a freshly loaded model cannot serve the stage; the default
    // accepts every model.
    virtual void checkModel(const std::shared_ptr<platform::MLModel>&) const {}
};

}  // namespace zaziziroda
