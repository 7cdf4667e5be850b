// The transcription entry points of the engine: arrays, files, batches and
// the chunked road for long audio.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/EnergyVAD.h"
#include "ZazizirOda/audio/VADAudioChunker.h"
#include "ZazizirOda/core/CollectionExtensions.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

namespace {

// Uses the steady clock, so changes to the wall clock do not affect the measured time.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A total of zero or less never counts as finished.
bool isFinished(const Progress& progress) {
    const auto total = progress.totalUnitCount();
    return total > 0 && progress.completedUnitCount() >= total;
}

void logResults(const std::optional<DecodingOptions>& options, const ZazizirOda::Results& results) {
    // Logs nothing unless options are given with verbose set.
    if (!options || !options->verbose) return;
    Logging::info("Total Transcription Results: " + std::to_string(results.size()));
    for (std::size_t i = 0; i < results.size(); ++i) {
        Logging::debug("[Result " + std::to_string(i) + "]");
        results[i]->logSegments();
    }
}

}  // namespace

std::int64_t ZazizirOda::windowSamples() const {
    // Falls back to the default constant when the feature extractor reports no window size.
    return featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
}

ZazizirOda::Results ZazizirOda::transcribe(const std::vector<float>& audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const TranscriptionCallback& callback,
                                           const SegmentDiscoveryCallback& segmentCallback) {
    // Chunking needs all three: more samples than one window (exactly one window is not enough),
    // options present, and the VAD strategy.
    const bool chunked = static_cast<std::int64_t>(audioArray.size()) > windowSamples() && decodeOptions &&
                         decodeOptions->chunkingStrategy == ChunkingStrategy::vad;
    // The single-task path uses the caller's segment callback, or the engine's own when none is
    // given. The chunked path instead gets per-chunk callbacks from transcribeItem.
    Results results = chunked ? transcribeChunked(audioArray, *decodeOptions, callback)
                              : runTranscribeTask(audioArray, decodeOptions, callback,
                                                  segmentCallback ? segmentCallback : segmentDiscoveryCallback_);
    logResults(decodeOptions, results);
    return results;
}

ZazizirOda::Results ZazizirOda::transcribeChunked(const std::vector<float>& audioArray, const DecodingOptions& options,
                                                  const TranscriptionCallback& callback) {
    // Takes a local copy of the shared pointer so the detector stays alive for this call; when
    // none is set, a default energy detector is built for each call.
    std::shared_ptr<const VoiceActivityDetector> detector = voiceActivityDetector_;
    if (!detector) detector = std::make_shared<EnergyVAD>(platform::kSpeechSampleRate, 1600, 0, 0.02f);
    const VADAudioChunker chunker(16000, detector);
    const std::vector<AudioChunk> chunks = chunker.chunkAll(audioArray, windowSamples(), options);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    const auto engineProgress = progress();
    // Only raises the engine's total to the chunk count; it never lowers it.
    engineProgress->setTotalUnitCount(
        std::max(engineProgress->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));

    // The chunks are already cut: no clips within them.
    DecodingOptions chunkOptions = options;
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> arrays;
    std::vector<std::int64_t> offsets;
    for (const AudioChunk& chunk : chunks) {
        // Chunk samples are copied into parallel arrays, with offsets[i] belonging to arrays[i].
        arrays.push_back(chunk.audioSamples);
        offsets.push_back(chunk.seekOffsetIndex);
    }
    // Every chunk decodes with the same clip-free options.
    const std::vector<std::optional<DecodingOptions>> optionsList(chunks.size(), chunkOptions);
    // Passing the offsets makes transcribeItem shift the seek of discovered segments for each
    // chunk; the answer holds one outcome per chunk, and any may be an error.
    const auto chunkResults = transcribeWithOptions(arrays, optionsList, offsets, callback);
    // The chunker places each chunk's results back on the full audio's timeline using the chunks'
    // offsets.
    return chunker.updateSeekOffsetsForResults(chunkResults, chunks);
}

std::shared_ptr<TranscribeTask> ZazizirOda::setupTranscribeTask(
    const TranscriptionTimings& timings, std::shared_ptr<Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
    std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer) {
    return std::make_shared<TranscribeTask>(timings, std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor),
                                            std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
}

