#pragma once

// The command line the two first-dictation benchmarks share (the dictation
// core's and the application binary's), and the median they report.
//
//   [--starts N] [--dictations K] [--binary PATH] [--one-start] [model-folder] [audio-file]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorand_bench {

struct FirstDictationArguments {
    // The trained speech model of the tree, when the build has it.
#ifdef VELMORAND_SPEECH_MODEL_DIR
    std::filesystem::path model = VELMORAND_SPEECH_MODEL_DIR;
#else
    std::filesystem::path model;
#endif
    // About five seconds of one sentence.
    std::filesystem::path audio = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio" / "speech-44k1-stereo.wav";
    std::filesystem::path binary = std::filesystem::path(VELMORAND_BINARY_DIR) / "bin" / "velmorand";
    int starts = 5;
    int dictations = 5;
    bool oneStart = false;
};

// Nothing (after printing the usage) when the arguments do not make a run:
// no model folder with its tokenizer, or fewer than two starts or dictations.
inline std::optional<FirstDictationArguments> parseFirstDictationArguments(int argc, char** argv) {
    FirstDictationArguments arguments;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--starts" && i + 1 < argc) {
            arguments.starts = std::stoi(argv[++i]);
        } else if (argument == "--dictations" && i + 1 < argc) {
            arguments.dictations = std::stoi(argv[++i]);
        } else if (argument == "--binary" && i + 1 < argc) {
            arguments.binary = argv[++i];
        } else if (argument == "--one-start") {
            arguments.oneStart = true;
        } else {
            positional.push_back(argument);
        }
    }
    if (!positional.empty()) arguments.model = positional[0];
    if (positional.size() > 1) arguments.audio = positional[1];
    if (arguments.model.empty() || !std::filesystem::exists(arguments.model / "tokenizer.json") ||
        arguments.starts < 2 || arguments.dictations < 2) {
        std::fprintf(stderr,
                     "usage: %s [--starts N>=2] [--dictations K>=2] [--binary velmorand] MODEL-FOLDER [AUDIO] "
                     "(a model folder with its tokenizer)\n",
                     argv[0]);
        return std::nullopt;
    }
    return arguments;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace velmorand_bench
