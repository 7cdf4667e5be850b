// Memory over many dictations through the dictation core with the real
// engine: the trained speech model (or the model folder given as the first
// argument) loaded by the engine facade, a spoken sentence fed through the
// recorder, transcription, history and paste, all on real threads as in the
// application. Prints the resident size and the heap in use every 20
// dictations, so growth that levels off (allocator caches, the history
// itself) can be told from a leak (heap in use growing per dictation).
//
//   dictation_memory_bench [model-folder] [dictations]

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "bench/app/core/CoreWithEngine.h"
#include "platform/base/Logger.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long residentKilobytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double heapInUseMegabytes() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
#ifdef VELMORAND_SPEECH_MODEL_DIR
    fs::path model = VELMORAND_SPEECH_MODEL_DIR;
#else
    fs::path model;
#endif
    if (argc > 1) model = argv[1];
    const int dictations = argc > 2 ? std::stoi(argv[2]) : 200;
    if (model.empty() || !fs::exists(model / "tokenizer.json")) {
        std::fprintf(stderr, "usage: %s MODEL-FOLDER [DICTATIONS] (a folder with its tokenizer)\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it comes
    platform::setLogCallback([](const platform::LogRecord&) {});
    const auto speech = zaziziroda::AudioProcessor::loadAudioAsFloatArray(
        (fs::path(VELMORAND_TEST_DATA_DIR) / "audio" / "speech-16k-mono.wav").string(),
        zaziziroda::AudioInputConfig::SumChannels{});

    app::testing::Harness h;
    velmorand_bench::LocalModel provider(model);
    velmorand_bench::startCore(h, provider);
    if (!velmorand_bench::waitFor(h, [&] { return h.model->isEngineLoaded(); })) {
        std::fprintf(stderr, "the model did not load: %s\n", h.model->status().c_str());
        return 1;
    }
    std::printf("model %s, %d dictations of %.1f s of speech\n", model.string().c_str(), dictations,
                double(speech.size()) / 16000.0);
    std::printf("%10s %12s %14s %10s\n", "dictations", "VmRSS (kB)", "heap in use MB", "history");
    std::printf("%10d %12ld %14.1f %10zu\n", 0, residentKilobytes(), heapInUseMegabytes(),
                h.model->transcriptionHistory().size());
    int unpasted = 0;
    for (int n = 1; n <= dictations; ++n) {
        bool pasted = false;
        if (!velmorand_bench::dictate(h, speech, pasted)) return 1;
        if (!pasted) ++unpasted;
        if (n % 20 == 0)
            std::printf("%10d %12ld %14.1f %10zu\n", n, residentKilobytes(), heapInUseMegabytes(),
                        h.model->transcriptionHistory().size());
    }
    if (unpasted > 0) std::printf("%d dictations left no text in the history\n", unpasted);
    std::fflush(stdout);
    h.model.reset();
    return 0;
}
