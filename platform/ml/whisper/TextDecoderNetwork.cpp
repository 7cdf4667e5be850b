/*
 * Runs one decoding step of the Whisper text decoder. A single token at a single position passes
 * through every layer's self-attention, cross-attention and MLP. The step returns the logits, the
 * fp16 key and value rows the host writes into its cache, and, when that output is requested, the
 * averaged cross-attention of the listed alignment heads. The host owns the self-attention cache;
 * planAttention reads from the two masks which slot is written and which slots are attended,
 * grouped into runs of consecutive slots. Cross-attention keys and values are computed in fp16
 * once per encoder output and reused while its identity or content hash is unchanged.
 */
#include "platform/ml/whisper/TextDecoderNetwork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/ml/Kernels.h"
#include "platform/ml/MLError.h"
#include "platform/ml/TensorCopy.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/TiledProducts.h"
#include "platform/base/Float16.h"

namespace platform::whisper {

namespace {

// Example: layerName(2, "fc1.weight") gives "model.decoder.layers.2.fc1.weight".
std::string layerName(int64_t index, const char* rest) {
    return "model.decoder.layers." + std::to_string(index) + "." + rest;
}

// A 64-bit hash of an array's bytes, used as its identity when the caller
// gives none.
uint64_t contentHash(const TensorView& view, ScratchArray<float>& scratch) {
    // The float values are hashed rather than the stored bytes, so the same values in float16 or
    // float32 give the same hash. Pairs of floats are read as one 64-bit word, and an odd last
    // float is mixed in on its own.
    if (scratch.size() != size_t(view.count())) scratch.resize(size_t(view.count()));
    copyToFloat(view, scratch.data());
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint64_t*>(scratch.data());
    const size_t words = scratch.size() / 2;
    for (size_t i = 0; i < words; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
        hash ^= hash >> 29;
    }
    if (scratch.size() % 2) {
        uint32_t last;
        std::memcpy(&last, &scratch[scratch.size() - 1], 4);
        hash = (hash ^ last) * 0x100000001b3ull;
    }
    return hash | 1;  // never 0, so it cannot collide with "unknown"
}

// 128 Ki half-precision values, or 256 KiB: about the least amount of weights or cache worth
// handing to one thread.
constexpr size_t kChunkHalves = 128 * 1024;

float halfAt(const uint16_t* base, int64_t offset) { return Float16::fromBits(base[offset]).toFloat(); }

}  // namespace

void TextDecoderNetwork::invalid(const std::string& problem) const {
    throw MLError(MLErrorCode::predictionFailed, sourceName_ + ": " + problem);
}

// Points into the mapped file when the tensor is float16 and 2-byte aligned; otherwise owned holds
// a converted float16 copy and data points into it. Moving a HalfMatrix keeps data valid, because
// a moved vector hands over its buffer. A 1-D shape gives one column.
TextDecoderNetwork::HalfMatrix TextDecoderNetwork::halfMatrix(const std::string& name,
                                                              std::initializer_list<int64_t> shape) const {
    HalfMatrix matrix;
    const WeightTensor& tensor = weights_->tensor(name, shape);
    matrix.rows = *shape.begin();
    matrix.cols = shape.size() > 1 ? *(shape.begin() + 1) : 1;
    if (tensor.type == WeightType::float16 && reinterpret_cast<uintptr_t>(tensor.data) % alignof(uint16_t) == 0) {
        matrix.data = reinterpret_cast<const uint16_t*>(tensor.data);
    } else {
        matrix.owned = weights_->float16(name, shape);
        matrix.data = matrix.owned.data();
    }
    return matrix;
}

// Reads every layer's weights by name. Neither the self-attention key nor the cross-attention key
// has a bias. The work buffers are then sized for a single token.
TextDecoderNetwork::TextDecoderNetwork(const WhisperDimensions& dims, std::shared_ptr<const WeightFile> weights,
                                       int64_t cacheSlots, std::vector<std::pair<int64_t, int64_t>> alignmentHeads,
                                       std::string sourceName)
    : dims_(dims),
      weights_(std::move(weights)),
      cacheSlots_(cacheSlots),
      alignmentHeads_(std::move(alignmentHeads)),
      sourceName_(std::move(sourceName)) {
    const WeightFile& w = *weights_;
    const int64_t d = dims.textState;
    tokenEmbedding_ = halfMatrix("model.decoder.embed_tokens.weight", {dims.vocabularySize, d});
    positions_ = w.float32("model.decoder.embed_positions.weight", {dims.textContext, d});
    for (int64_t i = 0; i < dims.textLayers; ++i) {
        Layer layer;
        layer.selfNormWeight = w.float32(layerName(i, "self_attn_layer_norm.weight"), {d});
        layer.selfNormBias = w.float32(layerName(i, "self_attn_layer_norm.bias"), {d});
        layer.query = halfMatrix(layerName(i, "self_attn.q_proj.weight"), {d, d});
        layer.queryBias = w.float32(layerName(i, "self_attn.q_proj.bias"), {d});
        layer.key = halfMatrix(layerName(i, "self_attn.k_proj.weight"), {d, d});
        layer.value = halfMatrix(layerName(i, "self_attn.v_proj.weight"), {d, d});
        layer.valueBias = w.float32(layerName(i, "self_attn.v_proj.bias"), {d});
        layer.out = halfMatrix(layerName(i, "self_attn.out_proj.weight"), {d, d});
        layer.outBias = w.float32(layerName(i, "self_attn.out_proj.bias"), {d});
        layer.crossNormWeight = w.float32(layerName(i, "encoder_attn_layer_norm.weight"), {d});
        layer.crossNormBias = w.float32(layerName(i, "encoder_attn_layer_norm.bias"), {d});
        layer.crossQuery = halfMatrix(layerName(i, "encoder_attn.q_proj.weight"), {d, d});
        layer.crossQueryBias = w.float32(layerName(i, "encoder_attn.q_proj.bias"), {d});
        // Kept as tensors in their stored type: prepareCrossAttention feeds them to tiledLinear
        // once per encoder output and then releases their pages.
        layer.crossKeyWeight = &w.tensor(layerName(i, "encoder_attn.k_proj.weight"), {d, d});
        layer.crossValueWeight = &w.tensor(layerName(i, "encoder_attn.v_proj.weight"), {d, d});
        layer.crossValueBias = w.float32(layerName(i, "encoder_attn.v_proj.bias"), {d});
        layer.crossOut = halfMatrix(layerName(i, "encoder_attn.out_proj.weight"), {d, d});
        layer.crossOutBias = w.float32(layerName(i, "encoder_attn.out_proj.bias"), {d});
        layer.mlpNormWeight = w.float32(layerName(i, "final_layer_norm.weight"), {d});
        layer.mlpNormBias = w.float32(layerName(i, "final_layer_norm.bias"), {d});
        layer.fc1 = halfMatrix(layerName(i, "fc1.weight"), {4 * d, d});
        layer.fc1Bias = w.float32(layerName(i, "fc1.bias"), {4 * d});
        layer.fc2 = halfMatrix(layerName(i, "fc2.weight"), {d, 4 * d});
        layer.fc2Bias = w.float32(layerName(i, "fc2.bias"), {d});
        layers_.push_back(std::move(layer));
    }
    finalNormWeight_ = w.float32("model.decoder.layer_norm.weight", {d});
    finalNormBias_ = w.float32("model.decoder.layer_norm.bias", {d});

    const size_t width = size_t(d);
    for (auto* buffer : {&x_, &normed_, &query_, &key_, &value_, &attention_, &projected_, &selfPartial_}) buffer->resize(width);
    hidden_.resize(4 * width);
    halfScratch_.resize(width);
    logits_.resize(size_t(dims.vocabularySize));
    // Each head's row is long enough for either its self-attention scores (open slots plus the fed
    // token) or its 1500 cross-attention scores. With 448 slots, that is 1500 per head.
    headScores_.resize(size_t(dims.textHeads) * size_t(std::max<int64_t>(cacheSlots_ + 1, kAudioContext)));
    alignment_.resize(size_t(dims.textHeads * kAudioContext));
    alignmentSum_.resize(size_t(kAudioContext));
    // One d-wide row per layer, laid out as the [1, L*d, 1, 1] update outputs.
    keyUpdates_.resize(size_t(dims.textLayers) * width);
    valueUpdates_.resize(size_t(dims.textLayers) * width);
    crossKeys_.resize(size_t(dims.textLayers));
    crossValues_.resize(size_t(dims.textLayers));
    // There is at most one run per slot, so planAttention never grows this vector.
    runs_.reserve(size_t(cacheSlots_));
}

// Counts bytes of fp16 weights read for one token. Cross keys and values are left out, because
// they are computed once per encoder output. The vocabulary term is the token embedding, read
// again for the logits. Example: d = 2, one layer and 10 tokens give 2 * (14 * 4 + 20) = 152.
size_t TextDecoderNetwork::weightBytesPerToken() const {
    const size_t d = size_t(dims_.textState);
    // Per layer: self q, k, v, out; cross q, out; fc1 and fc2 (8 d^2).
    return 2 * (size_t(dims_.textLayers) * (6 * d * d + 8 * d * d) + size_t(dims_.vocabularySize) * d);
}

// Treats the rows of all products as one list, so one parallelFor covers several matrices with the
// same input, such as the query, key and value projections. Each chunk intersects its rows with
// each product's range. Example: two 6-row matrices give 12 rows in 3 groups; group 1 covers rows
// 4 to 7, which are rows 4 and 5 of the first and 0 and 1 of the second.
void TextDecoderNetwork::matVecs(std::initializer_list<MatVec> products) {
    size_t total = 0, cols = 1;
    for (const auto& product : products) {
        total += size_t(product.matrix->rows);
        cols = std::max(cols, size_t(product.matrix->cols));
    }
    // Contiguous chunks of at least ~256 KiB of weights: a smaller share of
    // work costs more to hand to another thread than it saves, above all
    // when the machine is busy with other work. Chunks hold whole groups of
    // four rows, the kernel's unit.
    constexpr size_t kRowGroup = 4;
    const size_t groups = (total + kRowGroup - 1) / kRowGroup;
    // Sets the groups per chunk so a chunk covers about kChunkHalves weights, with at least four
    // groups. With 1024 columns, 131072 / 1024 / 4 = 32 groups, or 128 rows.
    const size_t grain = std::max<size_t>(4, kChunkHalves / cols / kRowGroup);
    ThreadPool::shared().parallelFor(groups, grain, [&](size_t firstGroup, size_t endGroup) {
        // The last group may be short when the total row count is not a multiple of four.
        const size_t begin = firstGroup * kRowGroup, end = std::min(total, endGroup * kRowGroup);
        size_t offset = 0;
        for (const auto& product : products) {
            const size_t rows = size_t(product.matrix->rows);
            const size_t from = std::max(begin, offset), to = std::min(end, offset + rows);
            if (from < to) {
                const size_t cols = size_t(product.matrix->cols);
                // Row from of the combined list is row from − offset of this product, and its
                // result goes to the same row of y.
                kernels::matVecHalf(product.matrix->data + (from - offset) * cols, to - from, cols, cols, product.x,
                                    product.y + (from - offset));
            }
            offset += rows;
        }
    });
}

// Each layer's cross keys and values depend only on the encoder output, so they are recomputed
// only when its identity changes. An input without an identity is converted and hashed in full at
// every step.
void TextDecoderNetwork::prepareCrossAttention(const TensorView& encoderOutput) {
    const uint64_t identity = encoderOutput.identity ? encoderOutput.identity : contentHash(encoderOutput, crossScratch_);
    if (crossIdentity_ == identity) return;
    crossIdentity_.reset();  // stays unset if the computation below fails
    const size_t d = size_t(dims_.textState), frames = size_t(kAudioContext);
    // The output lays the encoder's frames out channel-major ([d x 1500]).
    if (crossScratch_.size() != d * frames) crossScratch_.resize(d * frames);
    copyToFloat(encoderOutput, crossScratch_.data());
    if (encoder_.size() != frames * d) encoder_.resize(frames * d);
    ThreadPool& pool = ThreadPool::shared();
    // Transposes the channel-major input into frame-major rows [1500 x d], the layout tiledLinear
    // takes.
    pool.parallelFor(frames, 64, [&](size_t begin, size_t end) {
        for (size_t c = 0; c < d; ++c) {
            for (size_t t = begin; t < end; ++t) encoder_[t * d + c] = crossScratch_[c * frames + t];
        }
    });
    // Keys head by head, frame-major ([heads][1500][headSize]), and values
    // channel-major ([d][1500]): each head's scores and its weighted sum of
    // values are then matrix-vector products over one contiguous block.
    const size_t heads = size_t(dims_.textHeads), headSize = d / heads;
    if (crossProduct_.size() != d * frames) crossProduct_.resize(d * frames);
    float* product = crossProduct_.data();
    for (size_t l = 0; l < layers_.size(); ++l) {
        const Layer& layer = layers_[l];
        crossKeys_[l].resize(frames * d);
        crossValues_[l].resize(frames * d);
        uint16_t* keys = crossKeys_[l].data();
        uint16_t* values = crossValues_[l].data();
        // No bias is passed, because the constructor reads none for the cross-attention key
        // projection.
        kernels::tiledLinear(encoder_.data(), frames, d, {layer.crossKeyWeight}, nullptr, product, false, products_);
        // Splits each frame's keys by head so that head h's keys form one [1500 x headSize] block.
        // Frame t of head h starts at (h * 1500 + t) * headSize.
        pool.parallelFor(frames, 64, [&](size_t begin, size_t end) {
            for (size_t h = 0; h < heads; ++h) {
                for (size_t t = begin; t < end; ++t) {
                    kernels::floatToHalf(product + t * d + h * headSize, keys + (h * frames + t) * headSize, headSize);
                }
            }
        });
        kernels::tiledLinear(encoder_.data(), frames, d, {layer.crossValueWeight}, layer.crossValueBias.data(), product,
                             false, products_);
        // [1500 x d] to channel-major halves, a block of channels at a time
        // through the thread's scratch.
        constexpr size_t kChannels = 16;
        static_assert(kChannels * size_t(kAudioContext) <= kernels::ProductScratch::kFloatsPerThread);
        // One task handles a block of 16 channels. It gathers them into its thread's scratch as 16
        // rows of 1500 frames, then narrows them in one call into place in the channel-major
        // values.
        pool.parallelFor((d + kChannels - 1) / kChannels, 1, [&](size_t begin, size_t end) {
            float* rows = products_.mine();
            for (size_t block = begin; block < end; ++block) {
                const size_t c0 = block * kChannels, c1 = std::min(d, c0 + kChannels);
                for (size_t t = 0; t < frames; ++t) {
                    for (size_t c = c0; c < c1; ++c) rows[(c - c0) * frames + t] = product[t * d + c];
                }
                kernels::floatToHalf(rows, values + c0 * frames, (c1 - c0) * frames);
            }
        });
        // Read once per encoder output: the file's pages can go.
        weights_->releasePages(*layer.crossKeyWeight);
        weights_->releasePages(*layer.crossValueWeight);
    }
    // The frame-major copy and the float products are needed only while recomputing.
    for (ScratchArray<float>* scratch : {&encoder_, &crossProduct_}) scratch->release();
    products_.release();
    // Without an identity the contents are hashed at every step, in this
    // same scratch: keep it then.
    if (encoderOutput.identity) crossScratch_.release();
    crossIdentity_ = identity;
    ++crossComputations_;
}

// Attends each head's query to the open cache slots of this layer, then to the fed token, whose
// key and value come from key_ and value_ rather than the cache. Scores are packed run by run in
// slot order, with the fed token last at openCount_ − 1. Cache row layerIndex * d + h * headSize +
// i holds channel i of head h, with one column per slot.
void TextDecoderNetwork::selfAttention(size_t layerIndex, const TensorView& keyCache, const TensorView& valueCache) {
    const int64_t d = dims_.textState, heads = dims_.textHeads, headSize = d / heads;
    const size_t scoreStride = headScores_.size() / size_t(heads);
    const uint16_t* keys = keyCache.as<const uint16_t>();
    const uint16_t* values = valueCache.as<const uint16_t>();
    // Strides are in elements: the row stride steps through the L*d channels and the column stride
    // through the slots. A column stride of 1 takes the kernel path; any other stride takes the
    // scalar loops.
    const int64_t keyRow = keyCache.strides[1], keyColumn = keyCache.strides[3];
    const int64_t valueRow = valueCache.strides[1], valueColumn = valueCache.strides[3];
    // Early in a window the open slots are few: spread the heads only when
    // each reads enough of the cache to be worth a thread.
    const size_t headsPerChunk = std::max<size_t>(1, kChunkHalves / size_t(std::max<int64_t>(1, 2 * openCount_ * headSize)));
    ThreadPool::shared().parallelFor(size_t(heads), headsPerChunk, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h) {
            float* scores = headScores_.data() + h * scoreStride;
            const float* q = query_.data() + h * size_t(headSize);
            const int64_t row0 = int64_t(layerIndex) * d + int64_t(h) * headSize;
            // Scores of the open cache slots, run by run, then of the fed token.
            if (keyColumn != 1) std::fill_n(scores, openCount_, 0.0f);
            int64_t offset = 0;
            for (const Run& run : runs_) {
                const int64_t length = run.end - run.begin;
                if (keyColumn == 1) {
                    kernels::matTransVecHalf(keys + row0 * keyRow + run.begin, size_t(headSize), size_t(length),
                                             size_t(keyRow), q, scores + offset);
                } else {
                    for (int64_t i = 0; i < headSize; ++i) {
                        const uint16_t* keyRowData = keys + (row0 + i) * keyRow;
                        for (int64_t s = 0; s < length; ++s) scores[offset + s] += q[i] * halfAt(keyRowData, (run.begin + s) * keyColumn);
                    }
                }
                offset += length;
            }
            if (selfOpen_) {
                float own = 0;
                for (int64_t i = 0; i < headSize; ++i) own += q[i] * key_[size_t(int64_t(h) * headSize + i)];
                // Only when the written slot is open; otherwise openCount_ counts cache slots
                // alone.
                scores[openCount_ - 1] = own;
            }
            // One softmax over all runs and the fed token together, so they share a single
            // normalisation.
            kernels::softmax(scores, size_t(openCount_));
            float* out = attention_.data() + h * size_t(headSize);
            float* partial = selfPartial_.data() + h * size_t(headSize);
            // The output starts from the fed token's weighted value, or from zero, and each run's
            // weighted values are added. partial is this head's own slice of selfPartial_, so no
            // two threads write the same memory.
            for (int64_t i = 0; i < headSize; ++i) out[i] = selfOpen_ ? scores[openCount_ - 1] * value_[size_t(int64_t(h) * headSize + i)] : 0.0f;
            offset = 0;
            for (const Run& run : runs_) {
                const int64_t length = run.end - run.begin;
                if (valueColumn == 1) {
                    kernels::matVecHalf(values + row0 * valueRow + run.begin, size_t(headSize), size_t(length), size_t(valueRow),
                                        scores + offset, partial);
                    for (int64_t i = 0; i < headSize; ++i) out[i] += partial[i];
                } else {
                    for (int64_t i = 0; i < headSize; ++i) {
                        const uint16_t* valueRowData = values + (row0 + i) * valueRow;
                        float sum = 0;
                        for (int64_t s = 0; s < length; ++s) sum += scores[offset + s] * halfAt(valueRowData, (run.begin + s) * valueColumn);
                        out[i] += sum;
                    }
                }
                offset += length;
            }
        }
    });
}

