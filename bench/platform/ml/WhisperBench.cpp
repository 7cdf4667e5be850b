// Speed of the Whisper networks against what the machine can do, measured in
// the same run:
//  - the encoder's GFLOP/s beside OpenBLAS sgemm's GFLOP/s at the encoder's
//    own matrix shapes (the goal: 50% or more at base size);
//  - the decoder's time per token beside its memory-bandwidth bound, the
//    bytes of weights one token reads divided by the matrix-vector bandwidth
//    (OpenBLAS sgemv on a matrix far larger than the caches) (the goal:
//    within twice the bound), and its heap allocations per token (goal: 0).
// Model folders are generated with random weights into a temporary folder.
//
//   platform_ml_bench [--benchmark_filter=...]   prints a summary at the end.

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <csignal>
#include <thread>
#include <optional>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/CompiledModel.h"
#include "platform/ml/Kernels.h"
#include "platform/ml/ThreadPool.h"
#include "platform/base/Float16.h"
#include "platform/ml/whisper/AudioEncoderNetwork.h"
#include "platform/ml/whisper/TextDecoderNetwork.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"
#include "DecoderFeeds.h"
#include "PeakMemory.h"

// Heap allocations, counted while `countAllocations` is set.
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<uint64_t> allocations{0};
}  // namespace

// The replacement pair below is matched (malloc/free); g++ cannot see that
// through the replaced global operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    if (countAllocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace platform;
using namespace platform::whisper;
using Type = MLMultiArrayDataType;

std::map<std::string, double> results;  // name -> figure, for the summary

// The process's page faults (served without reading a disk), context
// switches and processor time, for the cost a loop pays to the system
// beside its arithmetic.
struct ProcessCounters {
    int64_t minorFaults = 0, contextSwitches = 0;
    double processorSeconds = 0;  // user and system time of all threads
    static ProcessCounters now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) * 1e-6; };
        return {usage.ru_minflt, usage.ru_nvcsw + usage.ru_nivcsw, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
    }
    ProcessCounters operator-(const ProcessCounters& earlier) const {
        return {minorFaults - earlier.minorFaults, contextSwitches - earlier.contextSwitches,
                processorSeconds - earlier.processorSeconds};
    }
};

std::filesystem::path modelFolder(ModelSize size) {
    static std::map<ModelSize, std::filesystem::path> folders;
    auto& folder = folders[size];
    if (folder.empty()) {
        folder = std::filesystem::temp_directory_path() /
                 ("velmorand-bench-" + std::to_string(int(size)) + "-" + std::to_string(::getpid()));
        GeneratorOptions options;
        options.size = size;
        options.writePrefill = false;
        writeWhisperModel(folder, options);
    }
    return folder;
}

const char* sizeName(ModelSize size) { return size == ModelSize::tiny ? "tiny" : size == ModelSize::base ? "base" : "other"; }

// OpenBLAS's own threads, one per thread of the pool, while a reference row
// runs: the runtime keeps OpenBLAS to one thread and spreads products over
// its pool itself, but the machine's figures (sgemm's rate, sgemv's
// bandwidth) are OpenBLAS's best. Afterwards its threads are given time to
// stop polling, so they do not compete with the rows that follow.
class OpenBlasThreads {
public:
    OpenBlasThreads() { openblas_set_num_threads(int(ThreadPool::shared().concurrency())); }
    ~OpenBlasThreads() {
        openblas_set_num_threads(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
};

// The encoder's sgemm calls of one window, run through OpenBLAS directly.
struct GemmShape {
    int m, n, k, count;
};

std::vector<GemmShape> encoderShapes(const WhisperDimensions& dims) {
    const int d = int(dims.audioState), t = int(kAudioContext), heads = int(dims.audioHeads), layers = int(dims.audioLayers);
    const int headSize = d / heads;
    return {{int(kMelFrames), d, int(dims.melCount) * 3, 1},
            {t, d, 3 * d, 1},
            {t, 3 * d, d, layers},
            {t, t, headSize, layers * heads},
            {t, headSize, t, layers * heads},
            {t, d, d, layers},
            {t, 4 * d, d, layers},
            {t, d, 4 * d, layers}};
}

void BM_SgemmAtEncoderShapes(benchmark::State& state) {
    const auto size = ModelSize(state.range(0));
    const auto shapes = encoderShapes(dimensionsOf(size));
    size_t largest = 0;
    double flops = 0;
    for (const auto& s : shapes) {
        largest = std::max({largest, size_t(s.m) * s.k, size_t(s.k) * s.n, size_t(s.m) * s.n});
        flops += 2.0 * s.m * s.n * s.k * s.count;
    }
    std::vector<float> a(largest, 0.01f), b(largest, 0.02f), c(largest);
    const OpenBlasThreads threads;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& s : shapes) {
            for (int i = 0; i < s.count; ++i) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f,
                            c.data(), s.n);
            }
        }
        benchmark::DoNotOptimize(c.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double rate = flops * double(state.iterations()) / seconds / 1e9;
    state.counters["GFLOP/s"] = rate;
    results[std::string("sgemm GFLOP/s at encoder shapes, ") + sizeName(size)] = rate;
}

