// transcribe: drives the speech engine from the shell, for tests and
// benchmarks (a developer tool, not a product feature).
//
//   transcribe (--model-folder DIR | --model VARIANT [--download-base DIR]
//               [--repo ID] [--endpoint URL])
//              [--language CODE] [--task transcribe|translate]
//              [--word-timestamps] [--format text|json|srt|vtt]
//              [--sample-length N] [--fallback-count N] [--seed N]
//              [--output-dir DIR] [--timings] [--verbose] AUDIO...
//
// --endpoint names the hub both the model and its tokenizer come from
// (without it, "HF_ENDPOINT" or the built-in default). --sample-length is
// the most tokens sampled per window, 1 to 224 (the decoder takes no more);
// --fallback-count the further attempts at a higher temperature per window,
// 0 to 100 (each decodes the window again). --seed fixes the draws of the
// temperature fallback, so a run can be repeated exactly; it is any whole
// number from 0 to the largest 64-bit integer.
// Without --output-dir each file's result goes to standard output; with it
// the JSON, SRT or VTT writer saves <audio name>.<format> there. --timings
// prints, per file, the audio length, the wall time, the real-time factor
// and the share of the time spent outside the model runtime's networks to
// standard error. Exit status: 0 on success, 1 when a file or the model
// fails, 2 for a bad command line.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/engine/ResultWriting.h"
#include "ZazizirOda/engine/TranscriptionUtilities.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/ErrorDescription.h"
#include "platform/base/SampleRate.h"

namespace {

using namespace zaziziroda;

struct CommandLine {
    std::optional<std::string> modelFolder;
    std::optional<std::string> model;
    std::optional<std::string> downloadBase;
    std::optional<std::string> repo;
    std::optional<std::string> endpoint;
    std::optional<std::string> language;
    DecodingTask task = DecodingTask::transcribe;
    bool wordTimestamps = false;
    std::optional<std::int64_t> sampleLength;
    std::optional<std::int64_t> fallbackCount;
    std::optional<std::int64_t> seed;
    std::string format = "text";
    std::optional<std::string> outputDir;
    bool timings = false;
    bool verbose = false;
    std::vector<std::string> audio;
};

constexpr const char* kUsage =
    "usage: transcribe (--model-folder DIR | --model VARIANT [--download-base DIR] [--repo ID] [--endpoint URL])\n"
    "                  [--language CODE] [--task transcribe|translate] [--word-timestamps]\n"
    "                  [--format text|json|srt|vtt] [--sample-length N] [--fallback-count N] [--seed N]\n"
    "                  [--output-dir DIR] [--timings] [--verbose] AUDIO...\n";

struct UsageError {
    std::string message;
};

// The ranges of the numeric options: a window samples at most 224 tokens,
// each fallback decodes the window again, and any seed is as good as another.
constexpr std::int64_t kMostSampleLength = Constants::maxTokenContext;
constexpr std::int64_t kMostFallbacks = DecodingOptions::maxTemperatureFallbackCount;
constexpr std::int64_t kLargestSeed = std::numeric_limits<std::int64_t>::max();

// A whole number from `least` (0 or more) to `most`, in plain decimal digits:
// no sign, blank or fraction.
std::int64_t wholeNumber(const std::string& option, const std::string& text, std::int64_t least, std::int64_t most) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    const bool digits = !text.empty() && text.front() >= '0' && text.front() <= '9';  // "-0" too
    if (!digits || error != std::errc() || stop != end || value < least || value > most) {
        throw UsageError{option + " needs a whole number from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", not \"" + text + "\""};
    }
    return value;
}

CommandLine parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{argument + " needs a value"};
            return argv[++i];
        };
        if (argument == "--model-folder") line.modelFolder = value();
        else if (argument == "--model") line.model = value();
        else if (argument == "--download-base") line.downloadBase = value();
        else if (argument == "--repo") line.repo = value();
        else if (argument == "--endpoint") line.endpoint = value();
        else if (argument == "--language") line.language = value();
        else if (argument == "--task") {
            const std::string task = value();
            if (task == "transcribe") line.task = DecodingTask::transcribe;
            else if (task == "translate") line.task = DecodingTask::translate;
            else throw UsageError{"unknown task \"" + task + "\" (transcribe or translate)"};
        } else if (argument == "--word-timestamps") line.wordTimestamps = true;
        else if (argument == "--sample-length") line.sampleLength = wholeNumber(argument, value(), 1, kMostSampleLength);
        else if (argument == "--fallback-count") line.fallbackCount = wholeNumber(argument, value(), 0, kMostFallbacks);
        else if (argument == "--seed") line.seed = wholeNumber(argument, value(), 0, kLargestSeed);
        else if (argument == "--format") {
            line.format = value();
            if (line.format != "text" && line.format != "json" && line.format != "srt" && line.format != "vtt") {
                throw UsageError{"unknown format \"" + line.format + "\" (text, json, srt or vtt)"};
            }
        } else if (argument == "--output-dir") line.outputDir = value();
        else if (argument == "--timings") line.timings = true;
        else if (argument == "--verbose") line.verbose = true;
        else if (argument == "--help" || argument == "-h") throw UsageError{""};
        else if (argument.starts_with("--")) throw UsageError{"unknown option " + argument};
        else line.audio.push_back(argument);
    }
    if (line.modelFolder.has_value() == line.model.has_value()) {
        throw UsageError{"give exactly one of --model-folder and --model"};
    }
    if (line.audio.empty()) throw UsageError{"no audio files given"};
    if (line.outputDir && line.format == "text") throw UsageError{"--output-dir needs --format json, srt or vtt"};
    return line;
}