// Keys are head-major [heads][1500][headSize], so head h's scores are one product of a 1500 x
// headSize block with its query. Values are channel-major, so the head's output is one product of
// a headSize x 1500 block with the softmaxed scores. Each chunk handles one head, and the query
// arrives already scaled.
void TextDecoderNetwork::crossAttention(size_t layerIndex, bool wantAlignment) {
    const int64_t d = dims_.textState, heads = dims_.textHeads, headSize = d / heads;
    const size_t frames = size_t(kAudioContext);
    const size_t scoreStride = headScores_.size() / size_t(heads);
    const uint16_t* keys = crossKeys_[layerIndex].data();
    const uint16_t* values = crossValues_[layerIndex].data();
    ThreadPool::shared().parallelFor(size_t(heads), 1, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h) {
            float* scores = headScores_.data() + h * scoreStride;
            const size_t column = h * size_t(headSize);
            kernels::matVecHalf(keys + column * frames, frames, size_t(headSize), size_t(headSize), query_.data() + column,
                                scores);
            kernels::softmax(scores, frames);
            // Keeps this head's post-softmax weights for crossAttentionBlock to sum over the
            // alignment heads.
            if (wantAlignment) std::copy_n(scores, frames, alignment_.data() + h * frames);
            kernels::matVecHalf(values + column * frames, size_t(headSize), frames, frames, scores, attention_.data() + column);
        }
    });
}

