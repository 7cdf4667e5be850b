#pragma once

// The JSON description of a compiled model folder ("model.json"): which
// network runs it, its hyper-parameters, its weight file and the name,
// element type and shape of every input and output feature. See README.md.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
// Declarations only: the hyper-parameters are held out of line so that the
// many includers of this header do not parse the full JSON library.
#include <nlohmann/json_fwd.hpp>

#include "platform/ml/MLMultiArrayDataType.h"

namespace platform {

struct DeclaredFeature {
    std::string name;
    MLMultiArrayDataType elementType = MLMultiArrayDataType::float32;
    std::vector<int64_t> shape;
};

class ModelManifest {
public:
    static constexpr std::string_view kFileName = "model.json";
    static constexpr std::string_view kFormat = "velmorand.mlmodelc";
    static constexpr int kFormatVersion = 1;

    // Reads "<folder>/model.json". Throws MLError naming the file.
    static ModelManifest load(const std::filesystem::path& folder);
    // Parses a description from text; `sourceName` names it in errors.
    static ModelManifest parse(std::string_view text, const std::string& sourceName);

    nlohmann::json toJSON() const;

    std::string sourceName;                     // the description file, for messages
    std::string network;                        // the registered network kind
    std::optional<std::filesystem::path> weights;  // relative to the model folder
    // The hyper-parameters, a JSON object (empty unless set). Reading or
    // changing them needs <nlohmann/json.hpp>.
    nlohmann::json& parameters();
    const nlohmann::json& parameters() const;
    std::vector<DeclaredFeature> inputs;
    std::vector<DeclaredFeature> outputs;
    std::string author;                         // optional free text
    std::string shortDescription;               // optional free text

    const DeclaredFeature* input(std::string_view name) const;
    const DeclaredFeature* output(std::string_view name) const;

    // A non-negative integer hyper-parameter; throws malformedDescription
    // naming the key when it is missing or of another type.
    int64_t integerParameter(std::string_view key) const;
    std::vector<int64_t> integerListParameter(std::string_view key) const;
    // The declared shape of a feature, which must exist with the given type.
    const DeclaredFeature& requireInput(std::string_view name, MLMultiArrayDataType type) const;
    const DeclaredFeature& requireOutput(std::string_view name, MLMultiArrayDataType type) const;

private:
    // Owns a JSON value on the heap; copies are deep. A moved-from holder
    // reads as an empty object.
    class JSONHolder {
    public:
        JSONHolder();
        JSONHolder(const JSONHolder& other);
        JSONHolder(JSONHolder&& other) noexcept;
        JSONHolder& operator=(const JSONHolder& other);
        JSONHolder& operator=(JSONHolder&& other) noexcept;
        ~JSONHolder();

        nlohmann::json& value();
        const nlohmann::json& value() const;

    private:
        std::unique_ptr<nlohmann::json> value_;
    };

    JSONHolder parameters_;
};

}  // namespace platform
