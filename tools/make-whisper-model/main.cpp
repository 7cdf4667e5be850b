// make-whisper-model: writes a complete Whisper model folder (log-mel,
// encoder, decoder and decoder prefill) with seeded random weights, or for a
// checkpoint in the published layout (config.json and model.safetensors),
// whose weights the descriptions then point at.
//
//   make-whisper-model --size toy|tiny|base|small [--seed N] [--vocab V]
//                      [--no-prefill] [--run-window] OUTPUT_FOLDER
//   make-whisper-model --from-checkpoint CHECKPOINT_FOLDER [--run-window] OUTPUT_FOLDER
//
// --run-window then loads the folder as the engine does and runs one window
// end to end: log-mel, encoder, prefill, and a few decoder steps with the
// key-value cache kept on the host side.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/ml/MLDictionaryFeatureProvider.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"
#include "platform/base/SampleRate.h"

namespace {

// Prints both forms of the command and returns 2, the status main uses for any bad command line.
int usage() {
    std::cerr << "usage: make-whisper-model --size toy|tiny|base|small [--seed N] [--vocab V] [--no-prefill] [--run-window] "
                 "OUTPUT_FOLDER\n"
                 "       make-whisper-model --from-checkpoint CHECKPOINT_FOLDER [--run-window] OUTPUT_FOLDER\n";
    return 2;
}

using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using Type = platform::MLMultiArrayDataType;

// Elapsed wall time in milliseconds on the steady clock, used to time each stage below.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Fetches a named multi-array output, throwing with the name when the feature is absent or holds
// no multi-array.
MLMultiArray output(const platform::MLFeatureProvider& provider, const char* name) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error(std::string("no output ") + name);
    return *value->multiArrayValue();
}