// Rejects a token outside the vocabulary or a position outside the learned positions, before
// either one indexes an embedding table.
void TextDecoderNetwork::checkStep(int32_t token, int32_t position) const {
    if (token < 0 || token >= dims_.vocabularySize) {
        invalid("input_ids holds token " + std::to_string(token) + ", outside the vocabulary of " +
                std::to_string(dims_.vocabularySize));
    }
    if (position < 0 || position >= dims_.textContext) {
        invalid("cache_length " + std::to_string(position) + " is outside the " + std::to_string(dims_.textContext) +
                " learned positions");
    }
}

// The first slot with a nonzero update mask is the write slot; any later marked slots are ignored.
// Example with 6 slots, slots 0 to 4 open, slot 5 closed and write slot 3: the runs are {0,3} and
// {4,5}, and openCount_ is 4 + 1 = 5.
void TextDecoderNetwork::planAttention(const TensorView& updateMask, const TensorView& paddingMask) {
    // The write slot and the attention range come from the masks alone.
    updateSlot_ = -1;
    for (int64_t s = 0; s < cacheSlots_; ++s) {
        if (updateMask.as<const int32_t>()[s * updateMask.strides[1]] != 0) {
            updateSlot_ = s;
            break;
        }
    }
    if (updateSlot_ < 0) invalid("kv_cache_update_mask marks no cache position");
    runs_.clear();
    openCount_ = 0;
    const uint16_t* padding = paddingMask.as<const uint16_t>();
    // A slot is open only when its float16 padding value is +0 or −0; masking the sign bit makes
    // −0 count too. Any other value closes the slot.
    auto isOpen = [&](int64_t s) { return (padding[s * paddingMask.strides[1]] & 0x7FFFu) == 0; };
    for (int64_t s = 0; s < cacheSlots_; ++s) {
        // The write slot is left out of the runs, because its score and value come from the fed
        // token.
        if (s == updateSlot_ || !isOpen(s)) continue;
        if (!runs_.empty() && runs_.back().end == s) {
            runs_.back().end = s + 1;
        } else {
            runs_.push_back({s, s + 1});
        }
        ++openCount_;
    }
    selfOpen_ = isOpen(updateSlot_);
    if (selfOpen_) ++openCount_;
    if (openCount_ == 0) invalid("decoder_key_padding_mask opens no cache position");
}

