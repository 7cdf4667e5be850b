// The engine object end to end: download from the loopback hub, loading
// through the model runtime, transcription with a scripted decoder that
// answers known text, the chunked road, the file entry points, language
// detection and unloading.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "ScriptedNetworks.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/engine/TokenizerLoading.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/ErrorDescription.h"
#include "tests/ZazizirOda/core/LogCapture.h"
#include "tests/ZazizirOda/engine/EngineHub.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kEndOfText = 50257;
constexpr std::int64_t kFirstTimestamp = 50364;
// The script answers this id at the language step, and the first test expects "de" back.
constexpr std::int64_t kGerman = 50261;
constexpr const char* kVariant = "openai_whisper-toy";

fs::path audioFile(const char* name) { return fs::path(VELMORAND_TEST_DATA_DIR) / "audio" / name; }

// Sums the file's channels into one float track; the tests treat it as 16 kHz, as the factors of
// 16000 and 32000 below show.
std::vector<float> speech() {
    return AudioProcessor::loadAudioAsFloatArray(audioFile("speech-16k-mono.wav").string(), AudioInputConfig::SumChannels{});
}

// Answers "<|0.00|> hello world <|1.00|>" after the prompt, and German at
// the language-detection step.
velmorand_test::DecoderScript helloWorld(std::vector<std::int64_t> text) {
    // The lambda copies `text`, so the script outlives the fixture's vector. It answers from the
    // fed token and cache length alone, never from the prefix.
    return [text](const velmorand_test::ScriptedCall& call, const platform::TensorView&) {
        const std::int64_t fed = call.fedToken;
        // Start of transcript at an empty cache is the language-detection step. German wins with
        // 10 over English at 8, and every other token sits at the floor of -20.
        if (fed == 50258 && call.cacheLength == 0) {
            velmorand_test::ScriptedAnswer answer = velmorand_test::ScriptedAnswer::choose(kGerman);
            answer.logits.push_back({50259, 8.0f});  // English second
            return answer;
        }
        // The answers form a chain: the first timestamp leads to the first word, each word to the
        // next, the last word to 50414 ("<|1.00|>") and that to end of text. Any other fed token,
        // such as a prompt token, gets the first timestamp.
        if (fed == kFirstTimestamp) return velmorand_test::ScriptedAnswer::choose(text.front());
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (fed == text[i]) return velmorand_test::ScriptedAnswer::choose(text[i + 1]);
        }
        if (fed == text.back()) return velmorand_test::ScriptedAnswer::choose(kFirstTimestamp + 50);
        if (fed == kFirstTimestamp + 50) return velmorand_test::ScriptedAnswer::choose(kEndOfText);
        // The prompt's tokens.
        return velmorand_test::ScriptedAnswer::choose(kFirstTimestamp);
    };
}

// Each test gets its own loopback hub holding base's tokenizer repo and a generated toy variant
// whose text decoder is replaced by the scripted one.
class EngineFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_.addTokenizerRepo("openai/whisper-base");
        // The toy model's width (32) is no known width: its tokenizer is base's.
        const auto tokenizer = loadTokenizer(ModelVariant::base, hub_.scratch() / "probe");
        // The text ids come from the tokenizer the engine itself will load, so the script's tokens
        // decode to " hello world" in the engine; only ids below 50257 (the text range) are kept.
        text_ = tokenizer->encode(" hello world");
        text_.erase(std::remove_if(text_.begin(), text_.end(), [](std::int64_t id) { return id >= kEndOfText; }),
                    text_.end());
        velmorand_test::ScriptedDecoderShape shape;
        // Must match the toy model's encoder output width of 32, which the fixture's own comment
        // names.
        shape.encoderWidth = 32;
        decoder_ = std::make_unique<velmorand_test::ScriptedDecoderModel>(shape, helloWorld(text_));
        hub_.addGeneratedVariant(kVariant, "toy");
        const fs::path variant = hub_.hub().root() / "models" / test::kModelRepo / kVariant;
        // Both generated decoder folders are removed, so the variant carries the scripted decoder
        // and no prefill model. The copy has to follow addGeneratedVariant, which creates the
        // variant folder.
        fs::remove_all(variant / "TextDecoder.mlmodelc");
        fs::remove_all(variant / "TextDecoderContextPrefill.mlmodelc");
        fs::copy(decoder_->folder(), variant / "TextDecoder.mlmodelc", fs::copy_options::recursive);
    }

    // Downloads into scratch/base from the hub's model repo and leaves download and load at their
    // defaults; the tests rely on construction downloading without loading.
    ZazizirOdaConfig config() const {
        ZazizirOdaConfig config;
        config.model = kVariant;
        config.downloadBase = hub_.scratch() / "base";
        config.modelRepo = test::kModelRepo;
        return config;
    }

    // Members are destroyed in reverse order, so the decoder's temporary folder goes before the
    // hub.
    test::EngineHub hub_;
    std::vector<std::int64_t> text_;
    std::unique_ptr<velmorand_test::ScriptedDecoderModel> decoder_;
};