// One window through the four models, the way the engine drives them.
void runWindow(const std::filesystem::path& folder, const platform::whisper::WhisperTokenLayout& layout) {
    // The load time covers every model. The prefill model is optional and is used only when its
    // folder is present.
    auto start = std::chrono::steady_clock::now();
    const auto logMel = platform::MLModel::load(folder / "MelSpectrogram.mlmodelc");
    const auto encoder = platform::MLModel::load(folder / "AudioEncoder.mlmodelc");
    const auto decoder = platform::MLModel::load(folder / "TextDecoder.mlmodelc");
    std::shared_ptr<platform::MLModel> prefill;
    if (std::filesystem::exists(folder / "TextDecoderContextPrefill.mlmodelc")) {
        prefill = platform::MLModel::load(folder / "TextDecoderContextPrefill.mlmodelc");
    }
    std::cout << "loaded in " << millisecondsSince(start) << " ms\n";

    // The input is 480000 float32 samples of a 220 Hz sine at amplitude 0.2, computed at
    // kSpeechSampleRate.
    MLMultiArray audio({480000}, Type::float32);
    for (int64_t i = 0; i < audio.count(); ++i) {
        audio.data<float>()[i] = float(0.2 * std::sin(2 * 3.14159265358979 * 220.0 * double(i) / double(platform::kSpeechSampleRate)));
    }
    start = std::chrono::steady_clock::now();
    // The log-mel features feed the encoder, and every decoder step below reuses its embeddings
    // unchanged.
    const auto mel = output(*logMel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}})),
                            "melspectrogram_features");
    std::cout << "log-mel " << millisecondsSince(start) << " ms\n";
    start = std::chrono::steady_clock::now();
    const auto embeddings = output(
        *encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(mel)}})),
        "encoder_output_embeds");
    std::cout << "encoder " << millisecondsSince(start) << " ms\n";

    const auto& inputs = decoder->modelDescription();
    // The cache size comes from the decoder's own key_cache input: dimension 1 gives the e rows
    // and dimension 3 the slots, so keys and values are built as [1, e, 1, slots] to match.
    const auto& cacheShape = inputs.inputDescription("key_cache")->multiArrayConstraint->shape;
    const int64_t e = cacheShape[1], slots = cacheShape[3];
    MLMultiArray keys({1, e, 1, slots}, Type::float16), values({1, e, 1, slots}, Type::float16);
    // The mask marks the one slot each step writes. Padding starts at -10000 in every slot, and a
    // slot is set to 0 once it holds cache rows.
    MLMultiArray mask({1, slots}, Type::int32), padding({1, slots}, Type::float16);
    for (int64_t s = 0; s < slots; ++s) padding.data<platform::Float16>()[s] = platform::Float16(-10000.0f);
    // Copies count columns from each of the e rows of the update arrays into slots at to
    // at+count-1 of keys and values, moving float16 data as raw 16-bit words. With slots 8, count
    // 1 and at 3, row 2 lands at index 2*8+3 = 19.
    auto store = [&](const MLMultiArray& keyRows, const MLMultiArray& valueRows, int64_t at) {
        const int64_t count = keyRows.shape()[3];
        for (int64_t row = 0; row < e; ++row) {
            for (int64_t j = 0; j < count; ++j) {
                keys.data<uint16_t>()[row * slots + at + j] = keyRows.data<uint16_t>()[row * count + j];
                values.data<uint16_t>()[row * slots + at + j] = valueRows.data<uint16_t>()[row * count + j];
            }
        }
    };
    int64_t position = 0;
    // Without prefill, the first decoder input is the start-of-transcript token at position 0.
    int32_t token = int32_t(layout.startOfTranscript);
    if (prefill) {
        MLMultiArray task({1}, Type::int32), language({1}, Type::int32);
        // The language input gets the first language id of the layout.
        language.data<int32_t>()[0] = int32_t(layout.languageBegin);
        start = std::chrono::steady_clock::now();
        const auto rows = prefill->prediction(
            MLDictionaryFeatureProvider({{"task", MLFeatureValue(task)}, {"language", MLFeatureValue(language)}}));
        // The prefill rows go into slots from 0, and their count along dimension 3 becomes the
        // next position. Those slots then stop counting as padding.
        store(output(*rows, "key_cache_prefill"), output(*rows, "value_cache_prefill"), 0);
        position = output(*rows, "key_cache_prefill").shape()[3];
        for (int64_t s = 0; s < position; ++s) padding.data<platform::Float16>()[s] = platform::Float16(0.0f);
        token = int32_t(layout.transcribe + 5);  // the timestamp-mode token after the prompt
        std::cout << "prefill " << millisecondsSince(start) << " ms, " << position << " positions\n";
    }
    // Five steps, each at the current position. Each step writes a one-hot mask for that slot and
    // clears its padding before the call. It then stores the returned key and value rows at that
    // same slot, so the next step sees one more filled slot.
    for (int step = 0; step < 5; ++step, ++position) {
        MLMultiArray ids({1}, Type::int32), length({1}, Type::int32);
        ids.data<int32_t>()[0] = token;
        length.data<int32_t>()[0] = int32_t(position);
        for (int64_t s = 0; s < slots; ++s) mask.data<int32_t>()[s] = s == position ? 1 : 0;
        padding.data<platform::Float16>()[position] = platform::Float16(0.0f);
        start = std::chrono::steady_clock::now();
        const auto result = decoder->prediction(MLDictionaryFeatureProvider(
            {{"input_ids", MLFeatureValue(ids)}, {"cache_length", MLFeatureValue(length)}, {"key_cache", MLFeatureValue(keys)},
             {"value_cache", MLFeatureValue(values)}, {"kv_cache_update_mask", MLFeatureValue(mask)},
             {"encoder_output_embeds", MLFeatureValue(embeddings)}, {"decoder_key_padding_mask", MLFeatureValue(padding)}}));
        const double elapsed = millisecondsSince(start);
        store(output(*result, "key_cache_updates"), output(*result, "value_cache_updates"), position);
        const auto logits = output(*result, "logits");
        // Greedy choice over the float16 logits: only a strictly greater value replaces best, so
        // on ties the lowest id wins. A non-finite logit ends the run with an error.
        int32_t best = 0;
        for (int64_t v = 1; v < logits.count(); ++v) {
            if (logits.data<platform::Float16>()[v].toFloat() > logits.data<platform::Float16>()[best].toFloat()) best = int32_t(v);
            if (!logits.data<platform::Float16>()[v].isFinite()) throw std::runtime_error("a logit is not finite");
        }
        std::cout << "decoder step at " << position << ": token " << token << " -> " << best << ", " << elapsed << " ms\n";
        // The chosen token becomes the next step's input.
        token = best;
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::whisper::GeneratorOptions options;
    std::string output, checkpoint;
    bool sized = false;
    bool run = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that takes a value needs one more argument after it; otherwise it falls
        // through to usage.
        const bool hasValue = i + 1 < argc;
        // stoull and stoll throw on text that is not a number, and the catch below turns that into
        // usage.
        try {
            if (argument == "--size" && hasValue) {
                // An unknown size name returns usage at once.
                const auto size = platform::whisper::modelSizeNamed(argv[++i]);
                if (!size) return usage();
                options.size = *size;
                sized = true;
            } else if (argument == "--from-checkpoint" && hasValue) {
                checkpoint = argv[++i];
            } else if (argument == "--seed" && hasValue) {
                options.seed = std::stoull(argv[++i]);
            } else if (argument == "--vocab" && hasValue) {
                options.vocabularySize = std::stoll(argv[++i]);
            } else if (argument == "--no-prefill") {
                options.writePrefill = false;
            } else if (argument == "--run-window") {
                run = true;
            } else if (!argument.empty() && argument[0] != '-' && output.empty()) {
                output = argument;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    // Exactly one of --size and --from-checkpoint must be given. For example, --size toy with
    // --from-checkpoint x makes true == true, and neither makes false == false; both cases return
    // usage.
    if (sized == !checkpoint.empty() || output.empty()) return usage();
    try {
        using platform::whisper::WhisperTokenLayout;
        if (!checkpoint.empty()) {
            platform::whisper::writeWhisperModelFromCheckpoint(checkpoint, output);
            // A checkpoint's token layout comes from the vocabulary size read back from that
            // checkpoint, while a generated model uses the vocabulary size and language count of
            // the options.
            const auto dims = platform::whisper::checkpointDimensions(checkpoint);
            if (run) runWindow(output, WhisperTokenLayout::forVocabulary(dims.vocabularySize));
        } else {
            platform::whisper::writeWhisperModel(output, options);
            if (run) runWindow(output, WhisperTokenLayout::forVocabulary(options.vocabularySize, options.languageCount));
        }
    } catch (const std::exception& error) {
        // Any failure while writing or running is reported with the tool's name and exits with 1,
        // apart from the usage errors' 2.
        std::cerr << "make-whisper-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