// Widens the token's fp16 embedding row and adds the learned position row; checkStep has already
// bounded both indices.
void TextDecoderNetwork::embed(int32_t token, int32_t position) {
    const size_t width = size_t(dims_.textState);
    kernels::halfToFloat(tokenEmbedding_.data + size_t(token) * width, x_.data(), width);
    for (size_t i = 0; i < width; ++i) x_[i] += positions_[size_t(position) * width + i];
}

// The residual add after each block: x += projection + bias.
void TextDecoderNetwork::addProjection(const std::vector<float>& bias) {
    for (size_t i = 0; i < x_.size(); ++i) x_[i] += projected_[i] + bias[i];
}

// Layer-norms x_ and projects the query, key and value in one matVecs call. It then adds biases
// (the key has none) and scales the query, so the scores need no later scaling. Finally it records
// the rounded key and value as this layer's update row, attends, and adds the output projection
// back into x_.
void TextDecoderNetwork::selfAttentionBlock(size_t layerIndex, const TensorView& keyCache, const TensorView& valueCache,
                                            float scale) {
    const Layer& layer = layers_[layerIndex];
    const size_t width = x_.size();
    kernels::layerNorm(x_.data(), 1, width, layer.selfNormWeight.data(), layer.selfNormBias.data(), normed_.data());
    matVecs({{&layer.query, normed_.data(), query_.data()},
             {&layer.key, normed_.data(), key_.data()},
             {&layer.value, normed_.data(), value_.data()}});
    for (size_t i = 0; i < width; ++i) {
        query_[i] = (query_[i] + layer.queryBias[i]) * scale;
        value_[i] += layer.valueBias[i];
    }
    // The host stores the halves we return, so attend to the fed token
    // through the same rounded values the cache will hold next step.
    kernels::floatToHalf(key_.data(), halfScratch_.data(), width);
    kernels::halfToFloat(halfScratch_.data(), key_.data(), width);
    kernels::floatToHalf(value_.data(), halfScratch_.data(), width);
    kernels::halfToFloat(halfScratch_.data(), value_.data(), width);
    // Row layerIndex of the updates matches channels layerIndex * d onward of the cache.
    std::copy(key_.begin(), key_.end(), keyUpdates_.begin() + layerIndex * width);
    std::copy(value_.begin(), value_.end(), valueUpdates_.begin() + layerIndex * width);
    selfAttention(layerIndex, keyCache, valueCache);
    matVecs({{&layer.out, attention_.data(), projected_.data()}});
    addProjection(layer.outBias);
}

