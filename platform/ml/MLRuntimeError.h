#pragma once

// The error of the CPU model runtime: a compiled-model folder that cannot be
// loaded, or a prediction whose inputs do not match the model's description.
// Every message names the file (or feature) and the problem, so that a broken
// model folder can be repaired from the message alone.

#include <stdexcept>
#include <string>

namespace platform {

class MLRuntimeError : public std::runtime_error {
public:
    enum class Case {
        fileUnreadable,        // a file is missing or cannot be read or mapped
        malformedDescription,  // the JSON description is not what the format requires
        malformedWeights,      // the weight file's layout is broken
        missingTensor,         // a tensor the network needs is absent
        tensorMismatch,        // a tensor has the wrong element type or shape
        unknownNetwork,        // no network is registered under the description's kind
        invalidInput,          // a prediction input is missing or has the wrong type or shape
    };

    MLRuntimeError(Case errorCase, const std::string& message)
        : std::runtime_error(message), case_(errorCase) {}

    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

}  // namespace platform
