// Compile time of the fixture chat templates: whitespace control, lexing and
// parsing, from source text to the syntax tree. Reports time per compile and
// source bytes per second; the Scaled runs repeat one template to show that
// compile time grows linearly with the source length.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "template/front/Lexer.h"
#include "template/front/Parser.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

const std::filesystem::path data = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "template";
const std::filesystem::path templates = data / "chat-templates";

void compile(benchmark::State& state, const std::string& source) {
    for (auto _ : state) {
        jinja::NodeList nodes = jinja::Parser::parse(jinja::Lexer::tokenize(source));
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.size()));
    state.counters["bytes"] = static_cast<double>(source.size());
}

void registerAll() {
    // The chat template of every fixture tokenizer configuration; the tokenizer
    // fixtures' configurations repeat one chat-model template byte for byte,
    // which is measured once.
    std::vector<std::filesystem::path> paths;
    for (const char* folder : {"chat-templates", "chat-renders"}) {
        const std::size_t first = paths.size();
        for (const auto& entry : std::filesystem::directory_iterator(data / folder)) {
            if (entry.path().extension() == ".jinja") paths.push_back(entry.path());
        }
        std::sort(paths.begin() + static_cast<std::ptrdiff_t>(first), paths.end());
    }
    std::set<std::string> seen;
    for (const auto& path : paths) {
        const std::string source = readFile(path);
        if (!seen.insert(source).second) continue;
        benchmark::RegisterBenchmark(("Compile/" + path.stem().string()).c_str(),
                                     [source](benchmark::State& state) { compile(state, source); })
            ->Unit(benchmark::kMicrosecond);
    }
    // A template cannot be pasted after itself blindly (its blocks must stay
    // balanced), but whole copies one after the other are valid templates.
    const std::string unit = readFile(templates / "Meta-Llama-3.1-8B-Instruct.jinja");
    for (int copies : {1, 4, 16, 64}) {
        std::string source;
        for (int i = 0; i < copies; ++i) source += unit;
        benchmark::RegisterBenchmark(("Scaled/Llama-3.1x" + std::to_string(copies)).c_str(),
                                     [source](benchmark::State& state) { compile(state, source); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A process that compiles templates keeps its heap. By default glibc hands
    // blocks above 128 KiB back to the kernel after every compile, so each run
    // of the large Scaled sizes pays fresh page faults, which on a virtual
    // machine cost more than the compile. "--keep-os-defaults" measures that.
    bool keepDefaults = false;
    for (int i = 1; i < argc; ++i) keepDefaults = keepDefaults || std::string(argv[i]) == "--keep-os-defaults";
    if (!keepDefaults) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) != "--keep-os-defaults") args.push_back(argv[i]);
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
