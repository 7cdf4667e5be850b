// Choosing, downloading and loading the speech model, and swapping in an
// offered update. Engine calls run on the model executor, the warm-up of a
// loaded engine on the transcription executor, and post back.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "app/core/AppModelImpl.h"
#include "app/core/FailureText.h"
#include "platform/base/ErrorDescription.h"
#include "platform/base/Logger.h"

namespace app {
namespace {

constexpr const char* kModelRepo = "dorezirur/zaziziroda-coreml";
const platform::Logger kLog("com.harmelund.velmorand", "Models");

// The engine logs at debug level (every decoding step, the text among it)
// only when the user asks for it.
bool debugLoggingRequested() {
    const char* value = std::getenv(kDebugLogEnvironment);
    return value && std::string_view(value) == "1";
}

// Downloads `model` into the model store at `base`; none (the user has no
// data folder at all) is an error, never a shared folder in its place.
std::filesystem::path downloadInto(SpeechEngineProvider& provider, const std::string& model,
                                   const std::filesystem::path& base, std::function<void(double)> progress) {
    if (base.empty()) {
        // One short line: the status line shows it as it is.
        throw std::runtime_error("There is no folder to keep speech models in: set HOME.");
    }
    return provider.download(model, base, kModelRepo, std::move(progress));
}

// When `error` says the hub could not be reached: the same model from the
// store, when the store can serve it.
std::optional<std::filesystem::path> cachedInstead(SpeechEngineProvider& provider, const std::exception_ptr& error,
                                                   const std::string& model, const std::filesystem::path& base) {
    if (!provider.isHubUnreachable(error)) return std::nullopt;
    try {
        auto folder = provider.cachedFolder(model, base, kModelRepo);
        kLog.info("The hub cannot be reached (" + platform::describeError(error) + "); loading " + model +
                  " from the model store");
        return folder;
    } catch (...) {
        kLog.info("The hub cannot be reached and the model store cannot serve " + model + ": " +
                  platform::describeError(std::current_exception()));
        return std::nullopt;
    }
}

// A failure of the setup or the update as the status tells it: the short
// sentence there, the whole technical text in the log (and the status's
// detail).
FailureText toldFailure(const std::exception_ptr& error, const std::string& what) {
    FailureText text = describeFailure(error, FailureSubject::modelHub);
    kLog.error(what + ": " + text.technical);
    return text;
}

// The status of a failed setup ("Error: " and the sentence), with its detail.
FailureText setupFailureStatus(const std::exception_ptr& error) {
    FailureText text = toldFailure(error, "The model setup failed");
    text.sentence = "Error: " + text.sentence;
    return text;
}

zaziziroda::DecodingOptions dictationOptions() {
    return zaziziroda::DecodingOptions({
        .verbose = false,
        .task = zaziziroda::DecodingTask::transcribe,
        .language = std::nullopt,
        .temperature = 0.0f,
        .temperatureIncrementOnFallback = 0.2f,
        .temperatureFallbackCount = 5,
        .sampleLength = 224,
        .topK = 5,
        .usePrefillPrompt = true,
        .usePrefillCache = true,
        .detectLanguage = true,
        .skipSpecialTokens = true,
        .withoutTimestamps = true,
        .wordTimestamps = false,
        .clipTimestamps = {},
        .windowClipTime = 1.0f,
        .suppressBlank = false,
        .compressionRatioThreshold = 2.4f,
        .logProbThreshold = -1.0f,
        .firstTokenLogProbThreshold = -1.5f,
        .noSpeechThreshold = 0.6f,
    });
}

// The first transcription of a freshly loaded model pays for what the
// model runtime builds on first use (weight pages mapped on first touch,
// worker threads, scratch memory, the transcribing thread's own heap), and
// the user's first dictation was noticeably slower than the rest. One pass
// before "Ready" takes that cost into the loading. A failed pass is logged
// and the model is used all the same: a dictation reports its own failure.
void warmUp(SpeechEngine& engine) {
    const auto start = std::chrono::steady_clock::now();
    try {
        engine.warmUp(dictationOptions());
    } catch (...) {
        kLog.error("Warming the model up failed: " + platform::describeError(std::current_exception()));
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    kLog.info(std::string("Warmed the model up in ") + seconds + " s");
}

// Warms `engine` up on the transcription queue, the thread whose first run
// of the model is to be taken out of the first dictation (and which runs one
// transcription at a time), then posts `job` back.
template <typename PostBack, typename Job>
void warmUpThenPost(const std::shared_ptr<Executor>& transcriptionQueue, std::shared_ptr<SpeechEngine> engine,
                    PostBack postBack, Job job) {
    transcriptionQueue->async([engine, postBack, job] {
        warmUp(*engine);
        postBack(job);
    });
}

}  // namespace

std::function<void(std::function<void(AppModel::Impl&)>)> AppModel::Impl::poster() {
    // Safe to call from any thread: it touches only the queue and a weak hold.
    std::weak_ptr<Impl> weak = weak_from_this();
    return [weak, queue = &s.mainQueue](std::function<void(Impl&)> job) {
        queue->post([weak, job = std::move(job)] {
            if (auto self = weak.lock()) job(*self);
        });
    };
}

std::function<void(double)> AppModel::Impl::progressHandler(std::uint64_t downloadId) {
    return [postBack = poster(), downloadId](double fraction) {
        postBack([downloadId, fraction](Impl& self) {
            // A report that arrives after its download returned is stale: it
            // must not overwrite the status that followed.
            if (self.activeDownload != downloadId) return;
            auto percent = static_cast<long long>(std::trunc(fraction * 100.0));
            self.setStatus("Downloading: " + std::to_string(percent) + "%");
        });
    };
}

EngineLoadRequest AppModel::Impl::loadRequest(const std::string& model, const std::filesystem::path& folder,
                                              bool update) const {
    EngineLoadRequest request;
    request.model = model;
    request.downloadBase = modelStorageURL();
    request.modelRepo = kModelRepo;
    request.modelFolder = folder;
    request.verbose = !update;
    request.logLevel = debugLoggingRequested() ? "debug" : "info";
    return request;
}

void AppModel::Impl::setupModel() {
    SpeechEngineProvider* provider = &s.engineProvider;
    auto modelQueue = s.modelQueue;
    auto transcriptionQueue = s.transcriptionQueue;
    auto base = modelStorageURL();
    std::uint64_t downloadId = nextDownloadId++;
    auto progress = progressHandler(downloadId);
    auto postBack = poster();
    modelQueue->async([=] {
        std::string recommended;
        try {
            recommended = provider->recommendedModel();
        } catch (...) {
            auto error = std::current_exception();
            postBack([failed = setupFailureStatus(error)](Impl& self) {
                self.setStatus(failed.sentence, failed.technical);
            });
            return;
        }
        // Choose on the main queue, then download and load here.
        postBack([=](Impl& self) {
            auto stored = self.s.settings.storedString(kModelNameKey);
            std::string model = stored.value_or(recommended);
            // The recommendation is offered once the setup has ended (loaded
            // or not: the offer is the way out of a stored model that fails),
            // and only when the hub has it.
            const bool offer = stored && *stored != recommended;
            auto ended = [offer, recommended](Impl& self) {
                if (offer) self.offerUpdateIfAvailable(recommended);
            };
            self.setStatus("Checking model...");
            self.activeDownload = downloadId;
            modelQueue->async([=] {
                std::filesystem::path folder;
                // Set when the hub could not be reached and the model store
                // serves the model: the error to show should that load fail.
                std::exception_ptr unreachable;
                try {
                    folder = downloadInto(*provider, model, base, progress);
                } catch (...) {
                    auto error = std::current_exception();
                    auto cached = cachedInstead(*provider, error, model, base);
                    if (!cached) {
                        postBack([error, ended](Impl& self) {
                            self.activeDownload = 0;
                            const FailureText failed = setupFailureStatus(error);
                            self.setStatus(failed.sentence, failed.technical);
                            ended(self);
                        });
                        return;
                    }
                    folder = *cached;
                    unreachable = error;
                }
                postBack([=](Impl& self) {
                    self.activeDownload = 0;
                    self.setStatus("Loading, might take a few minutes…");
                    std::cerr << "[Velmorand] Creating ZazizirOdaConfig with modelFolder: " << folder.string() << "\n"
                              << "[Velmorand] Initializing ZazizirOda...\n";
                    auto request = self.loadRequest(model, folder, false);
                    modelQueue->async([=] {
                        std::shared_ptr<SpeechEngine> loaded;
                        try {
                            loaded = provider->load(request);
                        } catch (...) {
                            auto error = std::current_exception();
                            // A cached model that does not load: the hub's
                            // failure is what the user can act on.
                            if (unreachable) {
                                kLog.error("The cached model " + model +
                                           " does not load: " + platform::describeError(error));
                                error = unreachable;
                            }
                            postBack([error, ended](Impl& self) {
                                const FailureText failed = setupFailureStatus(error);
                                self.setStatus(failed.sentence, failed.technical);
                                ended(self);
                            });
                            return;
                        }
                        warmUpThenPost(transcriptionQueue, loaded, postBack, [=](Impl& self) {
                            std::cerr << "[Velmorand] ZazizirOda initialized successfully\n";
                            self.currentModelName = model;
                            self.publish(AppModelProperty::currentModelName);
                            self.s.settings.setValue(kModelNameKey, model);
                            self.decodingOptions = dictationOptions();
                            self.engine = loaded;
                            self.modelFromCache = unreachable != nullptr;
                            self.publish(AppModelProperty::engineLoaded);
                            self.setStatus(self.readyStatus());
                            ended(self);
                        });
                    });
                });
            });
        });
    });
}

void AppModel::Impl::offerUpdateIfAvailable(const std::string& recommended) {
    SpeechEngineProvider* provider = &s.engineProvider;
    auto postBack = poster();
    s.modelQueue->async([=] {
        bool available = false;
        std::string why = "the model hub does not have it";
        try {
            available = provider->isModelAvailable(recommended, kModelRepo);
        } catch (...) {
            why = "the model hub cannot be asked: " + platform::describeError(std::current_exception());
        }
        if (!available) {
            std::cerr << "[Velmorand] No update to " << recommended << " offered: " << why << "\n";
            return;
        }
        postBack([recommended](Impl& self) {
            if (self.currentModelName == recommended || self.modelUpdateAvailable == recommended) return;
            self.modelUpdateAvailable = recommended;
            self.publish(AppModelProperty::modelUpdateAvailable);
        });
    });
}

void AppModel::Impl::updateModel() {
    if (isUpdatingModel || isRecording || isTranscribing || !modelUpdateAvailable) return;
    std::string name = *modelUpdateAvailable;
    isUpdatingModel = true;
    publish(AppModelProperty::isUpdatingModel);
    setStatus("Updating model...");

    SpeechEngineProvider* provider = &s.engineProvider;
    auto modelQueue = s.modelQueue;
    auto transcriptionQueue = s.transcriptionQueue;
    auto base = modelStorageURL();
    std::uint64_t downloadId = nextDownloadId++;
    activeDownload = downloadId;
    auto progress = progressHandler(downloadId);
    auto postBack = poster();
    // The old engine, the offer and the stored name stay; the status says
    // why, so the user is not left with a "Ready" that hides the failure.
    auto fail = [](Impl& self, std::exception_ptr error) {
        self.isUpdatingModel = false;
        self.publish(AppModelProperty::isUpdatingModel);
        const FailureText text = toldFailure(error, "The model update failed");
        self.setStatus("Update failed: " + text.sentence, text.technical);
    };
    modelQueue->async([=] {
        std::filesystem::path folder;
        try {
            folder = downloadInto(*provider, name, base, progress);
        } catch (...) {
            postBack([fail, downloadId, error = std::current_exception()](Impl& self) {
                if (self.activeDownload == downloadId) self.activeDownload = 0;
                fail(self, error);
            });
            return;
        }
        postBack([=](Impl& self) {
            if (self.activeDownload == downloadId) self.activeDownload = 0;
            self.setStatus("Loading model...");
            auto request = self.loadRequest(name, folder, true);
            modelQueue->async([=] {
                std::shared_ptr<SpeechEngine> loaded;
                try {
                    loaded = provider->load(request);
                } catch (...) {
                    postBack([fail, error = std::current_exception()](Impl& self) { fail(self, error); });
                    return;
                }
                warmUpThenPost(transcriptionQueue, loaded, postBack, [=](Impl& self) {
                    // A transcription still running keeps the old engine alive.
                    self.engine = loaded;
                    self.modelFromCache = false;  // it came from the hub
                    self.publish(AppModelProperty::engineLoaded);
                    self.currentModelName = name;
                    self.publish(AppModelProperty::currentModelName);
                    self.modelUpdateAvailable.reset();
                    self.publish(AppModelProperty::modelUpdateAvailable);
                    self.isUpdatingModel = false;
                    self.publish(AppModelProperty::isUpdatingModel);
                    self.setStatus("Ready");
                    self.s.settings.setValue(kModelNameKey, name);
                });
            });
        });
    });
}

}  // namespace app