ZazizirOda::Results ZazizirOda::runTranscribeTask(const std::vector<float>& audioArray,
                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                  const TranscriptionCallback& callback,
                                                  const SegmentDiscoveryCallback& segmentCallback) {
    // Loads lazily; a failed load throws from here.
    if (modelState_ != ModelState::loaded) loadModels(false);
    // Checked after loading because loading is what sets the tokenizer.
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    try {
        // Cancellation is checked before any progress is touched, so a cancelled call leaves the
        // progress as it was.
        TaskCancellation::checkCancellation();
        auto child = std::make_shared<Progress>();
        const auto engineProgress = progress();
        // Each run adds a child of weight 1. The total is raised to at least 1 so a fresh progress
        // can hold that child.
        if (engineProgress->totalUnitCount() < 1) engineProgress->setTotalUnitCount(1);
        engineProgress->addChild(child, 1);

        auto task = setupTranscribeTask(currentTimings_, child, audioProcessor_, audioEncoder_, featureExtractor_,
                                        segmentSeeker_, textDecoder_, tokenizer_);
        task->setSegmentDiscoveryCallback(segmentCallback);
        auto result = std::make_shared<TranscriptionResult>(task->run(audioArray, decodeOptions, callback));
        if (decodeOptions && decodeOptions->verbose) result->logTimings();
        // Once the engine's progress is complete it is replaced, so the next call starts from
        // zero; a total that is still unmet leaves it in place.
        if (isFinished(*engineProgress)) setProgress(std::make_shared<Progress>());
        return {result};
    } catch (const CancellationError&) {
        // Only cancellation resets the progress here; other exceptions pass through without a
        // reset.
        setProgress(std::make_shared<Progress>());
        throw;
    }
}

Outcome<ZazizirOda::Results> ZazizirOda::transcribeItem(std::size_t position, const std::vector<float>& audioArray,
                                                        const std::optional<DecodingOptions>& options,
                                                        const std::optional<std::vector<std::int64_t>>& seekOffsets,
                                                        const TranscriptionCallback& callback) {
    TranscriptionCallback relay;
    if (callback) {
        // Stamps the item's batch position as windowId so a shared callback can tell items apart;
        // with no callback, the relay stays empty.
        relay = [callback, position](const TranscriptionProgress& progress) {
            TranscriptionProgress item = progress;
            item.windowId = static_cast<std::int64_t>(position);
            return callback(item);
        };
    }
    SegmentDiscoveryCallback segments = segmentDiscoveryCallback_;
    if (seekOffsets) {
        // Needs seekOffsets to have one entry per item, which transcribeWithOptions checks before
        // any item runs.
        const std::int64_t offset = (*seekOffsets)[position];
        // Shifts copies of the found segments by this chunk's offset, then forwards them to the
        // engine's callback. Without offsets, the engine's callback is used unchanged.
        segments = [this, offset](const std::vector<TranscriptionSegment>& found) {
            std::vector<TranscriptionSegment> moved = found;
            for (auto& segment : moved) segment.seek += offset;
            if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(moved);
        };
    }
    try {
        return transcribe(audioArray, options, relay, segments);
    } catch (...) {
        // Every exception becomes this item's outcome, so one failing item never stops the others.
        return std::current_exception();
    }
}

std::vector<Outcome<ZazizirOda::Results>> ZazizirOda::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays,
    const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
    const std::optional<std::vector<std::int64_t>>& seekOffsets, const TranscriptionCallback& callback) {
    // A size mismatch answers a single error outcome, not one per item.
    if (decodeOptionsArray.size() != audioArrays.size()) {
        return {std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and decoding options must be balanced."))};
    }
    if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
        return {std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and seek offset indexes must be balanced."))};
    }
    // No items means no load and an empty answer.
    if (audioArrays.empty()) return {};
    // Loaded once, before any item runs: items that each found the engine
    // unloaded would load the shared stages and tokenizer while the others
    // already run them. A failed load is every item's answer.
    if (modelState_ != ModelState::loaded) {
        try {
            loadModels(false);
        } catch (...) {
            return std::vector<Outcome<Results>>(audioArrays.size(), Outcome<Results>(std::current_exception()));
        }
    }

    // The batch size is the largest worker count among the items. With none above zero, all items
    // run in one batch; for example, 5 items with at most 2 workers run as [0,2), [2,4) and [4,5).
    std::int64_t workers = 0;
    for (const auto& options : decodeOptionsArray) {
        workers = std::max(workers, options ? options->concurrentWorkerCount : std::int64_t{0});
    }
    const std::size_t batchSize = workers > 0 ? static_cast<std::size_t>(workers) : audioArrays.size();

    // Workers inherit the caller's cancellation.
    const std::stop_token stop = TaskCancellation::token();
    std::vector<Outcome<Results>> answer;
    answer.reserve(audioArrays.size());
    for (std::size_t begin = 0; begin < audioArrays.size(); begin += batchSize) {
        const std::size_t end = std::min(audioArrays.size(), begin + batchSize);
        // The items of a batch run at once on a fixed set of workers, the
        // calling thread among them; each worker takes the next item left.
        std::vector<std::optional<Outcome<Results>>> batch(end - begin);
        // fetch_add hands each position to exactly one worker.
        std::atomic<std::size_t> next{begin};
        const auto work = [&] {
            TaskCancellation::Scope scope(stop);
            // The counter may pass end as idle workers stop; only positions below end are used.
            for (std::size_t position; (position = next.fetch_add(1)) < end;) {
                batch[position - begin] = transcribeItem(position, audioArrays[position],
                                                         decodeOptionsArray[position], seekOffsets, callback);
            }
        };
        std::vector<std::jthread> threads;
        // Starts one helper fewer than the batch size because the calling thread is the last
        // worker; a batch of one starts no thread.
        for (std::size_t helper = 1; helper < end - begin; ++helper) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error& error) {
                // Fewer workers: the ones running take the items left.
                Logging::error("Transcribing with " + std::to_string(helper) + " of " +
                               std::to_string(end - begin) + " workers: " + error.what());
                // A failure to start a thread just means fewer workers, since the running ones
                // drain the counter.
                break;
            }
        }
        work();
        // Destroying the jthreads joins them. By then every slot has been filled by whichever
        // worker took its position.
        threads.clear();  // joins
        // Slots are indexed by position, so the answer keeps the input order whatever order the
        // items finished in.
        for (auto& item : batch) answer.push_back(std::move(*item));
    }
    return answer;
}