// Same pre-norm pattern as the self-attention block, but against this layer's precomputed cross
// keys and values.
void TextDecoderNetwork::crossAttentionBlock(size_t layerIndex, bool wantAlignment, float scale) {
    const Layer& layer = layers_[layerIndex];
    const size_t width = x_.size();
    kernels::layerNorm(x_.data(), 1, width, layer.crossNormWeight.data(), layer.crossNormBias.data(), normed_.data());
    matVecs({{&layer.crossQuery, normed_.data(), query_.data()}});
    for (size_t i = 0; i < width; ++i) query_[i] = (query_[i] + layer.crossQueryBias[i]) * scale;
    bool alignmentLayer = false;
    // A layer may list several heads; this scan only asks whether any pair names this layer.
    for (const auto& [alignmentLayerIndex, head] : alignmentHeads_) alignmentLayer |= alignmentLayerIndex == int64_t(layerIndex);
    crossAttention(layerIndex, wantAlignment && alignmentLayer);
    if (wantAlignment && alignmentLayer) {
        for (const auto& [alignmentLayerIndex, head] : alignmentHeads_) {
            if (alignmentLayerIndex != int64_t(layerIndex)) continue;
            const float* weights = alignment_.data() + size_t(head) * size_t(kAudioContext);
            // Sums the selected heads' weights over every alignment layer of the step;
            // writeOutputs then divides by the pair count.
            for (int64_t t = 0; t < kAudioContext; ++t) alignmentSum_[size_t(t)] += weights[t];
        }
    }
    matVecs({{&layer.crossOut, attention_.data(), projected_.data()}});
    addProjection(layer.crossOutBias);
}

