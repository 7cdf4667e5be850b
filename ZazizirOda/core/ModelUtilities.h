#pragma once

// Model utilities: readers of a model's declared tensor shapes (the name is
// spelled "Dimention" as callers know it), the variant a pair of model
// dimensions identifies, where a model file of a variant folder lies, the
// tokenizer repository of each variant, and the naming of variant folders.
// Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZazizirOda/core/ModelSupportConfig.h"
#include "ZazizirOda/core/ModelVariant.h"
#include "platform/ml/MLModel.h"

namespace zaziziroda {

struct ModelUtilities {
    // Entry `position` of the declared shape of the input feature `name`;
    // nothing without a model, when the feature is missing, is not a
    // multi-array, has no declared shape, or the shape has no such axis.
    static std::optional<std::int64_t> getModelInputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                              std::string_view name, std::size_t position);
    // The same over the output features.
    static std::optional<std::int64_t> getModelOutputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                               std::string_view name, std::size_t position);

    // The variant of a decoder vocabulary size and an encoder width: 51864
    // is English-only, 51865 multilingual, 51866 large-v3. A width outside
    // the table gives base (base.en for English-only); an unknown vocabulary
    // size gives base after an error log line. Never fails.
    static ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim);

    // `folder`/`name`.mlmodelc, or the package's model file
    // (`name`.mlpackage/Data/com.apple.CoreML/model.mlmodel) when only that
    // exists. No existence check beyond choosing between the two.
    static std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name);

    // The public tokenizer repository of a variant, such as "openai/whisper-base".
    static std::string tokenizerNameForVariant(ModelVariant variant);

    // The variant folder names among file paths or names: first path
    // components that contain a known size ("base/", "small.en/", ... or a
    // bare "large"), without duplicates, ordered by size and then by name.
    static std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

    // The entry of `config` (the built-in table when absent) for a device.
    static ModelSupport modelSupport(std::string_view deviceIdentifier,
                                     const std::optional<ModelSupportConfig>& config = std::nullopt);
};

// Free forms of two utilities, for callers that name them without the type.
inline std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name) {
    return ModelUtilities::detectModelURL(folder, name);
}
inline ModelSupport modelSupport(std::string_view deviceIdentifier,
                                 const std::optional<ModelSupportConfig>& config = std::nullopt) {
    return ModelUtilities::modelSupport(deviceIdentifier, config);
}
// The older form of the same lookup, kept for callers that take only the
// recommended name and the names the device cannot run: (default, disabled).
// It has a name of its own because its arguments equal `modelSupport`'s.
inline std::pair<std::string, std::vector<std::string>> modelSupportPair(
    std::string_view deviceIdentifier, const std::optional<ModelSupportConfig>& config = std::nullopt) {
    ModelSupport support = ModelUtilities::modelSupport(deviceIdentifier, config);
    return {std::move(support.defaultModel), std::move(support.disabled)};
}

}  // namespace zaziziroda