std::shared_ptr<ZazizirOda> makeEngine(const CommandLine& line) {
    if (line.endpoint) Constants::setDefaultRemoteEndpoint(*line.endpoint);
    ZazizirOdaConfig config;
    config.model = line.model;
    config.modelFolder = line.modelFolder;
    if (line.downloadBase) config.downloadBase = std::filesystem::path(*line.downloadBase);
    config.modelRepo = line.repo;
    config.verbose = line.verbose;
    config.logLevel = Logging::LogLevel::debug;
    config.load = true;
    return std::make_shared<ZazizirOda>(config);
}

std::string rendered(const TranscriptionResult& result, const std::string& format) {
    if (format == "json") return result.toJSONString(2) + "\n";
    if (format == "srt") return renderSRT(result);
    if (format == "vtt") return renderVTT(result);
    return result.text() + "\n";
}

void writeResult(const TranscriptionResult& result, const CommandLine& line, const std::string& audio) {
    if (!line.outputDir) {
        std::cout << rendered(result, line.format) << std::flush;
        return;
    }
    const std::string name = std::filesystem::path(audio).stem().string();
    std::unique_ptr<ResultWriting> writer;
    if (line.format == "json") writer = std::make_unique<WriteJSON>(*line.outputDir);
    if (line.format == "srt") writer = std::make_unique<WriteSRT>(*line.outputDir);
    if (line.format == "vtt") writer = std::make_unique<WriteVTT>(*line.outputDir);
    const auto written = writer->write(result, name);
    if (!written) std::rethrow_exception(written.error());
    std::cout << written.value() << "\n";
}

// Audio length, wall time, real-time factor and the share of the wall time
// outside the networks (log-mel, encoder, prefill and decoder runs).
void reportTimings(const std::string& audio, double audioSeconds, double wallSeconds,
                   const TranscriptionTimings& timings) {
    const double networks = timings.logmels + timings.encoding + timings.prefill + timings.decodingPredictions;
    const double outside = wallSeconds > 0 ? (wallSeconds - networks) / wallSeconds : 0;
    std::fprintf(stderr, "timings %s: audio %.2f s, wall %.3f s, real-time factor %.4f, networks %.3f s, outside %.2f %%\n",
                 audio.c_str(), audioSeconds, wallSeconds, wallSeconds / audioSeconds, networks, outside * 100.0);
}

int run(const CommandLine& line) {
    auto engine = makeEngine(line);
    DecodingOptions options({.verbose = line.verbose,
                             .task = line.task,
                             .language = line.language,
                             .wordTimestamps = line.wordTimestamps});
    if (line.sampleLength) options.sampleLength = *line.sampleLength;
    if (line.fallbackCount) options.temperatureFallbackCount = *line.fallbackCount;
    options.seed = line.seed;
    int status = 0;
    for (const std::string& audio : line.audio) {
        try {
            const auto samples = AudioProcessor::loadAudioAsFloatArray(audio, AudioInputConfig::SumChannels{});
            const auto start = std::chrono::steady_clock::now();
            const auto results = engine->transcribe(samples, options);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto merged = mergeTranscriptionResults(results);
            writeResult(*merged, line, audio);
            if (line.timings) reportTimings(audio, double(samples.size()) / double(platform::kSpeechSampleRate), wall, merged->timings());
        } catch (...) {
            std::cerr << "transcribe: " << audio << ": " << platform::describeError(std::current_exception()) << "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    try {
        line = parse(argc, argv);
    } catch (const UsageError& error) {
        if (!error.message.empty()) std::cerr << "transcribe: " << error.message << "\n";
        std::cerr << kUsage;
        return 2;
    }
    try {
        return run(line);
    } catch (...) {
        std::cerr << "transcribe: " << platform::describeError(std::current_exception()) << "\n";
        return 1;
    }
}
