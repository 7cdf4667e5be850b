#pragma once

// What the dictation core needs of the speech engine. An adapter over the
// engine facade implements it in the application; tests script it.
// Every member blocks and is called off the main queue.

#include <filesystem>
#include <functional>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZazizirOda/core/DecodingOptions.h"

namespace app {

// The engine configuration the core builds for each load; everything not
// named here is left to the engine's defaults.
struct EngineLoadRequest {
    std::string model;
    std::filesystem::path downloadBase;
    std::string modelRepo;
    std::filesystem::path modelFolder;
    bool verbose = true;
    std::string logLevel = "debug";  // "debug" or "info"
    bool prewarm = false;
    bool load = true;
    bool download = false;
    bool useBackgroundDownloadSession = false;
};

// One loaded engine. Shared: an update swaps engines while a transcription
// may still hold the old one.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Transcribes 16 kHz mono samples and answers the merged text of the
    // results, uncleaned. Throws on failure.
    virtual std::string transcribe(const std::vector<float>& samples,
                                   const zaziziroda::DecodingOptions& options) = 0;
    // Runs the model once over a moment of silence, decoding with `options`
    // but only a few tokens, so that what its first run builds (weight pages
    // mapped on first touch, worker threads, scratch memory) is built before
    // the first dictation rather than during it. Leaves nothing behind that
    // changes later transcriptions. Throws on failure. An engine with
    // nothing to prepare keeps this default.
    virtual void warmUp(const zaziziroda::DecodingOptions& options) { (void)options; }
};

class SpeechEngineProvider {
public:
    virtual ~SpeechEngineProvider() = default;
    // The recommended model name for this device.
    virtual std::string recommendedModel() = 0;
    // Downloads (or finds) the variant's folder in the model store and
    // answers its path. `progress` receives the fraction completed, on any
    // thread. Throws on failure; what() is the error's description.
    virtual std::filesystem::path download(const std::string& variant,
                                           const std::filesystem::path& downloadBase,
                                           const std::string& repo,
                                           std::function<void(double fractionCompleted)> progress) = 0;
    // Whether the hub in `repo` has the variant, so that it can be
    // downloaded. Throws when the hub cannot be asked.
    virtual bool isModelAvailable(const std::string& variant, const std::string& repo) = 0;
    // Builds and loads an engine. Throws on failure.
    virtual std::shared_ptr<SpeechEngine> load(const EngineLoadRequest& request) = 0;

    // Whether `error`, thrown by download(), says that the hub could not be
    // reached at all: its name not found, the connection refused or timed
    // out, no network. Other failures (an error status, a broken answer, a
    // full disk) are not.
    virtual bool isHubUnreachable(const std::exception_ptr& error) const {
        (void)error;
        return false;
    }
    // The variant's folder as an earlier download() left it in the model
    // store, found without the hub: the download finished, and the hub
    // client's offline check of the cache (every file's record, and its
    // digest where the record has one) passes. Throws when the store cannot
    // serve it; what() says why.
    virtual std::filesystem::path cachedFolder(const std::string& variant, const std::filesystem::path& downloadBase,
                                               const std::string& repo) {
        (void)variant, (void)downloadBase, (void)repo;
        throw std::runtime_error("No cached model");
    }
};

}  // namespace app
