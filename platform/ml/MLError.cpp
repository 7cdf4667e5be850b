#include "platform/ml/MLError.h"

namespace platform {

std::string_view toString(MLErrorCode code) noexcept {
    switch (code) {
        case MLErrorCode::invalidShape: return "invalidShape";
        case MLErrorCode::invalidLayout: return "invalidLayout";
        case MLErrorCode::invalidModel: return "invalidModel";
        case MLErrorCode::featureMissing: return "featureMissing";
        case MLErrorCode::featureTypeMismatch: return "featureTypeMismatch";
        case MLErrorCode::predictionFailed: return "predictionFailed";
    }
    return "unknown";
}

}  // namespace platform
