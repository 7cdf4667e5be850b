#pragma once

// The model sizes, with their display text and whether they are multilingual.

#include <array>
#include <string_view>

namespace zaziziroda {

enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

inline constexpr std::array<ModelVariant, 11> allModelVariants{
    ModelVariant::tiny,     ModelVariant::tinyEn, ModelVariant::base,    ModelVariant::baseEn,
    ModelVariant::small,    ModelVariant::smallEn, ModelVariant::medium, ModelVariant::mediumEn,
    ModelVariant::large,    ModelVariant::largev2, ModelVariant::largev3,
};

// "tiny", "tiny.en", "base", ... "large-v3".
constexpr std::string_view description(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tiny: return "tiny";
        case ModelVariant::tinyEn: return "tiny.en";
        case ModelVariant::base: return "base";
        case ModelVariant::baseEn: return "base.en";
        case ModelVariant::small: return "small";
        case ModelVariant::smallEn: return "small.en";
        case ModelVariant::medium: return "medium";
        case ModelVariant::mediumEn: return "medium.en";
        case ModelVariant::large: return "large";
        case ModelVariant::largev2: return "large-v2";
        case ModelVariant::largev3: return "large-v3";
    }
    return "";
}

// True for every variant whose text has no ".en" suffix.
constexpr bool isMultilingual(ModelVariant variant) noexcept {
    return !description(variant).ends_with(".en");
}

}  // namespace zaziziroda
