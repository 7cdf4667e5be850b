#pragma once

// Everything the engine facade needs to find, download and load a model and
// to assemble its stages. The application builds one before it creates the
// engine, shares it by std::shared_ptr, and the facade reads it once while it
// starts. Built with named fields:
//   auto config = std::make_shared<ZazizirOdaConfig>(ZazizirOdaConfig{
//       .model = "openai_whisper-base", .verbose = true, .logLevel = Logging::LogLevel::info});
// An absent stage means the facade builds its default one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/AudioEncoding.h"
#include "ZazizirOda/core/AudioInputConfig.h"
#include "ZazizirOda/core/AudioProcessing.h"
#include "ZazizirOda/core/FeatureExtracting.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/LogitsFiltering.h"
#include "ZazizirOda/core/ModelComputeOptions.h"
#include "ZazizirOda/core/SegmentSeeking.h"
#include "ZazizirOda/core/TextDecoding.h"
#include "ZazizirOda/core/VoiceActivityDetector.h"

namespace zaziziroda {

struct ZazizirOdaConfig {
    std::optional<std::string> model{};                     // model variant name, such as "openai_whisper-base"
    std::optional<std::filesystem::path> downloadBase{};    // folder below which repositories are stored
    std::optional<std::string> modelRepo{};                 // hub repository of the variants
    std::optional<std::string> modelToken{};                // hub access token
    std::optional<std::string> modelFolder{};               // local folder that already holds the model files
    std::optional<std::filesystem::path> tokenizerFolder{};  // folder for the tokenizer files
    std::optional<ModelComputeOptions> computeOptions{};    // absent: the defaults
    std::optional<AudioInputConfig> audioInputConfig{};
    std::shared_ptr<AudioProcessing> audioProcessor{};
    std::shared_ptr<FeatureExtracting> featureExtractor{};
    std::shared_ptr<AudioEncoding> audioEncoder{};
    std::shared_ptr<TextDecoding> textDecoder{};
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};
    std::shared_ptr<SegmentSeeking> segmentSeeker{};
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector{};
    bool verbose = false;                                   // engine logging on
    Logging::LogLevel logLevel = Logging::LogLevel::none;   // level of engine logging when verbose
    std::optional<bool> prewarm{};                          // prewarm the models during setup (only when true)
    std::optional<bool> load{};                             // load during setup; absent: when a model folder is known
    bool download = true;                                   // download the model from the hub when needed
    bool useBackgroundDownloadSession = false;
};

}  // namespace zaziziroda