TEST_F(EngineFacadeTest, DownloadsLoadsTranscribesAndUnloads) {
    auto engine = std::make_shared<ZazizirOda>(config());
    // Downloaded but not loaded: no folder was configured and load is absent.
    EXPECT_EQ(engine->modelState(), ModelState::unloaded);
    ASSERT_TRUE(engine->modelFolder());
    EXPECT_EQ(*engine->modelFolder(), hub_.scratch() / "base" / "models" / test::kModelRepo / kVariant);
    EXPECT_EQ(engine->tokenizerFolder(), hub_.scratch() / "base");

    std::vector<std::pair<ModelState, ModelState>> states;
    engine->setModelStateCallback([&](std::optional<ModelState> old, ModelState now) { states.emplace_back(*old, now); });
    std::vector<TranscriptionSegment> discovered;
    std::set<std::int64_t> windowIds;
    std::mutex mutex;
    // The first transcribe on an unloaded engine loads the models itself, which produces the
    // loading and loaded pair checked below.
    const auto results = engine->transcribe(
        speech(), std::nullopt,
        [&](const TranscriptionProgress& progress) -> std::optional<bool> {
            std::lock_guard lock(mutex);
            windowIds.insert(progress.windowId);
            return std::nullopt;
        },
        [&](const std::vector<TranscriptionSegment>& segments) {
            discovered.insert(discovered.end(), segments.begin(), segments.end());
        });
    ASSERT_EQ(results.size(), 1u);
    // The result's text has the timestamps and leading blank stripped, while the discovered
    // segment keeps the raw token text with "<|1.00|>".
    EXPECT_EQ(results[0]->text(), "hello world");
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_THAT(discovered[0].text, HasSubstr(" hello world<|1.00|>"));
    // The segment ends at 1.0 s because the script closes it with 50414.
    EXPECT_FLOAT_EQ(discovered[0].end, 1.0f);
    // The first transcription loaded the models, decoder before encoder.
    EXPECT_THAT(states, ElementsAre(std::pair{ModelState::unloaded, ModelState::loading},
                                    std::pair{ModelState::loading, ModelState::loaded}));
    EXPECT_EQ(engine->modelVariant(), ModelVariant::base);
    EXPECT_TRUE(engine->textDecoder()->isModelMultilingual());
    EXPECT_EQ(engine->textDecoder()->tokenizer(), engine->tokenizer());
    EXPECT_GT(engine->currentTimings().modelLoading, 0.0);

    const auto tokenizer = engine->tokenizer();
    states.clear();
    // Unloading keeps the same tokenizer object but drops the encoder's model.
    engine->unloadModels();
    EXPECT_THAT(states, ElementsAre(std::pair{ModelState::loaded, ModelState::unloading},
                                    std::pair{ModelState::unloading, ModelState::unloaded}));
    EXPECT_EQ(engine->tokenizer(), tokenizer);
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(engine->audioEncoder())->model());

    // Detection on the unloaded engine loads the models again, and the script's German lead makes
    // "de" the pick.
    const auto detected = engine->detectLangauge(speech());
    EXPECT_EQ(detected.first, "de");
    EXPECT_TRUE(detected.second.count("de"));
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
    // Once the decoder is marked monolingual, detection throws instead.
    engine->textDecoder()->setIsModelMultilingual(false);
    EXPECT_THROW(engine->detectLangauge(speech()), WhisperError);
}

