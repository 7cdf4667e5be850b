#pragma once

// Writes a complete Whisper model folder in the runtime's compiled-model
// format, with seeded random weights: MelSpectrogram.mlmodelc,
// AudioEncoder.mlmodelc, TextDecoder.mlmodelc and
// TextDecoderContextPrefill.mlmodelc. Tensors carry the names the published
// checkpoints use, so descriptions written beside a real checkpoint run it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

enum class ModelSize { toy, tiny, base, small };

std::optional<ModelSize> modelSizeNamed(std::string_view name);
WhisperDimensions dimensionsOf(ModelSize size);

struct GeneratorOptions {
    ModelSize size = ModelSize::toy;
    uint64_t seed = 1;
    // The multilingual vocabulary (51865) with its special-token layout:
    // start of transcript at 50258, languages after it, then translate and
    // transcribe. 51866 adds a hundredth language.
    int64_t vocabularySize = 51865;
    int64_t cacheLength = 224;  // S of "key_cache"
    bool writePrefill = true;
    // Fewer languages than the vocabulary holds (a smaller prefill table,
    // for fast tests); the special tokens move accordingly.
    std::optional<int64_t> languageCount;
};

inline constexpr int64_t kEnglishOnlyVocabularySize = 51864;

// Special-token ids of the vocabulary layout: multilingual, or English-only
// (51864 tokens, every special token one id lower).
struct WhisperTokenLayout {
    int64_t startOfTranscript = 50258;
    int64_t languageBegin = 50259;
    int64_t languageCount = 99;
    int64_t translate = 50358;
    int64_t transcribe = 50359;

    static WhisperTokenLayout forVocabulary(int64_t vocabularySize, std::optional<int64_t> languageCount = std::nullopt);
};

// Writes the folder (created when absent). Throws MLError.
void writeWhisperModel(const std::filesystem::path& folder, const GeneratorOptions& options);

// Writes the four model folders for a checkpoint in the published layout:
// `checkpoint`/config.json (the published fields: "d_model",
// "encoder_layers", "encoder_attention_heads", "decoder_layers",
// "decoder_attention_heads", "num_mel_bins", "vocab_size",
// "max_source_positions", "max_target_positions") and
// `checkpoint`/model.safetensors with the published tensor names. The
// encoder and decoder descriptions point at that file (by a relative path)
// instead of copying it; the mel filters and the prefill table, which
// checkpoints lack, are written beside them. "alignment_heads" of an optional
// generation_config.json chooses the alignment heads. Throws MLError
// (invalidModel) naming the file and field or tensor at fault.
void writeWhisperModelFromCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& folder,
                                     int64_t cacheLength = 224);

// The dimensions a checkpoint's config.json declares. Throws MLError.
WhisperDimensions checkpointDimensions(const std::filesystem::path& checkpoint);
// The same from the file's text; `path` names it in messages.
WhisperDimensions checkpointDimensions(std::string_view configText, const std::filesystem::path& path);

}  // namespace platform::whisper