// Pre-norm MLP: d to 4d with bias and GELU, back to d, then the residual add.
void TextDecoderNetwork::mlpBlock(size_t layerIndex) {
    const Layer& layer = layers_[layerIndex];
    const size_t width = x_.size();
    kernels::layerNorm(x_.data(), 1, width, layer.mlpNormWeight.data(), layer.mlpNormBias.data(), normed_.data());
    matVecs({{&layer.fc1, normed_.data(), hidden_.data()}});
    for (size_t i = 0; i < 4 * width; ++i) hidden_[i] += layer.fc1Bias[i];
    kernels::gelu(hidden_.data(), 4 * width);
    matVecs({{&layer.fc2, hidden_.data(), projected_.data()}});
    addProjection(layer.fc2Bias);
}

void TextDecoderNetwork::writeOutputs(const FeatureMap& outputs, const TensorView* alignmentOutput) {
    copyFromFloat(logits_.data(), feature(outputs, "logits"));
    copyFromFloat(keyUpdates_.data(), feature(outputs, "key_cache_updates"));
    copyFromFloat(valueUpdates_.data(), feature(outputs, "value_cache_updates"));
    if (alignmentOutput) {
        // Dividing by the number of listed pairs makes the output the mean weight per frame over
        // all alignment heads of all layers. Example: three pairs each giving frame t a weight of
        // 0.3 sum to 0.9, which averages back to 0.3.
        const float share = 1.0f / float(alignmentHeads_.size());
        for (float& value : alignmentSum_) value *= share;
        copyFromFloat(alignmentSum_.data(), *alignmentOutput);
    }
}

