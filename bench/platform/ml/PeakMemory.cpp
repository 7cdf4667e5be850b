/*
 * Measures the memory one transcription window needs in a separate process. measurePeakMemory
 * starts /proc/self/exe with kPeakMemoryFlag followed by the model folder and parses three numbers
 * from its standard output. runPeakMemoryProbe runs one window (mel, encoder, up to 100 decoder
 * steps) and prints those numbers: peak resident, anonymous and file-backed memory in MB. Optional
 * stage reports go to stderr, so stdout carries only that final line.
 */
#include "PeakMemory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DecoderFeeds.h"
#include "platform/ml/CompiledModel.h"
#include "platform/ml/whisper/TextDecoderNetwork.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

namespace {

using Type = MLMultiArrayDataType;

// A "Key:   1234 kB" field of /proc/self/status or smaps_rollup, in MB.
double procField(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Requires the key and its colon at the start of the line, so a longer key beginning with
        // the same letters is not matched.
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            double kilobytes = 0;
            fields >> kilobytes;
            // Converts kB to MB of 10^6 bytes: "VmHWM: 512000 kB" gives 512000 * 1024 / 1e6 =
            // 524.288. A missing file or key yields 0.
            return kilobytes * 1024.0 / 1e6;
        }
    }
    return 0;
}

// With VELMORAND_PEAK_MEMORY_STAGES set, the figures after each stage go to stderr.
void stage(const char* name) {
    if (!std::getenv("VELMORAND_PEAK_MEMORY_STAGES")) return;
    std::fprintf(stderr, "%s: peak %.1f MB, anonymous %.1f MB, file %.1f MB\n", name, procField("/proc/self/status", "VmHWM"),
                 procField("/proc/self/smaps_rollup", "Anonymous"), procField("/proc/self/status", "RssFile"));
}

// One window the way the engine runs it: log-mel of a few seconds of tone,
// the encoder, then 100 decoder steps with the host's fp16 cache.
// Prints the figures while the models are still loaded.
void runOneWindow(const std::filesystem::path& folder) {
    auto mel = CompiledModel::load(folder / "MelSpectrogram.mlmodelc");
    auto encoder = CompiledModel::load(folder / "AudioEncoder.mlmodelc");
    auto decoder = CompiledModel::load(folder / "TextDecoder.mlmodelc");
    stage("loaded");
    // A reference dynamic_cast throws std::bad_cast if the decoder's network is not a
    // TextDecoderNetwork.
    const auto& dims = dynamic_cast<TextDecoderNetwork&>(decoder->network()).dimensions();
    const int64_t d = dims.textState;
    // Takes the slot count from dimension 3 of the compiled decoder's key_cache input, matching
    // the {1, e, 1, slots} layout of DecoderFeeds.
    const int64_t slots = decoder->manifest().input("key_cache")->shape[3];

    std::vector<float> audio(static_cast<size_t>(kWindowSamples));
    // A 0.1-amplitude sine for the first 80000 samples, followed by silence.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(float(i) * 0.05f) * (i < 80000 ? 1.0f : 0.0f);
    std::vector<uint16_t> features(size_t(dims.melCount * kMelFrames)), embeddings(size_t(d * kAudioContext));
    mel->predict({{"audio", TensorView::contiguous(Type::float32, {kWindowSamples}, audio.data())}},
                 {{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims.melCount, 1, kMelFrames}, features.data())}});
    encoder->predict(
        {{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims.melCount, 1, kMelFrames}, features.data())}},
        {{"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, d, 1, kAudioContext}, embeddings.data())}});

    stage("encoded");
    DecoderFeeds feeds(dims, slots);
    feeds.encoder = embeddings;
    // Both maps are built once from pointers into feeds, before the loop changes token, position
    // and the buffers in place.
    const FeatureMap inputs = feeds.inputs(), outputs = feeds.outputs();
    // Stops after 100 steps or when the slots run out, whichever comes first, so position never
    // indexes past the mask or the caches.
    for (; feeds.position < 100 && feeds.position < slots; ++feeds.position) {
        feeds.openSlot();
        decoder->predict(inputs, outputs);
        feeds.storeUpdates();
        // The next token is set from the current position, before the loop increments it.
        feeds.token = 440 + feeds.position;
    }
    std::printf("%.1f %.1f %.1f\n", procField("/proc/self/status", "VmHWM"), procField("/proc/self/smaps_rollup", "Anonymous"),
                procField("/proc/self/status", "RssFile"));
}

}  // namespace

int runPeakMemoryProbe(const std::filesystem::path& folder) {
    runOneWindow(folder);
    return 0;
}

std::optional<PeakMemory> measurePeakMemory(const std::filesystem::path& folder) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        // A fresh program, so nothing the benchmarks touched counts.
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const std::string argument = std::string(kPeakMemoryFlag) + folder.string();
        execl("/proc/self/exe", "platform_ml_bench", argument.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the atexit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // Without this close, the parent itself would still hold a writer, and the read loop would
    // never see end-of-file.
    close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    PeakMemory result;
    // Returns a value only when the child exited normally with status 0 and all three numbers
    // parsed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf", &result.peakMB, &result.anonymousMB, &result.fileMB) != 3) {
        return std::nullopt;
    }
    return result;
}

}  // namespace platform::whisper