TEST_F(EngineFacadeTest, PrewarmThenLoadFromAConfiguredFolder) {
    auto downloaded = std::make_shared<ZazizirOda>(config());
    ZazizirOdaConfig local;
    local.modelFolder = downloaded->modelFolder()->string();
    local.tokenizerFolder = hub_.scratch() / "base";
    local.prewarm = true;
    // A folder given directly, with prewarm on and load off, leaves the engine prewarmed: there is
    // no tokenizer and no model held.
    local.load = false;
    auto engine = std::make_shared<ZazizirOda>(local);
    EXPECT_EQ(engine->modelState(), ModelState::prewarmed);
    EXPECT_FALSE(engine->tokenizer());
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(engine->featureExtractor())->model());
    EXPECT_GT(engine->currentTimings().prewarmLoadTime, 0.0);
    engine->loadModels();
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
    EXPECT_TRUE(engine->tokenizer());
    // The full load time is expected to be at least the prewarm time.
    EXPECT_GE(engine->currentTimings().modelLoading, engine->currentTimings().prewarmLoadTime);

    // The older constructor from individual values builds the same engine:
    // here a folder loaded at once (load absent), a stage and filters of the
    // caller's, and the log level it names.
    auto seeker = std::make_shared<SegmentSeeker>();
    const std::vector<std::shared_ptr<LogitsFiltering>> noFilters;
    ZazizirOda older(std::nullopt, std::nullopt, std::nullopt, downloaded->modelFolder()->string(),
                     hub_.scratch() / "base", std::nullopt, nullptr, nullptr, nullptr, nullptr, noFilters, seeker,
                     /*verbose=*/true, Logging::LogLevel::info, std::nullopt, std::nullopt, /*download=*/false, false);
    EXPECT_EQ(older.modelState(), ModelState::loaded);
    EXPECT_EQ(older.segmentSeeker(), seeker);
    EXPECT_EQ(older.textDecoder()->logitsFilters(), noFilters);
    EXPECT_EQ(older.tokenizerFolder(), hub_.scratch() / "base");
    // The log level is process-wide, so it is set back to none to keep the later tests quiet.
    EXPECT_EQ(Logging::shared().logLevel(), Logging::LogLevel::info);
    Logging::shared().setLogLevel(Logging::LogLevel::none);
}

TEST_F(EngineFacadeTest, LoadingFailuresLeaveTheStateAtLoading) {
    // With no download and no folder, construction with load on throws before anything loads.
    ZazizirOdaConfig noFolder;
    noFolder.download = false;
    noFolder.load = true;
    testsupport::expectThrown<WhisperError>(
        [&] { ZazizirOda engine(noFolder); },
        [&](const WhisperError& error) { EXPECT_EQ(error.message(), "Model folder is not set."); },
        "no error");

    auto downloaded = std::make_shared<ZazizirOda>(config());
    const fs::path folder = *downloaded->modelFolder();
    // Without the encoder folder, loadModels fails on the missing file. The state stays at loading
    // instead of going back, and the feature extractor holds no model.
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    ZazizirOdaConfig broken;
    broken.modelFolder = folder.string();
    broken.load = false;
    ZazizirOda engine(broken);
    testsupport::expectThrown<WhisperError>(
        [&] { engine.loadModels(); },
        [&](const WhisperError& error) {
            EXPECT_EQ(error.message(),
                      "Model file not found at " + (folder / "AudioEncoder.mlmodelc").string());
        },
        "no error");
    EXPECT_EQ(engine.modelState(), ModelState::loading);
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(engine.featureExtractor())->model());

    ZazizirOdaConfig missing = config();
    // A variant the hub lacks fails during construction with modelsUnavailable. The message ends
    // with the download's own error, hence the substring match.
    missing.model = "openai_whisper-none";
    testsupport::expectThrown<WhisperError>(
        [&] { ZazizirOda unavailable(missing); },
        [&](const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::modelsUnavailable);
            EXPECT_THAT(error.message(), HasSubstr("Model not found. Please check the model or "
                                                   "repo name and try again.\nError: "));
        },
        "no error");
}

TEST_F(EngineFacadeTest, VerboseFalseSilencesTheEngineLog) {
    // Captures logging at debug level for the test's duration.
    test::LogCapture log(Logging::LogLevel::debug);
    ZazizirOdaConfig quiet = config();
    quiet.verbose = false;
    quiet.logLevel = Logging::LogLevel::debug;
    ZazizirOda engine(quiet);
    // verbose = false overrides the requested debug level and leaves the shared level at none.
    EXPECT_EQ(Logging::shared().logLevel(), Logging::LogLevel::none);
}

