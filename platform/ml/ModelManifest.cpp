/*
 * Reads a compiled model's JSON description, checks it against the format and fills a
 * ModelManifest, and writes a manifest back out as JSON. load reads the file and hands the text to
 * parse, which checks the header fields, then the optional fields, then the input and output
 * lists. Every rejection goes through fail, so each message starts with the source name, and the
 * lookup and typed-parameter methods report problems the same way.
 */
#include "platform/ml/ModelManifest.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ml/MLError.h"

namespace platform {

namespace {


// Every parse and lookup error is an invalidModel MLError whose message reads "<source>:
// <problem>".
[[noreturn]] void fail(const std::string& source, const std::string& problem) {
    throw MLError(MLErrorCode::invalidModel, source + ": " + problem);
}

// The list must be present and a JSON array; an empty array yields no features.
std::vector<DeclaredFeature> readFeatures(const nlohmann::json& root, const char* key, const std::string& source) {
    const auto list = root.find(key);
    if (list == root.end() || !list->is_array()) fail(source, std::string("\"") + key + "\" must be a list of features");
    std::vector<DeclaredFeature> features;
    for (const auto& entry : *list) {
        if (!entry.is_object()) fail(source, std::string("an entry of \"") + key + "\" is not an object");
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            fail(source, std::string("a feature of \"") + key + "\" has no name");
        }
        DeclaredFeature feature;
        feature.name = name->get<std::string>();
        const std::string where = "feature '" + feature.name + "': ";
        const auto type = entry.find("dataType");
        if (type == entry.end() || !type->is_string()) fail(source, where + "no dataType");
        // The element type name must match one of toString's names exactly.
        const auto elementType = dataTypeNamed(type->get_ref<const std::string&>());
        if (!elementType) fail(source, where + "unknown dataType '" + type->get<std::string>() + "'");
        feature.elementType = *elementType;
        const auto shape = entry.find("shape");
        // An empty shape is rejected, so every declared feature has at least one axis.
        if (shape == entry.end() || !shape->is_array() || shape->empty()) fail(source, where + "shape must be a non-empty list");
        for (const auto& extent : *shape) {
            // Each extent must be stored as an unsigned integer from 1 to INT32_MAX, so [1, 80,
            // 3000] passes while 0, -1 (stored signed) and 80.0 (stored as a float) fail; the cap
            // also makes the int64 read below exact.
            if (!extent.is_number_unsigned() || extent.get<uint64_t>() == 0 ||
                extent.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) {
                fail(source, where + "shape entries must be positive integers");
            }
            feature.shape.push_back(extent.get<int64_t>());
        }
        // Names must be unique within one list, checked linearly per entry; an input and an output
        // may still share a name.
        for (const auto& other : features) {
            if (other.name == feature.name) fail(source, where + "declared twice");
        }
        features.push_back(std::move(feature));
    }
    return features;
}

// Writes features with the same keys readFeatures expects, so the output parses back.
nlohmann::json featuresJSON(const std::vector<DeclaredFeature>& features) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& feature : features) {
        list.push_back({{"name", feature.name},
                        {"dataType", std::string(toString(feature.elementType))},
                        {"shape", feature.shape}});
    }
    return list;
}

const DeclaredFeature* findFeature(const std::vector<DeclaredFeature>& features, std::string_view name) {
    for (const auto& feature : features) {
        if (feature.name == name) return &feature;
    }
    return nullptr;
}

// Checks only presence and element type; the caller receives the declared shape to check itself.
const DeclaredFeature& requireFeature(const DeclaredFeature* feature, std::string_view side, std::string_view name,
                                  MLMultiArrayDataType type, const std::string& source) {
    if (!feature) fail(source, "the network needs the " + std::string(side) + " '" + std::string(name) + "'");
    if (feature->elementType != type) {
        fail(source, std::string(side) + " '" + std::string(name) + "' must be " + std::string(toString(type)));
    }
    return *feature;
}

}  // namespace

// Reads the whole file as bytes; failing to open it and failing to read it give different
// messages, both naming the path.
ModelManifest ModelManifest::load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kFileName;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw MLError(MLErrorCode::invalidModel, file.string() + ": cannot open the model description");
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) throw MLError(MLErrorCode::invalidModel, file.string() + ": cannot read the model description");
    return parse(text.str(), file.string());
}