// Checks the inputs and plans from the masks before any heavy work. It then refreshes the cross
// keys and values if the encoder output changed and runs the layers in order. Alignment sums
// restart from zero at every step.
void TextDecoderNetwork::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    const TensorView& ids = feature(inputs, "input_ids");
    const TensorView& length = feature(inputs, "cache_length");
    const TensorView& keyCache = feature(inputs, "key_cache");
    const TensorView& valueCache = feature(inputs, "value_cache");
    const TensorView& updateMask = feature(inputs, "kv_cache_update_mask");
    const TensorView& paddingMask = feature(inputs, "decoder_key_padding_mask");
    const TensorView& encoderOutput = feature(inputs, "encoder_output_embeds");

    const int32_t token = ids.as<const int32_t>()[0];
    const int32_t position = length.as<const int32_t>()[0];
    checkStep(token, position);
    planAttention(updateMask, paddingMask);

    const auto alignmentOutput = outputs.find("alignment_heads_weights");
    const bool wantAlignment = alignmentOutput != outputs.end();
    prepareCrossAttention(encoderOutput);
    if (wantAlignment) std::fill(alignmentSum_.begin(), alignmentSum_.end(), 0.0f);

    embed(token, position);
    // Scaled dot-product factor, applied to the query. With d 512 and 8 heads, headSize is 64 and
    // the scale 0.125.
    const float scale = 1.0f / std::sqrt(float(dims_.textState / dims_.textHeads));
    for (size_t l = 0; l < layers_.size(); ++l) {
        selfAttentionBlock(l, keyCache, valueCache, scale);
        crossAttentionBlock(l, wantAlignment, scale);
        mlpBlock(l);
    }
    kernels::layerNorm(x_.data(), 1, x_.size(), finalNormWeight_.data(), finalNormBias_.data(), normed_.data());
    // The token embedding doubles as the output projection: logits[v] is the final normed state
    // dotted with token v's embedding row.
    matVecs({{&tokenEmbedding_, normed_.data(), logits_.data()}});
    writeOutputs(outputs, wantAlignment ? &alignmentOutput->second : nullptr);
}