// About 70 s: sentences with two seconds of silence between them.
std::vector<float> longSpeech() {
    // Appends the sentence and then 32000 zero samples (2 s at 16 kHz) until there are at least
    // 1,100,000 samples, about 69 s.
    std::vector<float> audio;
    const std::vector<float> sentence = speech();
    while (audio.size() < 1'100'000) {
        audio.insert(audio.end(), sentence.begin(), sentence.end());
        audio.insert(audio.end(), 32000, 0.0f);
    }
    return audio;
}

TEST_F(EngineFacadeTest, LongAudioWithVadIsCutAtSilencesAndPutBackOnOneTimeline) {
    auto engine = std::make_shared<ZazizirOda>(config());
    engine->loadModels();
    const std::vector<float> audio = longSpeech();
    std::mutex mutex;
    std::set<std::int64_t> windowIds;
    std::vector<std::int64_t> seeks;
    engine->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        for (const auto& segment : segments) seeks.push_back(segment.seek);
    });
    // VAD chunking with two workers cuts the audio at its silences; each chunk yields one result.
    DecodingOptions options({.chunkingStrategy = ChunkingStrategy::vad});
    options.concurrentWorkerCount = 2;
    const auto results = engine->transcribe(audio, options, [&](const TranscriptionProgress& progress) {
        std::lock_guard lock(mutex);
        windowIds.insert(progress.windowId);
        return std::optional<bool>{};
    });
    // Lets pending progress reports finish before windowIds is checked.
    TextDecoder::waitForProgressReports();
    ASSERT_GE(results.size(), 3u);
    float previous = -1;
    for (const auto& result : results) {
        ASSERT_TRUE(result->seekTime());
        // Results come back in timeline order, and each chunk's single segment starts at its
        // chunk's seek time.
        EXPECT_GT(*result->seekTime(), previous);
        previous = *result->seekTime();
        ASSERT_EQ(result->segments().size(), 1u);
        EXPECT_FLOAT_EQ(result->segments()[0].start, *result->seekTime());
    }
    EXPECT_FLOAT_EQ(*results.front()->seekTime(), 0.0f);
    // Reports arrive on their own threads and may still be on the way.
    for (std::int64_t id : windowIds) EXPECT_LT(id, static_cast<std::int64_t>(results.size()));
    // Discovered segments carry their chunk's offset.
    std::sort(seeks.begin(), seeks.end());
    // The largest discovered seek equals the last chunk's start in samples (seek time × 16000), so
    // segment seeks are placed on the whole audio's timeline.
    EXPECT_EQ(seeks.back(), static_cast<std::int64_t>(*results.back()->seekTime() * 16000.0f));

    // The same audio without options takes the direct road: one result.
    EXPECT_EQ(engine->transcribe(audio).size(), 1u);
}

// Counts the loads, and how many run at once.
class LoadCountingEngine : public ZazizirOda {
public:
    using ZazizirOda::ZazizirOda;
    // `loading` is raised before the base load and lowered on both the normal and the throwing
    // path. The compare-exchange loop raises peakLoading only to a larger value and retries when
    // another thread changed it in between.
    void loadModels(bool prewarmMode) override {
        const int now = ++loading;
        int seen = peakLoading.load();
        while (now > seen && !peakLoading.compare_exchange_weak(seen, now)) {
        }
        ++loads;
        try {
            ZazizirOda::loadModels(prewarmMode);
        } catch (...) {
            --loading;
            throw;
        }
        --loading;
    }
    std::atomic<int> loads{0}, loading{0}, peakLoading{0};
};

