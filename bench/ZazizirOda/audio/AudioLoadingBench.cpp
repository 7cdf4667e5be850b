// Loading and converting sound files to 16 kHz mono, beside sox doing the
// same conversion (same files, high-quality rate conversion, same run), and
// the energy and voice-activity pass over an hour of audio.
//
// The counter "audio_s/s" is seconds of audio per second of work: higher is
// better. The sox rows run the sox program on each iteration, so they
// include its process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/EnergyVAD.h"
#include "platform/audio/AudioFile.h"

// Passed to posix_spawnp so that sox gets this process's environment, including the PATH it is
// looked up in.
extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fs::path(VELMORAND_TEST_DATA_DIR) / "audio" / name; }

// Length in frames over the sample rate: 441,000 frames at 44,100 Hz give 10 s. It feeds the
// audio_s/s counter and is read once, outside the timed loop.
double durationOf(const fs::path& path) {
    auto file = platform::AudioFile::open(path);
    return static_cast<double>(file.length()) / file.sampleRate();
}

// Ten minutes of 44.1 kHz stereo 16-bit speech, made by repeating the fixture.
const fs::path& tenMinuteFile() {
    // Built on the first call only, so the Velmorand and sox ten-minute rows read the same file.
    static const fs::path path = [] {
        auto source = platform::AudioFile::open(fixture("speech-44k1-stereo.wav"));
        // Reads the whole fixture into two planar float buffers, one per channel.
        std::vector<float> left(static_cast<std::size_t>(source.length())), right(left.size());
        float* planes[] = {left.data(), right.data()};
        source.read(planes, source.length());
        // 44,100 × 600 = 26,460,000 frames of 4 bytes each, or 105,840,000 data bytes, which still
        // fits the 32-bit size fields.
        const std::uint32_t rate = 44100, frames = rate * 600;
        // The process id in the name keeps runs that happen at the same time from writing over
        // each other's file.
        fs::path out = fs::temp_directory_path() / ("velmorand-bench-10min-" + std::to_string(::getpid()) + ".wav");
        std::ofstream file(out, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
        file.write("RIFF", 4);
        // The RIFF size counts everything after this field: "WAVE" (4), the fmt header and body (8
        // + 16) and the data header (8), which makes 36, plus the samples.
        u32(36 + frames * 4);
        file.write("WAVEfmt ", 8);
        // fmt body: size 16, PCM format 1, two channels, the rate, a byte rate of rate × 4, a
        // block of 4 bytes per frame, 16 bits per sample.
        u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4), u16(16);
        file.write("data", 4);
        u32(frames * 4);
        std::vector<std::int16_t> interleaved(static_cast<std::size_t>(frames) * 2);
        // The modulo wraps the fixture round until ten minutes are filled. Samples in [-1, 1] are
        // scaled by 32767 to 16-bit.
        for (std::size_t f = 0; f < frames; ++f) {
            interleaved[2 * f] = static_cast<std::int16_t>(left[f % left.size()] * 32767);
            interleaved[2 * f + 1] = static_cast<std::int16_t>(right[f % right.size()] * 32767);
        }
        file.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 2));
        // Removal at exit ignores errors, so a file that is already gone does not fail the run.
        std::atexit([] { std::error_code ignored; fs::remove(tenMinuteFile(), ignored); });
        return out;
    }();
    return path;
}