// Checks every declared feature against the dimensions and against the cache length S read from
// key_cache. Each failure throws invalidModel with the source name.
std::unique_ptr<Network> TextDecoderNetwork::make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) {
    using Type = MLMultiArrayDataType;
    const WhisperDimensions dims = WhisperDimensions::forDecoder(manifest);
    const std::string& source = manifest.sourceName;
    auto fail = [&](const std::string& problem) -> void {
        throw MLError(MLErrorCode::invalidModel, source + ": " + problem);
    };
    const int64_t e = dims.textLayers * dims.textState;
    const DeclaredFeature& keyCache = manifest.requireInput("key_cache", Type::float16);
    if (keyCache.shape.size() != 4 || keyCache.shape[0] != 1 || keyCache.shape[1] != e || keyCache.shape[2] != 1) {
        fail("input 'key_cache' must have shape [1, " + std::to_string(e) + ", 1, S]");
    }
    // S, the number of cache slots; value_cache and both masks must agree with it.
    const int64_t slots = keyCache.shape[3];
    // The cache holds at most one entry per learned position.
    if (slots > dims.textContext) fail("the cache length of 'key_cache' must not exceed n_text_ctx");
    auto expect = [&](const DeclaredFeature& declared, std::vector<int64_t> shape) {
        if (declared.shape != shape) {
            std::string text;
            for (int64_t extent : shape) text += (text.empty() ? "" : ", ") + std::to_string(extent);
            fail("feature '" + declared.name + "' must have shape [" + text + "]");
        }
    };
    expect(manifest.requireInput("input_ids", Type::int32), {1});
    expect(manifest.requireInput("cache_length", Type::int32), {1});
    expect(manifest.requireInput("value_cache", Type::float16), keyCache.shape);
    expect(manifest.requireInput("kv_cache_update_mask", Type::int32), {1, slots});
    expect(manifest.requireInput("decoder_key_padding_mask", Type::float16), {1, slots});
    const DeclaredFeature* encoder = manifest.input("encoder_output_embeds");
    if (!encoder || encoder->elementType == Type::int32) fail("input 'encoder_output_embeds' must be a float array");
    expect(*encoder, {1, dims.textState, 1, kAudioContext});
    expect(manifest.requireOutput("logits", Type::float16), {1, 1, dims.vocabularySize});
    expect(manifest.requireOutput("key_cache_updates", Type::float16), {1, e, 1, 1});
    expect(manifest.requireOutput("value_cache_updates", Type::float16), {1, e, 1, 1});
    std::vector<std::pair<int64_t, int64_t>> heads;
    // The alignment output is optional. When it is declared, "alignment_heads" must list at least
    // one pair, each of two unsigned integers within the layer and head counts. Example: [[3, 1],
    // [5, 0]] for a model with at least 6 layers and 2 heads.
    if (const DeclaredFeature* alignment = manifest.output("alignment_heads_weights")) {
        if (alignment->elementType != Type::float16) fail("output 'alignment_heads_weights' must be float16");
        expect(*alignment, {1, kAudioContext});
        // [[layer, head], ...], as checkpoints' generation settings list them.
        const auto list = manifest.parameters().find("alignment_heads");
        if (list == manifest.parameters().end() || !list->is_array() || list->empty()) {
            fail("parameter \"alignment_heads\" must list [layer, head] pairs");
        }
        for (const auto& pair : *list) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned() ||
                pair[0].get<uint64_t>() >= uint64_t(dims.textLayers) || pair[1].get<uint64_t>() >= uint64_t(dims.textHeads)) {
                fail("parameter \"alignment_heads\" must list [layer, head] pairs of the model's heads");
            }
            heads.emplace_back(pair[0].get<int64_t>(), pair[1].get<int64_t>());
        }
    }
    if (!weights) fail("the decoder needs a weight file");
    return std::make_unique<TextDecoderNetwork>(dims, std::move(weights), slots, std::move(heads), source);
}

}  // namespace platform::whisper