// Four VAD workers share one unloaded engine. One load and a peak of one show that the chunks wait
// for a single load instead of each loading.
TEST_F(EngineFacadeTest, ChunksOfAnUnloadedEngineRunAfterOneLoad) {
    auto engine = std::make_shared<LoadCountingEngine>(config());
    ASSERT_EQ(engine->modelState(), ModelState::unloaded);
    std::mutex mutex;
    std::vector<std::pair<ModelState, ModelState>> states;
    engine->setModelStateCallback([&](std::optional<ModelState> old, ModelState now) {
        std::lock_guard lock(mutex);
        states.emplace_back(*old, now);
    });
    DecodingOptions options({.chunkingStrategy = ChunkingStrategy::vad});
    options.concurrentWorkerCount = 4;
    const auto results = engine->transcribe(longSpeech(), options);
    ASSERT_GE(results.size(), 3u);
    for (const auto& result : results) EXPECT_EQ(result->text(), "hello world");
    EXPECT_EQ(engine->loads.load(), 1);
    EXPECT_EQ(engine->peakLoading.load(), 1);
    EXPECT_THAT(states, ElementsAre(std::pair{ModelState::unloaded, ModelState::loading},
                                    std::pair{ModelState::loading, ModelState::loaded}));

    // A batch of an unloaded engine whose load fails: every item answers
    // that failure, after one attempt.
    ZazizirOdaConfig noFolder;
    noFolder.download = false;
    // This engine has no folder, so its load fails with "Model folder is not set." Both items
    // answer that error, and loads stays at 1 because the failure is not retried per item.
    LoadCountingEngine broken(noFolder);
    const auto answers = broken.transcribeWithResults(std::vector<std::vector<float>>{speech(), speech()}, std::nullopt);
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers) {
        EXPECT_THAT(platform::describeError(answer.error()), HasSubstr("Model folder is not set."));
    }
    EXPECT_EQ(broken.loads.load(), 1);
}

TEST_F(EngineFacadeTest, BatchesAnswerOneEntryPerItemInOrder) {
    auto engine = std::make_shared<ZazizirOda>(config());
    // Three arrays with two options give a single answer holding the balance error, not one answer
    // per item.
    const auto unbalanced = engine->transcribeWithOptions({speech(), speech(), speech()}, {std::nullopt, std::nullopt});
    ASSERT_EQ(unbalanced.size(), 1u);
    EXPECT_THAT(platform::describeError(unbalanced[0].error()),
                HasSubstr("The number of audio arrays and decoding options must be balanced."));

    std::vector<TranscriptionState> states;
    engine->setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });
    // A missing file gives an error entry in its place while the other file transcribes. The batch
    // reports one converting, transcribing, finished sequence.
    const auto answers = engine->transcribeWithResults(
        std::vector<std::string>{"/no/such/file.wav", audioFile("speech-16k-mono.wav").string()}, std::nullopt);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0]);
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(answers[1].value()[0]->text(), "hello world");
    EXPECT_THAT(states, ElementsAre(TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                    TranscriptionState::finished));

    states.clear();
    // The single-file form throws instead, after the converting state, and the audio loading time
    // is still recorded.
    EXPECT_THROW(engine->transcribe(std::string("/no/such/file.wav"), std::nullopt), WhisperError);
    EXPECT_THAT(states, ElementsAre(TranscriptionState::convertingAudio));
    EXPECT_GT(engine->currentTimings().audioLoading, 0.0);
}

// An engine whose main entry answers at once, to watch the fan-out around it.
class FanOutProbe : public ZazizirOda {
public:
    // Built without download, so it needs no model folder, and loadModels only reports loaded.
    FanOutProbe() : ZazizirOda(ZazizirOdaConfig{.download = false}) {}

    // Nothing to load.
    void loadModels(bool) override { setModelState(ModelState::loaded); }

    // Replaces the engine's transcribe. It records its thread and the peak of concurrent calls,
    // sends one progress report and one segment at seek 7, and answers the array's size as text;
    // an empty array throws.
    Results transcribe(const std::vector<float>& audioArray, const std::optional<DecodingOptions>&,
                       const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback) override {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(gatherMutex);
            threads.insert(std::this_thread::get_id());
            gathered.notify_all();
            // Waiting under gatherMutex also guards `threads`, which every call writes.
            if (gatherAt > 0) {
                // Proof of concurrency without timing luck: every item waits
                // until `gatherAt` run at once (bounded, for a failing tree).
                gathered.wait_for(lock, std::chrono::seconds(30), [&] { return peak.load() >= gatherAt; });
            }
        }
        // Without gathering, the 60 ms sleep keeps items overlapping, so the worker bound in the
        // first test is exercised.
        if (gatherAt == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        TranscriptionProgress progress;
        progress.windowId = 99;
        if (callback) callback(progress);
        TranscriptionSegment segment;
        segment.seek = 7;
        if (segmentCallback) segmentCallback({segment});
        // `running` is lowered before the empty-array throw, so the count stays right on the
        // failing path too.
        --running;
        if (audioArray.empty()) throw WhisperError::transcriptionFailed("empty");
        return {std::make_shared<TranscriptionResult>(std::to_string(audioArray.size()), std::vector<TranscriptionSegment>{},
                                                      "en", TranscriptionTimings{})};
    }

    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::mutex gatherMutex;
    std::condition_variable gathered;
    int gatherAt = 0;
    std::set<std::thread::id> threads;
};

