// make-whisper-model: writes a complete Whisper model folder (log-mel,
// encoder, decoder and decoder prefill) with seeded random weights.
//
//   make-whisper-model --size toy|tiny|base|small [--seed N] [--vocab V]
//                      [--no-prefill] OUTPUT_FOLDER

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace {

int usage() {
    std::cerr << "usage: make-whisper-model --size toy|tiny|base|small [--seed N] [--vocab V] [--no-prefill] OUTPUT_FOLDER\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    platform::whisper::GeneratorOptions options;
    std::string output;
    bool sized = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (argument == "--size" && hasValue) {
                const auto size = platform::whisper::modelSizeNamed(argv[++i]);
                if (!size) return usage();
                options.size = *size;
                sized = true;
            } else if (argument == "--seed" && hasValue) {
                options.seed = std::stoull(argv[++i]);
            } else if (argument == "--vocab" && hasValue) {
                options.vocabularySize = std::stoll(argv[++i]);
            } else if (argument == "--no-prefill") {
                options.writePrefill = false;
            } else if (!argument.empty() && argument[0] != '-' && output.empty()) {
                output = argument;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (!sized || output.empty()) return usage();
    try {
        platform::whisper::writeWhisperModel(output, options);
    } catch (const std::exception& error) {
        std::cerr << "make-whisper-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
