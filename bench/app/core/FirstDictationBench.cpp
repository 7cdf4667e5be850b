// The first dictation after the start beside the later ones, through the
// dictation core's model setup with the real engine: the trained speech model
// (or the model folder given) loaded as the application loads it, then the
// same sentence transcribed several times with the application's decoding
// options. Every start is a fresh process, so nothing the first transcription
// builds (mapped weight pages, threads, caches) survives into the next start.
// Prints start-to-Ready and each transcription's time per start, then the
// first against the median of the later ones.
//
//   first_dictation_bench [--starts N] [--dictations K] [model-folder] [audio-file]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "bench/app/FirstDictationArguments.h"
#include "bench/app/core/CoreWithEngine.h"
#include "platform/base/Logger.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the whole process (every thread), in milliseconds.
double processorMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Times every transcription of the engine it wraps, by the clock and by the
// processor time it took (which other work on a busy machine disturbs less).
// The temperature fallback draws at random, so the same sentence would take
// a varying number of decoding steps: a fixed seed makes every transcription
// the same work.
class TimedEngine final : public app::SpeechEngine {
public:
    explicit TimedEngine(std::shared_ptr<app::SpeechEngine> engine) : engine_(std::move(engine)) {}
    std::string transcribe(const std::vector<float>& samples, const zaziziroda::DecodingOptions& options) override {
        zaziziroda::DecodingOptions seeded = options;
        seeded.seed = 1;
        const auto start = Clock::now();
        const double processorStart = processorMilliseconds();
        std::string text = engine_->transcribe(samples, seeded);
        lastMilliseconds = millisecondsSince(start);
        lastProcessorMilliseconds = processorMilliseconds() - processorStart;
        return text;
    }
    void warmUp(const zaziziroda::DecodingOptions& options) override { engine_->warmUp(options); }
    double lastMilliseconds = 0;
    double lastProcessorMilliseconds = 0;

private:
    std::shared_ptr<app::SpeechEngine> engine_;
};

// One start: the model set up through the core, then the dictations. Prints
// "ready <ms>" and one "dictation <ms> <processor ms> <characters>" line each.
int oneStart(const fs::path& model, const fs::path& audio, int dictations) {
    platform::setLogCallback([](const platform::LogRecord&) {});
    const auto speech =
        zaziziroda::AudioProcessor::loadAudioAsFloatArray(audio.string(), zaziziroda::AudioInputConfig::SumChannels{});
    app::testing::Harness h;
    std::shared_ptr<TimedEngine> timed;
    velmorand_bench::LocalModel provider(model, [&](std::shared_ptr<app::SpeechEngine> engine) {
        timed = std::make_shared<TimedEngine>(std::move(engine));
        return timed;
    });
    const auto start = Clock::now();
    velmorand_bench::startCore(h, provider);
    if (!velmorand_bench::waitFor(h, [&] { return h.model->status() == "Ready"; }) || !timed) {
        std::fprintf(stderr, "the model did not load: %s\n", h.model->status().c_str());
        return 1;
    }
    std::printf("ready %.1f\n", millisecondsSince(start));
    // Each dictation through the recorder, as in the application: its
    // transcription runs with the core's decoding options.
    for (int n = 0; n < dictations; ++n) {
        bool pasted = false;
        if (!velmorand_bench::dictate(h, speech, pasted)) return 1;
        std::printf("dictation %.1f %.1f %zu\n", timed->lastMilliseconds, timed->lastProcessorMilliseconds,
                    pasted ? h.model->transcriptionHistory().front().text.size() : size_t(0));
    }
    std::fflush(stdout);
    h.model.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = velmorand_bench::parseFirstDictationArguments(argc, argv);
    if (!arguments) return 2;
    const fs::path& model = arguments->model;
    const fs::path& audio = arguments->audio;
    const int starts = arguments->starts;
    const int dictations = arguments->dictations;
    if (arguments->oneStart) return oneStart(model, audio, dictations);

    std::printf("model %s, audio %s, %d starts of %d dictations each\n", model.string().c_str(),
                audio.filename().string().c_str(), starts, dictations);
    std::printf("%5s %10s  %s\n", "start", "Ready (ms)", "first, then later dictations: ms by the clock (processor ms)");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    using velmorand_bench::median;
    std::vector<double> ready, first, later, ratios, firstProcessor, laterProcessor;
    for (int s = 1; s <= starts; ++s) {
        const std::string command = "'" + self + "' --one-start --dictations " + std::to_string(dictations) + " '" +
                                    model.string() + "' '" + audio.string() + "' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return 1;
        double readyMs = 0;
        std::vector<double> times, processor;
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            double value = 0, processorValue = 0;
            size_t characters = 0;
            if (std::sscanf(line, "ready %lf", &value) == 1) readyMs = value;
            if (std::sscanf(line, "dictation %lf %lf %zu", &value, &processorValue, &characters) == 3) {
                times.push_back(value);
                processor.push_back(processorValue);
            }
        }
        if (::pclose(pipe) != 0 || times.size() != size_t(dictations)) {
            std::fprintf(stderr, "start %d failed\n", s);
            return 1;
        }
        ready.push_back(readyMs);
        first.push_back(times.front());
        const std::vector<double> rest(times.begin() + 1, times.end());
        later.insert(later.end(), rest.begin(), rest.end());
        ratios.push_back(times.front() / median(rest));
        firstProcessor.push_back(processor.front());
        laterProcessor.insert(laterProcessor.end(), processor.begin() + 1, processor.end());
        std::printf("%5d %10.0f ", s, readyMs);
        for (size_t d = 0; d < times.size(); ++d) std::printf(" %.0f (%.0f)", times[d], processor[d]);
        std::printf("\n");
    }
    std::printf("median: Ready %.0f ms, first %.0f ms, later %.0f ms (%.0f-%.0f), first/later per start %.2f\n",
                median(ready), median(first), median(later), *std::min_element(later.begin(), later.end()),
                *std::max_element(later.begin(), later.end()), median(ratios));
    std::printf("median processor time: first %.0f ms, later %.0f ms\n", median(firstProcessor),
                median(laterProcessor));
    return 0;
}
