#pragma once

// The error the model layer throws: a case naming what went wrong and a
// message. Engines above catch it and turn it into their own error where they
// have one for the case, or pass it on unchanged.

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

enum class MLErrorCode {
    invalidShape,         // a multi-array shape that cannot be created (empty, negative, too large)
    invalidLayout,        // strides or offset that do not fit the shape or the storage
    invalidModel,         // a model folder that cannot be read or is malformed
    featureMissing,       // a prediction input or output feature is absent
    featureTypeMismatch,  // a feature holds the wrong kind of value, shape or element type
    predictionFailed,     // the model run itself failed
};

std::string_view toString(MLErrorCode code) noexcept;

class MLError : public std::runtime_error {
public:
    MLError(MLErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    MLErrorCode code() const noexcept { return code_; }

private:
    MLErrorCode code_;
};

}  // namespace platform
