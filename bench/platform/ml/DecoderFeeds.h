#pragma once

// The text decoder's inputs and outputs as the engine keeps them (fp16
// caches and masks of S slots), for the benchmarks.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/Float16.h"
#include "platform/ml/Network.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

struct DecoderFeeds {
    DecoderFeeds(const WhisperDimensions& dims, int64_t slots)
        : d(dims.textState), e(dims.textLayers * dims.textState), slots(slots), vocabulary(dims.vocabularySize) {
        keys.assign(size_t(e * slots), 0);
        values.assign(size_t(e * slots), 0);
        padding.resize(size_t(slots));
        mask.resize(size_t(slots));
        encoder.resize(size_t(d * kAudioContext));
        logits.resize(size_t(vocabulary));
        keyUpdates.resize(size_t(e));
        valueUpdates.resize(size_t(e));
        alignment.resize(size_t(kAudioContext));
        startWindow();
    }

    // Every slot closed; the next step feeds position 0.
    void startWindow() {
        std::fill(padding.begin(), padding.end(), Float16(-10000.0f).bits());
        position = 0;
    }
    // Opens the slot of `position` and marks it for the update.
    void openSlot() {
        std::fill(mask.begin(), mask.end(), 0);
        mask[size_t(position)] = 1;
        padding[size_t(position)] = 0;
    }
    // Writes the step's keys and values into the slot of `position`.
    void storeUpdates() {
        for (int64_t row = 0; row < e; ++row) {
            keys[size_t(row * slots + position)] = keyUpdates[size_t(row)];
            values[size_t(row * slots + position)] = valueUpdates[size_t(row)];
        }
    }

    FeatureMap inputs() {
        using Type = MLMultiArrayDataType;
        return {{"input_ids", TensorView::contiguous(Type::int32, {1}, &token)},
                {"cache_length", TensorView::contiguous(Type::int32, {1}, &position)},
                {"key_cache", TensorView::contiguous(Type::float16, {1, e, 1, slots}, keys.data())},
                {"value_cache", TensorView::contiguous(Type::float16, {1, e, 1, slots}, values.data())},
                {"kv_cache_update_mask", TensorView::contiguous(Type::int32, {1, slots}, mask.data())},
                {"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, d, 1, kAudioContext}, encoder.data(), encoderIdentity)},
                {"decoder_key_padding_mask", TensorView::contiguous(Type::float16, {1, slots}, padding.data())}};
    }
    FeatureMap outputs() {
        using Type = MLMultiArrayDataType;
        return {{"logits", TensorView::contiguous(Type::float16, {1, 1, vocabulary}, logits.data())},
                {"key_cache_updates", TensorView::contiguous(Type::float16, {1, e, 1, 1}, keyUpdates.data())},
                {"value_cache_updates", TensorView::contiguous(Type::float16, {1, e, 1, 1}, valueUpdates.data())},
                {"alignment_heads_weights", TensorView::contiguous(Type::float16, {1, kAudioContext}, alignment.data())}};
    }

    int64_t d, e, slots, vocabulary;
    int32_t token = 50258, position = 0;
    uint64_t encoderIdentity = 1;  // a new one stands for a new window's encoder output
    std::vector<uint16_t> keys, values, padding, encoder, logits, keyUpdates, valueUpdates, alignment;
    std::vector<int32_t> mask;
};

}  // namespace platform::whisper
