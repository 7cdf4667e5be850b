#pragma once

// The speech engine of the application: the dictation core's engine
// interface over the engine facade. A separate target (app_core_engine), so
// the core and its tests build without the whole engine. The provider holds
// only its endpoint; like every engine member it blocks and runs off the
// main queue, on any thread.

#include "app/core/SpeechEngine.h"

namespace app {

class ZazizirOdaEngineProvider final : public SpeechEngineProvider {
public:
    // `endpoint`: the hub to download from; empty means the engine's default
    // (which "HF_ENDPOINT" overrides).
    explicit ZazizirOdaEngineProvider(std::string endpoint = {});

    std::string recommendedModel() override;
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& downloadBase,
                                   const std::string& repo,
                                   std::function<void(double fractionCompleted)> progress) override;
    // Lists the repository: available when the download would find exactly
    // one folder for the variant.
    bool isModelAvailable(const std::string& variant, const std::string& repo) override;
    std::shared_ptr<SpeechEngine> load(const EngineLoadRequest& request) override;
    bool isHubUnreachable(const std::exception_ptr& error) const override;
    // Also requires the list of the variant's files that a finished
    // download() writes beside the cache records: a download that was cut
    // short left no list, and a file of the list that is gone fails.
    std::filesystem::path cachedFolder(const std::string& variant, const std::filesystem::path& downloadBase,
                                       const std::string& repo) override;

private:
    std::string endpoint_;
};

}  // namespace app