TEST(FanOutTest, BatchesAreBoundedByTheWorkerCountAndAnswerInInputOrder) {
    FanOutProbe engine;
    std::mutex mutex;
    std::vector<std::int64_t> windowIds, seeks;
    engine.setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        seeks.push_back(segments[0].seek);
    });
    DecodingOptions two;
    two.concurrentWorkerCount = 2;
    const std::vector<std::vector<float>> arrays = {std::vector<float>(1), std::vector<float>(2), {},
                                                    std::vector<float>(4), std::vector<float>(5)};
    // Each item gets a seek offset, 0, 10, ... 40, which the fan-out adds to that item's segment
    // seeks.
    const auto answers = engine.transcribeWithOptions(
        arrays, std::vector<std::optional<DecodingOptions>>(5, two), std::vector<std::int64_t>{0, 10, 20, 30, 40},
        [&](const TranscriptionProgress& progress) {
            std::lock_guard lock(mutex);
            windowIds.push_back(progress.windowId);
            return std::optional<bool>{};
        });
    ASSERT_EQ(answers.size(), 5u);
    // Answers stay in input order: item i answers size i + 1, and the empty third item fails
    // alone.
    for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(answers[i].value()[0]->text(), std::to_string(i + 1));
    EXPECT_FALSE(answers[2]);
    EXPECT_LE(engine.peak.load(), 2);
    std::sort(windowIds.begin(), windowIds.end());
    // Each item's window id becomes its index 0 ... 4 in place of the 99 the probe reported.
    EXPECT_EQ(windowIds, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    std::sort(seeks.begin(), seeks.end());
    // Each value is the probe's seek 7 plus its item's offset.
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{7, 17, 27, 37, 47}));

    // Without options: one batch of every item, all at once.
    engine.peak = 0;
    // Every call waits until five run at once, so a peak of 5 shows that all items ran together
    // without relying on timing.
    engine.gatherAt = 5;
    EXPECT_EQ(engine.transcribeWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(5)).size(), 5u);
    EXPECT_EQ(engine.peak.load(), 5);
}

// Size of the address space in use, from the kernel's account.
[[maybe_unused]] rlim_t addressSpaceInUse() {
    // Reads VmSize, which is in kB, and returns bytes; the result is 0 when the line is absent.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return rlim_t(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
}

// In a process whose address space has no room for a thread's stack, every
// thread start fails: the items must still run, all on the calling thread,
// and each answer its own outcome. Exits 0 then; 1 for wrong answers; 2
// when threads did start (the limit did not bite and nothing was shown).
[[noreturn, maybe_unused]] void fanOutWithoutRoomForThreads() {
    FanOutProbe engine;
    DecodingOptions three;
    three.concurrentWorkerCount = 3;
    const std::vector<std::vector<float>> arrays = {std::vector<float>(1), {}, std::vector<float>(3)};
    pthread_attr_t attributes;
    std::size_t stack = 0;
    pthread_getattr_default_np(&attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    // Caps the address space at what is in use plus half a default thread stack (at least 256
    // KiB), so no new thread stack can be mapped while the calling thread goes on working.
    const rlimit bound{addressSpaceInUse() + std::max<std::size_t>(stack / 2, 256 * 1024), RLIM_INFINITY};
    // Exit code 3 means the limit could not be set.
    if (setrlimit(RLIMIT_AS, &bound) != 0) std::_Exit(3);
    const auto answers = engine.transcribeWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(3, three));
    const bool answered =
        answers.size() == 3 && answers[0] && !answers[1] && answers[2] && answers[2].value()[0]->text() == "3";
    // The verdict leaves through the exit code; _Exit skips destructors and atexit handlers in the
    // child process.
    std::_Exit(!answered ? 1 : engine.threads.size() != 1 ? 2 : 0);
}

TEST(FanOutDeathTest, WorkersThatCannotStartLeaveTheirItemsToTheOthers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unbounded address space";
#else
    // The "threadsafe" style runs the child by re-executing the test binary, so the address-space
    // limit applies only in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fanOutWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace zaziziroda