void loadWithVelmorand(benchmark::State& state, const fs::path& path) {
    const double seconds = durationOf(path);
    for (auto _ : state) {
        auto samples = zaziziroda::AudioProcessor::loadAudioAsFloatArray(path.string(), zaziziroda::AudioInputConfig::SumChannels{});
        benchmark::DoNotOptimize(samples.data());
    }
    // kIsRate divides by the elapsed time, so audio seconds times iterations per second of work
    // gives audio_s/s.
    state.counters["audio_s/s"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void loadWithSox(benchmark::State& state, const fs::path& path) {
    const double seconds = durationOf(path);
    const std::string input = path.string();
    // 16 kHz mono 32-bit float into the void, high-quality rate conversion.
    std::vector<std::string> arguments{"sox", "-q", input, "-t", "f32", "-c", "1", "/dev/null", "rate", "-h", "16000"};
    // argv points into the strings of arguments, which is not changed afterwards, so the pointers
    // stay valid for every spawn.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        // A nonzero result means no child was started. The row then stops with an error and
        // reports no rate.
        if (::posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("sox is not installed");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A signal or a nonzero exit status counts as a failed conversion.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
    }
    state.counters["audio_s/s"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Velmorand_44k1Stereo(benchmark::State& state) { loadWithVelmorand(state, fixture("speech-44k1-stereo.wav")); }
void BM_Sox_44k1Stereo(benchmark::State& state) { loadWithSox(state, fixture("speech-44k1-stereo.wav")); }
void BM_Velmorand_48k24bit(benchmark::State& state) { loadWithVelmorand(state, fixture("speech-48k-mono-24bit.wav")); }
void BM_Sox_48k24bit(benchmark::State& state) { loadWithSox(state, fixture("speech-48k-mono-24bit.wav")); }
void BM_Velmorand_TenMinutes44k1Stereo(benchmark::State& state) { loadWithVelmorand(state, tenMinuteFile()); }
void BM_Sox_TenMinutes44k1Stereo(benchmark::State& state) { loadWithSox(state, tenMinuteFile()); }

// Real time, because sox's work happens in a child process and the CPU time of this process would
// not include it.
BENCHMARK(BM_Velmorand_44k1Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sox_44k1Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Velmorand_48k24bit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sox_48k24bit)->Unit(benchmark::kMillisecond)->UseRealTime();
// Three iterations only, since each one converts ten minutes of audio.
BENCHMARK(BM_Velmorand_TenMinutes44k1Stereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sox_TenMinutes44k1Stereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One hour of 16 kHz audio: the speech fixture, repeated.
const std::vector<float>& oneHour() {
    // 16,000 × 3,600 = 57,600,000 samples, built once and shared by every iteration.
    static const std::vector<float> hour = [] {
        const auto speech = zaziziroda::AudioProcessor::loadAudioAsFloatArray(fixture("speech-with-pauses-16k.wav").string(),
                                                                               zaziziroda::AudioInputConfig::SumChannels{});
        std::vector<float> samples(16000u * 3600u);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = speech[i % speech.size()];
        return samples;
    }();
    return hour;
}

// The energy entries of capture (one per 0.1 s buffer) and the voice
// activity, voiced ranges and longest silence of the default detector.
void BM_EnergyAndVoiceActivity_OneHour(benchmark::State& state) {
    const auto& hour = oneHour();
    const zaziziroda::EnergyVAD vad;
    for (auto _ : state) {
        std::size_t loud = 0;
        // 1,600 samples are 0.1 s at 16 kHz. 57,600,000 divides evenly into 36,000 buffers, so no
        // subspan runs past the end.
        for (std::size_t start = 0; start < hour.size(); start += 1600) {
            const auto energy = zaziziroda::AudioProcessor::calculateEnergy(std::span(hour).subspan(start, 1600));
            // The count of loud buffers is kept only so that the energy work cannot be optimized
            // away.
            loud += energy.avg > 0.02f;
        }
        const auto decisions = vad.voiceActivity(hour);
        const auto ranges = vad.calculateActiveChunks(hour);
        // Works on the per-frame decisions already computed, not on the samples.
        const auto silence = vad.findLongestSilence(decisions);
        benchmark::DoNotOptimize(loud);
        benchmark::DoNotOptimize(ranges.data());
        benchmark::DoNotOptimize(silence);
    }
    // Each iteration covers 3,600 s of audio.
    state.counters["audio_s/s"] = benchmark::Counter(3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnergyAndVoiceActivity_OneHour)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
