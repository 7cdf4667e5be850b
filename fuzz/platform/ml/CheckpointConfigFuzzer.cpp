// Arbitrary bytes as a checkpoint's config.json. Every failure must be an
// MLError; anything else (a crash, a sanitizer report, another exception) is
// a bug.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ml/MLError.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto dims = platform::whisper::checkpointDimensions(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz/config.json");
        if (dims.audioState % dims.audioHeads != 0) __builtin_trap();
    } catch (const platform::MLError&) {
    }
    return 0;
}