std::vector<Outcome<ZazizirOda::Results>> ZazizirOda::transcribeWithResults(
    const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
    // Uses the same options for every array and passes no seek offsets.
    return transcribeWithOptions(audioArrays,
                                 std::vector<std::optional<DecodingOptions>>(audioArrays.size(), decodeOptions),
                                 std::nullopt, callback);
}

std::vector<std::optional<ZazizirOda::Results>> ZazizirOda::transcribe(
    const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
    return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, callback));
}

std::vector<Outcome<ZazizirOda::Results>> ZazizirOda::transcribeWithResults(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
    // The state callback sees convertingAudio, then transcribing, then finished.
    if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::convertingAudio);
    const auto start = std::chrono::steady_clock::now();
    const auto loaded = audioProcessor_->loadAudio(audioPaths, audioInputConfig_.channelMode);
    std::vector<std::vector<float>> arrays;
    for (const auto& outcome : loaded) {
        // Only arrays that loaded are transcribed, so their positions shift relative to
        // audioPaths.
        if (outcome) arrays.push_back(outcome.value());
    }
    // One timing covers loading all the paths.
    currentTimings_.audioLoading = secondsSince(start);
    Logging::debug("Total Audio Loading and Converting Time: " + logItemText(currentTimings_.audioLoading));

    if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::transcribing);
    auto transcribed = transcribeWithResults(arrays, decodeOptions, callback);
    std::vector<Outcome<Results>> answer;
    std::size_t next = 0;
    // Rebuilds the original order. For paths A, B, C where B fails to load, the arrays are [A, C]
    // and the answer is [result A, load error B, result C].
    for (const auto& outcome : loaded) {
        if (outcome) {
            answer.push_back(std::move(transcribed[next++]));
        } else {
            answer.emplace_back(outcome.error());
        }
    }
    if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::finished);
    return answer;
}

std::vector<std::optional<ZazizirOda::Results>> ZazizirOda::transcribe(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
    return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, callback));
}

ZazizirOda::Results ZazizirOda::transcribe(const std::string& audioPath,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const TranscriptionCallback& callback) {
    if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::convertingAudio);
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> samples;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig_.channelMode, 0.0);
    } catch (...) {
        // A failed load still records its timing and memory use before rethrowing; no finished
        // state is signalled for it.
        currentTimings_.audioLoading = secondsSince(start);
        Logging::debug("Audio loading and convert time: " + logItemText(currentTimings_.audioLoading));
        logCurrentMemoryUsage("Audio Loading and Convert");
        throw;
    }
    currentTimings_.audioLoading = secondsSince(start);
    Logging::debug("Audio loading and convert time: " + logItemText(currentTimings_.audioLoading));
    logCurrentMemoryUsage("Audio Loading and Convert");

    if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::transcribing);
    try {
        // Passing an empty segment callback makes the engine's own callback apply.
        Results results = transcribe(samples, decodeOptions, callback, {});
        if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::finished);
        return results;
    } catch (...) {
        // Finished is signalled whether transcription succeeds or throws.
        if (transcriptionStateCallback_) transcriptionStateCallback_(TranscriptionState::finished);
        throw;
    }
}

std::shared_ptr<TranscriptionResult> ZazizirOda::transcribeSingle(const std::string& audioPath,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback) {
    const Results results = transcribe(audioPath, decodeOptions, callback);
    // Answers null when transcription produced no result.
    return results.empty() ? nullptr : results.front();
}

std::shared_ptr<TranscriptionResult> ZazizirOda::transcribeSingle(const std::vector<float>& audioArray,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback) {
    const Results results = transcribe(audioArray, decodeOptions, callback, {});
    return results.empty() ? nullptr : results.front();
}

}  // namespace zaziziroda
