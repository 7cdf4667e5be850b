#pragma once
// The dictation core's speech engine, over the engine facade: the model
// recommendation for this machine, the variant download into the model
// store, loading, and transcription of one recording into merged text.
// Every member blocks; the core calls them off the main queue.
#include "app/core/SpeechEngine.h"

namespace velmorand::ui {

class EngineProvider final : public app::SpeechEngineProvider {
public:
    std::string recommendedModel() override;
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& downloadBase,
                                   const std::string& repo, std::function<void(double)> progress) override;
    std::shared_ptr<app::SpeechEngine> load(const app::EngineLoadRequest& request) override;
};

}  // namespace velmorand::ui
