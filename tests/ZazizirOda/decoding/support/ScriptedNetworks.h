#pragma once

// Scripted decoder and prefill networks for decoding tests, registered in
// the model runtime's NetworkRegistry, so that a test loads them from model
// folders as the engine loads real ones and drives them through the real
// TextDecoder.
//
// The scripted decoder writes the fed token's id into its key and value
// updates, spread over two channels (id = a * 2048 + b, both exact in
// float16), with the step's cache length + 1 in a third channel; the value
// update holds -(key + 1) in each channel. At every call it reads the prefix
// back from the cache slots the padding mask opens (all but the update slot,
// in slot order), adds the fed token, and asks the test's script what to
// answer. A wrong cache write, mask, reset, prefill or position then changes
// the prefix the script sees, and so the tokens the test gets.
//
//   ScriptedDecoderModel model({}, [](const ScriptedCall& call, const platform::TensorView&) {
//       return ScriptedAnswer::choose(call.prefix.size() < 6 ? 42 : kEndOfText);
//   });
//   decoder->setModel(model.load());
//
// The scripted prefill fills n slots with [start of transcript, language,
// task token] (and zeros beyond 3), encoded the same way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.h"
#include "platform/ml/Network.h"

namespace velmorand_test {

// What the scripted decoder saw at one call.
struct ScriptedCall {
    std::int64_t fedToken = 0;
    std::int64_t cacheLength = 0;
    std::int64_t updateSlot = -1;         // where kv_cache_update_mask is 1
    std::vector<std::int64_t> openSlots;  // where decoder_key_padding_mask is 0, ascending
    // The tokens read from the open slots other than the update slot, in
    // slot order, then the fed token.
    std::vector<std::int64_t> prefix;
    // For each open slot other than the update slot: the cache length its
    // token was fed at (-1 for a slot never written), and whether its value
    // update matched its key update.
    std::vector<std::int64_t> slotPositions;
    bool valuesMatchKeys = true;
};

// The scripted answer: logits (every token not listed gets `floor`) and,
// for models with the alignment output, the alignment row (by default 1 at
// frame cacheLength, 0 elsewhere).
struct ScriptedAnswer {
    std::vector<std::pair<std::int64_t, float>> logits;
    float floor = -20.0f;
    std::optional<std::vector<float>> alignment;

    // `token` far ahead of every other token.
    static ScriptedAnswer choose(std::int64_t token) {
        ScriptedAnswer answer;
        answer.logits = {{token, 10.0f}};
        return answer;
    }
};

using DecoderScript = std::function<ScriptedAnswer(const ScriptedCall& call, const platform::TensorView& encoderOutput)>;

struct ScriptedDecoderShape {
    std::int64_t vocabulary = 51865;
    std::int64_t embedDim = 4;         // E, at least 3
    std::int64_t cacheLength = 224;    // S
    std::int64_t encoderWidth = 8;     // axis 1 of "encoder_output_embeds"
    std::int64_t encoderFrames = 1500; // W
    bool alignment = false;            // declare "alignment_heads_weights"
    // A model that breaks the decoder's expectations: inputs it does not
    // declare, and a "key_cache" declared with only [1, E].
    std::vector<std::string> undeclaredInputs{};
    bool twoAxisKeyCache = false;
};

// A scripted "TextDecoder.mlmodelc" in a temporary folder, removed with the
// object. Records every call.
class ScriptedDecoderModel {
public:
    ScriptedDecoderModel(ScriptedDecoderShape shape, DecoderScript script);
    ~ScriptedDecoderModel();
    ScriptedDecoderModel(const ScriptedDecoderModel&) = delete;
    ScriptedDecoderModel& operator=(const ScriptedDecoderModel&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const ScriptedDecoderShape& shape() const { return shape_; }
    std::shared_ptr<platform::MLModel> load() const;
    std::vector<ScriptedCall> calls() const;
    void clearCalls();
    // An encoder output of the declared shape (zeros).
    platform::MLMultiArray encoderOutput() const;

    struct State;

private:
    ScriptedDecoderShape shape_;
    std::string name_;
    std::filesystem::path root_, folder_;
    std::shared_ptr<State> state_;
};

// A scripted "TextDecoderContextPrefill.mlmodelc": "task" 0 gives the
// transcribe token, 1 the translate token.
class ScriptedPrefillModel {
public:
    ScriptedPrefillModel(std::int64_t embedDim, std::int64_t positions, std::int64_t startOfTranscript,
                         std::int64_t transcribeToken, std::int64_t translateToken);
    ~ScriptedPrefillModel();
    ScriptedPrefillModel(const ScriptedPrefillModel&) = delete;
    ScriptedPrefillModel& operator=(const ScriptedPrefillModel&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::shared_ptr<platform::MLModel> load() const;

private:
    std::filesystem::path root_, folder_;
};

// Encoding of one cache slot, for tests that look at the caches directly.
inline constexpr std::int64_t kScriptedIdBase = 2048;
struct DecodedSlot {
    std::int64_t token;
    std::int64_t position;  // -1 when never written
    bool valueMatchesKey;
};
DecodedSlot decodeSlot(const platform::MLMultiArray& keyCache, const platform::MLMultiArray& valueCache,
                       std::int64_t slot);

}  // namespace velmorand_test
