/*
 * Generates a toy Whisper model folder, with a fixed seed and kToyLanguages languages, the first
 * time it is asked for, and deletes it when the process exits. Also gives the toy model's
 * dimensions, with the vocabulary size set to the generator's default.
 */
#include "ToyModel.h"

#include <unistd.h>

namespace platform::testing {

namespace {

struct ToyFolder {
    std::filesystem::path path;
    ToyFolder() : path(std::filesystem::temp_directory_path() / ("velmorand-toy-model-" + std::to_string(::getpid()))) {
        whisper::GeneratorOptions options;
        options.size = whisper::ModelSize::toy;
        options.seed = 42;
        options.languageCount = kToyLanguages;
        whisper::writeWhisperModel(path, options);
    }
    ~ToyFolder() {
        std::error_code ignored;
        // The error code overload keeps removal failures from throwing during static destruction.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& toyModelFolder() {
    // A function-local static is built once on the first call, and its initialisation is
    // thread-safe. Its destructor runs at process exit.
    static ToyFolder folder;
    return folder.path;
}

whisper::WhisperDimensions toyDimensions() {
    auto dims = whisper::dimensionsOf(whisper::ModelSize::toy);
    // The generator's default vocabulary size is used, since the toy folder is written with
    // default options apart from size, seed and language count.
    dims.vocabularySize = whisper::GeneratorOptions{}.vocabularySize;
    return dims;
}

}  // namespace platform::testing
