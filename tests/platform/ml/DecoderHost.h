/*
 * Wraps one step of the text decoder network for tests, keeping its fp16 key and value caches,
 * padding mask and update mask in flat vectors that the network reads and writes in place.
 * inputs() and outputs() build views over that storage. step() sets the token and position, opens
 * one cache slot, runs the model and then calls store(), which copies the new key and value column
 * into the caches. Because the vectors are sized once in the constructor and never resized, the
 * views keep pointing at the same memory across steps.
 */
#pragma once

// A test host for the text decoder network: fp16 caches and masks kept the
// way the engine keeps them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "WhisperReference.h"
#include "platform/base/Float16.h"
#include "platform/ml/CompiledModel.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

struct DecoderHost {
    // Each cache holds e rows of slots halves, with e equal to textLayers times textState. Every
    // padding entry starts at -10000 in fp16, so all slots begin closed. The encoder output is
    // converted to halves once, here, and every step reuses it.
    DecoderHost(const WhisperDimensions& dims, int64_t slots, const std::vector<float>& encoder, uint64_t identity)
        : e(dims.textLayers * dims.textState), slots(slots), d(dims.textState), vocabulary(dims.vocabularySize) {
        keyCache.assign(size_t(e * slots), 0);
        valueCache.assign(size_t(e * slots), 0);
        updateMask.assign(size_t(slots), 0);
        paddingMask.assign(size_t(slots), Float16(-10000.0f).bits());
        encoderHalves.resize(encoder.size());
        for (size_t i = 0; i < encoder.size(); ++i) encoderHalves[i] = Float16(encoder[i]).bits();
        logits.resize(size_t(vocabulary));
        keyUpdates.resize(size_t(e));
        valueUpdates.resize(size_t(e));
        alignment.resize(size_t(kAudioContext));
        encoderIdentity = identity;
    }

    // The views point straight into the member vectors, so writes that step() and store() make to
    // those vectors are seen by the next prediction without copying. The encoder view also carries
    // encoderIdentity.
    FeatureMap inputs() {
        return {{"input_ids", TensorView::contiguous(MLMultiArrayDataType::int32, {1}, &token)},
                {"cache_length", TensorView::contiguous(MLMultiArrayDataType::int32, {1}, &position)},
                {"key_cache", TensorView::contiguous(MLMultiArrayDataType::float16, {1, e, 1, slots}, keyCache.data())},
                {"value_cache", TensorView::contiguous(MLMultiArrayDataType::float16, {1, e, 1, slots}, valueCache.data())},
                {"kv_cache_update_mask", TensorView::contiguous(MLMultiArrayDataType::int32, {1, slots}, updateMask.data())},
                {"encoder_output_embeds",
                 TensorView::contiguous(MLMultiArrayDataType::float16, {1, d, 1, kAudioContext}, encoderHalves.data(), encoderIdentity)},
                {"decoder_key_padding_mask", TensorView::contiguous(MLMultiArrayDataType::float16, {1, slots}, paddingMask.data())}};
    }
    FeatureMap outputs() {
        return {{"logits", TensorView::contiguous(MLMultiArrayDataType::float16, {1, 1, vocabulary}, logits.data())},
                {"key_cache_updates", TensorView::contiguous(MLMultiArrayDataType::float16, {1, e, 1, 1}, keyUpdates.data())},
                {"value_cache_updates", TensorView::contiguous(MLMultiArrayDataType::float16, {1, e, 1, 1}, valueUpdates.data())},
                {"alignment_heads_weights", TensorView::contiguous(MLMultiArrayDataType::float16, {1, kAudioContext}, alignment.data())}};
    }
    // One step the way the decoding loop drives it: write slot = attend
    // bound = position.
    void step(CompiledModel& model, int32_t fed, int32_t at) {
        token = fed;
        position = at;
        // Only one slot is flagged per step: the mask is cleared first so that the previous step's
        // flag does not remain.
        std::fill(updateMask.begin(), updateMask.end(), 0);
        updateMask[size_t(at)] = 1;
        // A slot opened here stays open for every later step, because nothing sets its padding
        // back to -10000.
        paddingMask[size_t(at)] = 0;
        model.predict(inputs(), outputs());
        store(at);
    }
    // The caches are row-major [e, slots], so element (row, slot) sits at row * slots + slot. With
    // e = 2, slots = 3 and slot 1, the updates land at indices 1 and 4.
    void store(int64_t slot) {
        for (int64_t row = 0; row < e; ++row) {
            keyCache[size_t(row * slots + slot)] = keyUpdates[size_t(row)];
            valueCache[size_t(row * slots + slot)] = valueUpdates[size_t(row)];
        }
    }
    reference::Matrix cacheAsDouble(const std::vector<uint16_t>& cache) const {
        reference::Matrix out(cache.size());
        for (size_t i = 0; i < cache.size(); ++i) out[i] = Float16::fromBits(cache[i]).toFloat();
        return out;
    }
    // A slot is open exactly when its padding entry is zero, which is what step() writes.
    std::vector<bool> openSlots() const {
        std::vector<bool> open(static_cast<size_t>(slots));
        for (int64_t s = 0; s < slots; ++s) open[size_t(s)] = paddingMask[size_t(s)] == 0;
        return open;
    }

    int64_t e, slots, d, vocabulary;
    int32_t token = 0, position = 0;
    std::vector<uint16_t> keyCache, valueCache, paddingMask, encoderHalves, logits, keyUpdates, valueUpdates, alignment;
    std::vector<int32_t> updateMask;
    uint64_t encoderIdentity;
};

}  // namespace platform::whisper
