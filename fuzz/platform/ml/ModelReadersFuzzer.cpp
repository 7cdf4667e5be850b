// Arbitrary bytes against the compiled-model readers. The first byte picks
// the target:
//   0: a model description (model.json)
//   1: a weight file, then every tensor read back in both precisions
//   2: a description of two bytes' length, a weight file after it, and the
//      network the description names built from both
// Every failure must be an MLError; anything else (a crash, a sanitizer
// report, another exception) is a bug.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ml/MLError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/NetworkRegistry.h"
#include "platform/ml/WeightFile.h"

namespace {

using namespace platform;

void readTensors(const WeightFile& weights) {
    for (const auto& [name, tensor] : weights.tensors()) {
        if (tensor.shape.size() != 1) continue;
        (void)weights.float32(name, {tensor.shape[0]});
        (void)weights.float16(name, {tensor.shape[0]});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    const auto* bytes = reinterpret_cast<const std::byte*>(data + 1);
    const size_t length = size - 1;
    try {
        if (mode == 0) {
            ModelManifest::parse(std::string_view(reinterpret_cast<const char*>(bytes), length), "fuzz/model.json");
        } else if (mode == 1) {
            readTensors(*WeightFile::parse({bytes, length}, "fuzz/weights.safetensors"));
        } else {
            if (length < 2) return 0;
            const size_t descriptionLength = std::min<size_t>(length - 2, size_t(bytes[0]) | (size_t(bytes[1]) << 8));
            const auto manifest = ModelManifest::parse(
                std::string_view(reinterpret_cast<const char*>(bytes + 2), descriptionLength), "fuzz/model.json");
            auto weights = WeightFile::parse({bytes + 2 + descriptionLength, length - 2 - descriptionLength},
                                             "fuzz/weights.safetensors");
            NetworkRegistry::shared().make(manifest, weights);
        }
    } catch (const MLError&) {
    }
    return 0;
}
