/*
 * Reads entries of a model's declared tensor shapes, maps a vocabulary size and an encoder width
 * to a variant, and picks between a compiled model and a package file. It also extracts variant
 * folder names from file paths and orders them by size. Both shape readers go through one helper,
 * so they refuse the same cases. The device lookup hands off to the given table or the built-in
 * one and keeps no state.
 */
#include "ZazizirOda/core/ModelUtilities.h"

#include <algorithm>
#include <array>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {

namespace {

// Gives nothing for a missing feature, a non-multi-array, an undeclared shape, or a position at or
// beyond the shape's axis count, instead of indexing out of range.
std::optional<std::int64_t> dimension(const platform::MLFeatureDescription* feature, std::size_t position) {
    if (feature == nullptr || feature->type != platform::MLFeatureType::multiArray || !feature->multiArrayConstraint) {
        return std::nullopt;
    }
    const auto& shape = feature->multiArrayConstraint->shape;
    if (position >= shape.size()) return std::nullopt;
    return shape[position];
}

}  // namespace

std::optional<std::int64_t> ModelUtilities::getModelInputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                                   std::string_view name, std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().inputDescription(name), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                                    std::string_view name, std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().outputDescription(name), position);
}

ModelVariant ModelUtilities::detectVariant(std::int64_t logitsDim, std::int64_t encoderDim) {
    switch (logitsDim) {
        // Vocabulary size picks the family and encoder width the size within it: (51865, 768)
        // gives small, and a width not listed falls to base or base.en.
        case 51864:
            switch (encoderDim) {
                case 384: return ModelVariant::tinyEn;
                case 768: return ModelVariant::smallEn;
                case 1024: return ModelVariant::mediumEn;
                default: return ModelVariant::baseEn;
            }
        case 51865:
            switch (encoderDim) {
                case 384: return ModelVariant::tiny;
                case 768: return ModelVariant::small;
                case 1024: return ModelVariant::medium;
                case 1280: return ModelVariant::largev2;
                default: return ModelVariant::base;
            }
        // Chosen by vocabulary size alone, so the encoder width is not consulted.
        case 51866: return ModelVariant::largev3;
        default:
            Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
            return ModelVariant::base;
    }
}

std::filesystem::path ModelUtilities::detectModelURL(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path compiled = folder / (std::string(name) + ".mlmodelc");
    const std::filesystem::path package =
        folder / (std::string(name) + ".mlpackage/Data/com.apple.CoreML/model.mlmodel");
    std::error_code error;
    // The package file wins only when it exists and the compiled form does not. The error_code
    // overloads keep a failed check from throwing and make it count as missing.
    if (std::filesystem::exists(package, error) && !std::filesystem::exists(compiled, error)) return package;
    return compiled;
}

std::string ModelUtilities::tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(description(variant));
}

namespace {

// The position of the first known size `name` contains, or the count of
// sizes when it contains none.
std::size_t sizeRank(const std::string& name) {
    for (std::size_t i = 0; i < allModelVariants.size(); ++i) {
        if (name.find(description(allModelVariants[i])) != std::string::npos) return i;
    }
    return allModelVariants.size();
}

}  // namespace

std::vector<std::string> ModelUtilities::formatModelFiles(const std::vector<std::string>& modelFiles) {
    std::vector<std::string> filters;
    for (ModelVariant variant : allModelVariants) {
        const std::string size(description(variant));
        // A size filter ends in "/" so that it matches only the end of a first path component;
        // "large" stays bare so that any component containing it matches.
        filters.push_back(size.find("large") != std::string::npos ? size : size + "/");
    }
    std::vector<std::string> folders;
    for (const std::string& file : modelFiles) {
        // A name without '/' keeps its whole text. The added slash lets
        // "openai_whisper-small.en/x" match "small.en/" and be kept as "openai_whisper-small.en".
        std::string folder = file.substr(0, file.find('/')) + "/";
        const bool known = std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
            return folder.find(filter) != std::string::npos;
        });
        // Drops the slash added for matching before the name is stored; the linear search keeps
        // each folder once, at its first sighting.
        folder.pop_back();
        if (known && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    // sizeRank takes the first size text a name contains, so "tiny.en" ranks with "tiny" and
    // "large-v3" with "large". Equal ranks then sort by name.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& lhs, const std::string& rhs) {
        const std::size_t left = sizeRank(lhs), right = sizeRank(rhs);
        if (left != right) return left < right;
        return lhs < rhs;
    });
    return folders;
}

ModelSupport ModelUtilities::modelSupport(std::string_view deviceIdentifier,
                                          const std::optional<ModelSupportConfig>& config) {
    // An empty optional selects the built-in table.
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(deviceIdentifier);
}

}  // namespace zaziziroda