void BM_Encoder(benchmark::State& state) {
    const auto size = ModelSize(state.range(0));
    auto model = CompiledModel::load(modelFolder(size) / "AudioEncoder.mlmodelc");
    auto& encoder = dynamic_cast<AudioEncoderNetwork&>(model->network());
    const auto& dims = encoder.dimensions();
    std::vector<float> mel(static_cast<size_t>(dims.melCount * kMelFrames), 0.25f), out(static_cast<size_t>(dims.audioState * kAudioContext));
    double seconds = 0;
    const ProcessCounters before = ProcessCounters::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        encoder.encode(mel.data(), out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const ProcessCounters spent = ProcessCounters::now() - before;
    const double perWindow = seconds / double(state.iterations());
    state.counters["GFLOP/s"] = encoder.flopsPerWindow() / perWindow / 1e9;
    state.counters["faults/window"] = double(spent.minorFaults) / double(state.iterations());
    state.counters["switches/window"] = double(spent.contextSwitches) / double(state.iterations());
    results[std::string("encoder ms/window, ") + sizeName(size)] = perWindow * 1e3;
    results[std::string("encoder GFLOP/s, ") + sizeName(size)] = encoder.flopsPerWindow() / perWindow / 1e9;
}

// Matrix-vector bandwidth: OpenBLAS sgemv over 256 MiB of fp32 weights, and
// our fp16 kernel over 256 MiB of halves, both spread over the cores. Rows of
// 4,096 give the bound; rows of 384 (tiny's width) are the decoder's shortest,
// where streaming is hardest.
void BM_MatVecBandwidth(benchmark::State& state) {
    const bool half = state.range(0) == 1;
    const size_t bytes = size_t(256) << 20, cols = size_t(state.range(1));
    const size_t rows = bytes / (cols * (half ? 2 : 4));
    std::vector<float> x(cols, 0.5f), y(rows);
    std::vector<float> matrix32;
    std::vector<uint16_t> matrix16;
    if (half) {
        matrix16.assign(rows * cols, Float16(0.001f).bits());
    } else {
        matrix32.assign(rows * cols, 0.001f);
    }
    std::optional<OpenBlasThreads> threads;
    if (!half) threads.emplace();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (half) {
            ThreadPool::shared().parallelFor(rows, 64, [&](size_t begin, size_t end) {
                kernels::matVecHalf(matrix16.data() + begin * cols, end - begin, cols, cols, x.data(), y.data() + begin);
            });
        } else {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, int(rows), int(cols), 1.0f, matrix32.data(), int(cols), x.data(), 1, 0.0f,
                        y.data(), 1);
        }
        benchmark::DoNotOptimize(y.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double rate = double(bytes) * double(state.iterations()) / seconds / 1e9;
    state.counters["GB/s"] = rate;
    const std::string name = half ? "fp16 matVecHalf GB/s" : "sgemv GB/s";
    results[cols == 4096 ? name : name + ", " + std::to_string(cols) + " columns"] = rate;
}

// The distribution of single decoder steps' times, in seconds.
struct TokenTimes {
    double min = 0, median = 0, p90 = 0, p99 = 0, max = 0;
    size_t count = 0;

    static TokenTimes of(std::vector<double> times) {
        TokenTimes result;
        if (times.empty()) return result;
        std::sort(times.begin(), times.end());
        auto at = [&](double fraction) { return times[std::min(times.size() - 1, size_t(fraction * double(times.size())))]; };
        result = {times.front(), at(0.5), at(0.9), at(0.99), times.back(), times.size()};
        return result;
    }
    // (max - min) / median, in percent.
    double spreadPercent() const { return median > 0 ? 100.0 * (max - min) / median : 0.0; }
};

std::map<std::string, TokenTimes> tokenDistributions;  // size -> the AVX-512 row's steps

// Processes that keep every CPU this program may use busy while they live,
// so a benchmark sees the runtime competing with other work.
class BusyProcesses {
public:
    explicit BusyProcesses(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyProcesses() {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> children_;
};

// Arguments: the model size, the half-precision kernels (2 AVX-512, 1 AVX2;
// the best the CPU has when it lacks the asked ones), and 1 to run with
// every CPU busy with another process.
void BM_DecoderStep(benchmark::State& state) {
    const auto size = ModelSize(state.range(0));
    const bool underLoad = state.range(2) == 1;
    const auto kernels = kernels::setHalfKernels(kernels::HalfKernels(state.range(1)));
    const char* kernelName = kernels == kernels::HalfKernels::avx512 ? "AVX-512" : kernels == kernels::HalfKernels::avx2 ? "AVX2" : "portable";
    auto model = CompiledModel::load(modelFolder(size) / "TextDecoder.mlmodelc");
    auto& decoder = dynamic_cast<TextDecoderNetwork&>(model->network());
    const auto& dims = decoder.dimensions();
    DecoderFeeds feeds(dims, 224);
    std::mt19937 engine(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto& v : feeds.encoder) v = Float16(normal(engine)).bits();
    FeatureMap inputs = feeds.inputs();
    const FeatureMap outputs = feeds.outputs();
    feeds.openSlot();
    model->predict(inputs, outputs);  // computes the window's cross-attention keys and values once
    double seconds = 0, preparing = 0;
    size_t windows = 0, tokens = 0;
    allocations = 0;
    std::optional<BusyProcesses> load;
    if (underLoad) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const bool known = sched_getaffinity(0, sizeof(allowed), &allowed) == 0;
        load.emplace(known ? size_t(CPU_COUNT(&allowed)) : size_t(std::thread::hardware_concurrency()));
    }
    // Every token's time, kept without allocating while the steps run.
    std::vector<double> tokenTimes;
    tokenTimes.reserve(size_t(1) << 20);
    const ProcessCounters before = ProcessCounters::now();
    for (auto _ : state) {
        // A window of 100 tokens, then the next, with a new encoder output:
        // the decoding loop's pattern. The first step of a window computes
        // the cross-attention keys and values; it is timed apart, and the
        // tokens after it show what that work leaves behind.
        bool first = false;
        if (feeds.position == 100) {
            feeds.startWindow();
            ++feeds.encoderIdentity;
            state.PauseTiming();
            inputs = feeds.inputs();
            state.ResumeTiming();
            first = true;
        }
        feeds.openSlot();
        const auto start = std::chrono::steady_clock::now();
        countAllocations = true;
        model->predict(inputs, outputs);
        countAllocations = false;
        const double step = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (first) {
            preparing += step;
            ++windows;
        } else {
            seconds += step;
            ++tokens;
            if (tokenTimes.size() < tokenTimes.capacity()) tokenTimes.push_back(step);
        }
        ++feeds.position;
    }
    // The whole process's processor time and context switches, windows'
    // first steps included: what every thread of it spends on the steps,
    // beside the wall-clock time of one.
    const ProcessCounters spent = ProcessCounters::now() - before;
    load.reset();
    const double perToken = seconds / double(std::max<size_t>(1, tokens));
    state.counters["cpu ms/step"] = spent.processorSeconds * 1e3 / double(state.iterations());
    state.counters["switches/step"] = double(spent.contextSwitches) / double(state.iterations());
    state.counters["ms/token"] = perToken * 1e3;
    const TokenTimes times = TokenTimes::of(tokenTimes);
    state.counters["p50 ms"] = times.median * 1e3;
    state.counters["p90 ms"] = times.p90 * 1e3;
    state.counters["p99 ms"] = times.p99 * 1e3;
    state.counters["max ms"] = times.max * 1e3;
    state.counters["spread %"] = times.spreadPercent();
    if (windows > 0) state.counters["first step ms"] = preparing / double(windows) * 1e3;
    state.counters["weight MB/token"] = double(decoder.weightBytesPerToken()) / 1e6;
    state.counters["allocs/token"] = double(allocations.load()) / double(state.iterations());
    kernels::setHalfKernels(kernels::HalfKernels::avx512);
    state.SetLabel(std::string(kernelName) + (underLoad ? ", every CPU busy" : ""));
    if (kernels != kernels::HalfKernels::avx512 || underLoad) {
        results[std::string("decoder ms/token, ") + sizeName(size) + ", " + (underLoad ? "under load" : kernelName)] =
            perToken * 1e3;
        return;
    }
    results[std::string("decoder ms/token, ") + sizeName(size)] = perToken * 1e3;
    tokenDistributions[sizeName(size)] = times;
    results[std::string("decoder weight MB/token, ") + sizeName(size)] = double(decoder.weightBytesPerToken()) / 1e6;
    results[std::string("decoder allocations/token, ") + sizeName(size)] = double(allocations.load()) / double(state.iterations());
}

constexpr int64_t kTiny = int64_t(ModelSize::tiny), kBase = int64_t(ModelSize::base);

BENCHMARK(BM_MatVecBandwidth)->Args({0, 4096})->Args({1, 4096})->Args({0, 384})->Args({1, 384})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SgemmAtEncoderShapes)->Arg(kTiny)->Arg(kBase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Encoder)->Arg(kTiny)->Arg(kBase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecoderStep)
    ->Args({kTiny, 2, 0})->Args({kTiny, 1, 0})->Args({kTiny, 2, 1})
    ->Args({kBase, 2, 0})->Args({kBase, 1, 0})->Args({kBase, 2, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);

void printSummary() {
    auto figure = [](const std::string& name) {
        const auto found = results.find(name);
        return found == results.end() ? 0.0 : found->second;
    };
    std::printf("\nSummary (one run; the machine may be shared, so figures are noisy; %zu pool threads, "
                "VELMORAND_ML_THREADS sets them)\n",
                ThreadPool::shared().concurrency());
    for (const char* size : {"tiny", "base"}) {
        const double encoder = figure(std::string("encoder GFLOP/s, ") + size);
        const double sgemm = figure(std::string("sgemm GFLOP/s at encoder shapes, ") + size);
        if (encoder > 0 && sgemm > 0) {
            std::printf("  %-4s encoder: %.1f ms/window, %.1f GFLOP/s vs sgemm %.1f GFLOP/s at its shapes: %.0f%%\n", size,
                        figure(std::string("encoder ms/window, ") + size), encoder, sgemm, 100.0 * encoder / sgemm);
        }
        const double token = figure(std::string("decoder ms/token, ") + size);
        const double bandwidth = figure("sgemv GB/s");
        if (token > 0 && bandwidth > 0) {
            const double megabytes = figure(std::string("decoder weight MB/token, ") + size);
            const double bound = megabytes / 1e3 / bandwidth * 1e3;
            std::printf("  %-4s decoder: %.2f ms/token; %.1f MB of fp16 weights at %.1f GB/s (sgemv) = %.2f ms bound: %.2fx; "
                        "%.1f allocations/token\n",
                        size, token, megabytes, bandwidth, bound, token / bound,
                        figure(std::string("decoder allocations/token, ") + size));
            if (const auto found = tokenDistributions.find(size); found != tokenDistributions.end()) {
                const TokenTimes& t = found->second;
                std::printf("  %-4s decoder steps (%zu): median %.3f, 90th %.3f, 99th %.3f, min %.3f, max %.3f ms; "
                            "spread (max-min)/median %.0f%%, (99th-median)/median %.0f%%\n",
                            size, t.count, t.median * 1e3, t.p90 * 1e3, t.p99 * 1e3, t.min * 1e3, t.max * 1e3,
                            t.spreadPercent(), 100.0 * (t.p99 - t.median) / t.median);
            }
            const double avx2 = figure(std::string("decoder ms/token, ") + size + ", AVX2");
            if (avx2 > 0) std::printf("  %-4s decoder with the AVX2 kernels: %.2f ms/token (AVX-512 / AVX2: %.2f)\n", size, avx2, token / avx2);
            const double loaded = figure(std::string("decoder ms/token, ") + size + ", under load");
            if (loaded > 0) {
                std::printf("  %-4s decoder with every CPU busy with another process: %.2f ms/token (%.1fx the figure above)\n",
                            size, loaded, loaded / token);
            }
        }
    }
    for (const char* columns : {"", ", 384 columns"}) {
        const double half = figure(std::string("fp16 matVecHalf GB/s") + columns);
        const double single = figure(std::string("sgemv GB/s") + columns);
        if (half > 0 && single > 0) {
            std::printf("  fp16 matVecHalf streams %.1f GB/s vs sgemv %.1f GB/s%s: %.0f%%\n", half, single,
                        *columns ? columns : ", 4096 columns", 100.0 * half / single);
        }
    }
}

// Peak resident memory of load + one window + 100 tokens, each size in a
// fresh process.
void printPeakMemory() {
    for (auto size : {ModelSize::tiny, ModelSize::base}) {
        const auto memory = measurePeakMemory(modelFolder(size));
        if (!memory) {
            std::printf("  %-4s peak resident memory: the probe failed\n", sizeName(size));
            continue;
        }
        std::printf("  %-4s peak resident memory (load + one window + 100 tokens): %.1f MB; at the end %.1f MB anonymous + "
                    "%.1f MB mapped file pages\n",
                    sizeName(size), memory->peakMB, memory->anonymousMB, memory->fileMB);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]).starts_with(kPeakMemoryFlag)) {
        return runPeakMemoryProbe(std::string_view(argv[1]).substr(kPeakMemoryFlag.size()));
    }
    // The memory probes run unless a filter leaves them out ("Memory" keeps them).
    bool probeMemory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with("--benchmark_filter=") && argument.find("Memory") == std::string_view::npos) probeMemory = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    if (probeMemory) printPeakMemory();
    for (auto size : {ModelSize::tiny, ModelSize::base}) {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("velmorand-bench-" + std::to_string(int(size)) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
    }
    return 0;
}