// Checks run in the order format, formatVersion, network, weights, parameters, text fields,
// inputs, outputs, so the first problem met is the one reported.
ModelManifest ModelManifest::parse(std::string_view text, const std::string& sourceName) {
    nlohmann::json root;
    try {
        // A JSON syntax error becomes an invalidModel error carrying the library's message.
        root = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        fail(sourceName, std::string("not valid JSON: ") + error.what());
    }
    if (!root.is_object()) fail(sourceName, "not a JSON object");
    const auto format = root.find("format");
    // A format that is absent, not a string or any other text fails the same way.
    if (format == root.end() || *format != kFormat) {
        fail(sourceName, "\"format\" must be \"" + std::string(kFormat) + "\"");
    }
    const auto version = root.find("formatVersion");
    // The version must be stored as an integer equal to kFormatVersion; 1.0 is rejected because it
    // is stored as a float.
    if (version == root.end() || !version->is_number_integer() || *version != kFormatVersion) {
        fail(sourceName, "unsupported \"formatVersion\" (this runtime reads version " + std::to_string(kFormatVersion) + ")");
    }
    ModelManifest manifest;
    manifest.sourceName = sourceName;
    const auto network = root.find("network");
    if (network == root.end() || !network->is_string() || network->get_ref<const std::string&>().empty()) {
        fail(sourceName, "\"network\" must name the network kind");
    }
    manifest.network = network->get<std::string>();
    // An absent or null "weights" leaves the manifest without a weight file.
    if (const auto weights = root.find("weights"); weights != root.end() && !weights->is_null()) {
        if (!weights->is_string() || weights->get_ref<const std::string&>().empty()) fail(sourceName, "\"weights\" must be a file name");
        manifest.weights = std::filesystem::path(weights->get<std::string>());
        if (manifest.weights->is_absolute()) fail(sourceName, "\"weights\" must be relative to the model folder");
    }
    // Without "parameters", the manifest keeps the empty object that JSONHolder starts with.
    if (const auto parameters = root.find("parameters"); parameters != root.end()) {
        if (!parameters->is_object()) fail(sourceName, "\"parameters\" must be an object");
        manifest.parameters() = *parameters;
    }
    // Both optional text fields share one check; the ternary picks which member receives the
    // string.
    for (const char* key : {"author", "shortDescription"}) {
        if (const auto value = root.find(key); value != root.end()) {
            if (!value->is_string()) fail(sourceName, std::string("\"") + key + "\" must be text");
            (std::string_view(key) == "author" ? manifest.author : manifest.shortDescription) = value->get<std::string>();
        }
    }
    // Both lists are required keys, though either may be empty.
    manifest.inputs = readFeatures(root, "inputs", sourceName);
    manifest.outputs = readFeatures(root, "outputs", sourceName);
    return manifest;
}

// Optional fields appear only when set, while parameters, inputs and outputs are always written.
nlohmann::json ModelManifest::toJSON() const {
    nlohmann::json root = nlohmann::json::object();
    root["format"] = kFormat;
    root["formatVersion"] = kFormatVersion;
    root["network"] = network;
    if (weights) root["weights"] = weights->generic_string();
    // An empty author or description is omitted, so an explicitly empty string in the source does
    // not survive a round trip.
    if (!author.empty()) root["author"] = author;
    if (!shortDescription.empty()) root["shortDescription"] = shortDescription;
    root["parameters"] = parameters();
    root["inputs"] = featuresJSON(inputs);
    root["outputs"] = featuresJSON(outputs);
    return root;
}

ModelManifest::JSONHolder::JSONHolder() : value_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
ModelManifest::JSONHolder::JSONHolder(const JSONHolder& other)
    : value_(std::make_unique<nlohmann::json>(other.value())) {}
// A move takes the pointer and leaves the source's value_ null, which both value() accessors
// handle.
ModelManifest::JSONHolder::JSONHolder(JSONHolder&& other) noexcept = default;
ModelManifest::JSONHolder& ModelManifest::JSONHolder::operator=(const JSONHolder& other) {
    // Assigns through value(), which re-creates the object if this holder was moved from.
    if (this != &other) value() = other.value();
    return *this;
}
ModelManifest::JSONHolder& ModelManifest::JSONHolder::operator=(JSONHolder&& other) noexcept = default;
ModelManifest::JSONHolder::~JSONHolder() = default;

// Re-creates an empty object in a moved-from holder, so callers always get something writable.
nlohmann::json& ModelManifest::JSONHolder::value() {
    if (!value_) value_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
    return *value_;
}

// A moved-from holder reads as this shared empty object without allocating, so the const accessor
// does not modify the holder.
const nlohmann::json& ModelManifest::JSONHolder::value() const {
    static const nlohmann::json empty = nlohmann::json::object();
    return value_ ? *value_ : empty;
}

nlohmann::json& ModelManifest::parameters() { return parameters_.value(); }
const nlohmann::json& ModelManifest::parameters() const { return parameters_.value(); }

const DeclaredFeature* ModelManifest::input(std::string_view name) const { return findFeature(inputs, name); }
const DeclaredFeature* ModelManifest::output(std::string_view name) const { return findFeature(outputs, name); }

// Accepts only an unsigned integer no greater than INT32_MAX: 80 returns 80, while a missing key,
// -1, 80.5 or a string all fail with the key named.
int64_t ModelManifest::integerParameter(std::string_view key) const {
    const auto value = parameters().find(key);
    if (value == parameters().end() || !value->is_number_unsigned() ||
        value->get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) {
        fail(sourceName, "parameter \"" + std::string(key) + "\" must be a non-negative integer");
    }
    return value->get<int64_t>();
}

// Applies integerParameter's rule to each entry; an empty list returns an empty vector, and the
// first bad entry fails the whole list.
std::vector<int64_t> ModelManifest::integerListParameter(std::string_view key) const {
    const auto value = parameters().find(key);
    if (value == parameters().end() || !value->is_array()) {
        fail(sourceName, "parameter \"" + std::string(key) + "\" must be a list of non-negative integers");
    }
    std::vector<int64_t> list;
    for (const auto& entry : *value) {
        if (!entry.is_number_unsigned() || entry.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) {
            fail(sourceName, "parameter \"" + std::string(key) + "\" must be a list of non-negative integers");
        }
        list.push_back(entry.get<int64_t>());
    }
    return list;
}

// Fails, naming the side and the feature, when the feature is absent or has another element type.
const DeclaredFeature& ModelManifest::requireInput(std::string_view name, MLMultiArrayDataType type) const {
    return requireFeature(input(name), "input", name, type, sourceName);
}

const DeclaredFeature& ModelManifest::requireOutput(std::string_view name, MLMultiArrayDataType type) const {
    return requireFeature(output(name), "output", name, type, sourceName);
}

}  // namespace platform
