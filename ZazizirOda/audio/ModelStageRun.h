#pragma once

// One run of a model-backed stage, the same for every stage: the model
// check, the cancellation check, a performance interval ended on success and
// on failure, and the prediction.

#include <memory>
#include <string_view>

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/ml/MLModel.h"

namespace zaziziroda {

inline std::shared_ptr<platform::MLFeatureProvider> runModelStage(const std::shared_ptr<platform::MLModel>& model,
                                                                  const platform::MLFeatureProvider& input,
                                                                  std::string_view interval,
                                                                  const platform::Signposter& signposter) {
    if (!model) throw WhisperError::modelsUnavailable("Models are unavailable");
    TaskCancellation::checkCancellation();
    const auto state = Logging::beginSignpost(interval, signposter);
    try {
        auto output = model->prediction(input);
        Logging::endSignpost(interval, state, signposter);
        return output;
    } catch (...) {
        Logging::endSignpost(interval, state, signposter);
        throw;
    }
}

}  // namespace zaziziroda
