/*
 * Runs the audio encoder on the CPU from tensors in a WeightFile. The constructor resolves every
 * encoder tensor once, keeping matrices as views into the file and copying biases and norm
 * parameters as float32, and sizes one shared arena. encode() turns a channel-major mel
 * spectrogram into embeddings: two convolutions written as im2col products, the transformer layers
 * (runLayer with selfAttention), a final layer norm and a transpose. predict() adapts feature maps
 * to encode(), and make() checks the manifest before constructing. After each window the scratch
 * buffers and the encoder's weight pages are released.
 */
#include "platform/ml/whisper/AudioEncoderNetwork.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/Kernels.h"
#include "platform/ml/MLError.h"
#include "platform/ml/TensorCopy.h"
#include "platform/ml/TiledProducts.h"
#include "platform/ml/ThreadPool.h"

namespace platform::whisper {

namespace {

// Index 2 with "fc1.weight" gives "model.encoder.layers.2.fc1.weight".
std::string layerName(int64_t index, const char* rest) {
    return "model.encoder.layers." + std::to_string(index) + "." + rest;
}

template <class Body>
void parallelRows(size_t rows, Body&& body) {
    // The pool hands out row ranges; body sees one row index at a time.
    ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) body(r);
    });
}

// Each range normalises its own rows, offsetting x and y by begin * width.
void layerNormRows(const float* x, size_t rows, size_t width, const float* gamma, const float* beta, float* y) {
    ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) {
        kernels::layerNorm(x + begin * width, end - begin, width, gamma, beta, y + begin * width);
    });
}

// Rows are contiguous, so a range of rows is one flat run of (end - begin) * width values.
void geluRows(float* x, size_t rows, size_t width) {
    ThreadPool::shared().parallelFor(rows, 8, [&](size_t begin, size_t end) {
        kernels::gelu(x + begin * width, (end - begin) * width);
    });
}

}  // namespace

// tensor() and float32() throw on a missing name or a wrong shape, so a bad file fails here rather
// than mid-window. The stored tensor pointers stay valid because weights_ keeps the file alive.
AudioEncoderNetwork::AudioEncoderNetwork(const WhisperDimensions& dims, std::shared_ptr<const WeightFile> weights)
    : dims_(dims), weights_(std::move(weights)) {
    const WeightFile& w = *weights_;
    const int64_t d = dims.audioState, m = dims.melCount;
    // Shape [d, m, 3] matches the column layout c * 3 + k built in encode().
    conv1Weight_ = &w.tensor("model.encoder.conv1.weight", {d, m, 3});
    conv1Bias_ = w.float32("model.encoder.conv1.bias", {d});
    conv2Weight_ = &w.tensor("model.encoder.conv2.weight", {d, d, 3});
    conv2Bias_ = w.float32("model.encoder.conv2.bias", {d});
    positions_ = &w.tensor("model.encoder.embed_positions.weight", {kAudioContext, d});
    for (int64_t i = 0; i < dims.audioLayers; ++i) {
        Layer layer;
        layer.attentionNormWeight = w.float32(layerName(i, "self_attn_layer_norm.weight"), {d});
        layer.attentionNormBias = w.float32(layerName(i, "self_attn_layer_norm.bias"), {d});
        layer.query = &w.tensor(layerName(i, "self_attn.q_proj.weight"), {d, d});
        layer.key = &w.tensor(layerName(i, "self_attn.k_proj.weight"), {d, d});
        layer.value = &w.tensor(layerName(i, "self_attn.v_proj.weight"), {d, d});
        // No key bias is read: qkvBias is [q | zeros | v], 3d long, so the fused query/key/value
        // product adds zero to the key third. With d = 384: q at 0..383, zeros at 384..767, v at
        // 768..1151.
        const auto qb = w.float32(layerName(i, "self_attn.q_proj.bias"), {d});
        const auto vb = w.float32(layerName(i, "self_attn.v_proj.bias"), {d});
        layer.qkvBias.assign(size_t(3 * d), 0.0f);
        std::copy(qb.begin(), qb.end(), layer.qkvBias.begin());
        std::copy(vb.begin(), vb.end(), layer.qkvBias.begin() + 2 * d);
        layer.out = &w.tensor(layerName(i, "self_attn.out_proj.weight"), {d, d});
        layer.outBias = w.float32(layerName(i, "self_attn.out_proj.bias"), {d});
        layer.mlpNormWeight = w.float32(layerName(i, "final_layer_norm.weight"), {d});
        layer.mlpNormBias = w.float32(layerName(i, "final_layer_norm.bias"), {d});
        layer.fc1 = &w.tensor(layerName(i, "fc1.weight"), {4 * d, d});
        layer.fc1Bias = w.float32(layerName(i, "fc1.bias"), {4 * d});
        layer.fc2 = &w.tensor(layerName(i, "fc2.weight"), {d, 4 * d});
        layer.fc2Bias = w.float32(layerName(i, "fc2.bias"), {d});
        layers_.push_back(std::move(layer));
    }
    finalNormWeight_ = w.float32("model.encoder.layer_norm.weight", {d});
    finalNormBias_ = w.float32("model.encoder.layer_norm.bias", {d});

    const size_t frames = size_t(kAudioContext), width = size_t(d), melFrames = size_t(kMelFrames);
    // The columns region must fit both conv1 columns (melFrames x 3m) and conv2 columns (frames x
    // 3d).
    const size_t columns = std::max(melFrames * size_t(m) * 3, frames * width * 3);
    // The arena serves three stages in turn: columns plus conv1 output, qkv (3d per frame) plus
    // attention output (d per frame), and the MLP hidden layer (4d per frame); the last two are
    // the same size.
    arena_.resize(std::max({columns + melFrames * width, frames * 3 * width + frames * width, frames * 4 * width}));
    x_.resize(frames * width);
    normed_.resize(frames * width);
    // Run right after setup so the file pages touched by the shape checks and copies above are not
    // kept resident until the first window.
    releaseWindowMemory();  // the pages read above
}

void AudioEncoderNetwork::releaseWindowMemory() {
    for (ScratchArray<float>* scratch : {&arena_, &x_, &normed_}) scratch->release();
    products_.release();
    // The weights are read once per window; the file's pages come back from
    // the page cache at the next one.
    for (const auto& [name, tensor] : weights_->tensors()) {
        // Only tensors under "model.encoder." are dropped, so other weights in the same file keep
        // their pages.
        if (name.starts_with("model.encoder.")) weights_->releasePages(tensor);
    }
}

// mel is read as [m][melFrames] and embeddings written as [d][frames]; x_ carries the frame-major
// residual stream through every stage.
void AudioEncoderNetwork::encode(const float* mel, float* embeddings) {
    const size_t d = size_t(dims_.audioState), m = size_t(dims_.melCount), frames = size_t(kAudioContext);
    const size_t melFrames = size_t(kMelFrames);
    float* columns = arena_.data();
    // conv1Out sits after the largest columns region, so building conv2's columns never overwrites
    // conv1Out while it is being read.
    float* conv1Out = columns + std::max(melFrames * m * 3, frames * d * 3);
    // conv1 (padding 1) as one product: columns[t][c*3 + k] = mel[c][t + k - 1].
    ThreadPool::shared().parallelFor(melFrames, 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns + t * m * 3;
            for (size_t c = 0; c < m; ++c) {
                for (size_t k = 0; k < 3; ++k) {
                    // Source frame t + k - 1: t = 0, k = 0 gives -1 and t = melFrames - 1, k = 2
                    // gives melFrames, both zero padding.
                    const int64_t source = int64_t(t + k) - 1;
                    row[c * 3 + k] = (source < 0 || source >= int64_t(melFrames)) ? 0.0f : mel[c * melFrames + size_t(source)];
                }
            }
        }
    });
    // The false flag writes the product, where the true calls in runLayer add it to x_.
    kernels::tiledLinear(columns, melFrames, m * 3, {conv1Weight_}, conv1Bias_.data(), conv1Out, false, products_);
    geluRows(conv1Out, melFrames, d);
    // conv2 (stride 2, padding 1): columns[t][c*3 + k] = conv1Out[2t + k - 1][c].
    ThreadPool::shared().parallelFor(frames, 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns + t * d * 3;
            for (size_t k = 0; k < 3; ++k) {
                // Stride 2: output t reads conv1 frames 2t - 1, 2t and 2t + 1; the bound is
                // melFrames because conv1Out has melFrames rows.
                const int64_t source = int64_t(2 * t + k) - 1;
                for (size_t c = 0; c < d; ++c) {
                    row[c * 3 + k] = (source < 0 || source >= int64_t(melFrames)) ? 0.0f : conv1Out[size_t(source) * d + c];
                }
            }
        }
    });
    kernels::tiledLinear(columns, frames, d * 3, {conv2Weight_}, conv2Bias_.data(), x_.data(), false, products_);
    // GELU, then the stored positions, widened a row at a time.
    ThreadPool::shared().parallelFor(frames, 16, [&](size_t begin, size_t end) {
        // Each thread widens one row of stored positions at a time into its own scratch,
        // converting elements [t * d, (t + 1) * d) of the stored tensor.
        float* position = products_.mine();
        for (size_t t = begin; t < end; ++t) {
            float* row = x_.data() + t * d;
            kernels::gelu(row, d);
            kernels::widenRange(*positions_, t * d, (t + 1) * d, position);
            for (size_t c = 0; c < d; ++c) row[c] += position[c];
        }
    });
    // Layers run in file order, each updating x_ in place.
    for (const Layer& layer : layers_) runLayer(layer);
    layerNormRows(x_.data(), frames, d, finalNormWeight_.data(), finalNormBias_.data(), normed_.data());
    // Parallel over channels so each task writes one contiguous output row: embeddings[c][t] =
    // normed_[t][c].
    parallelRows(d, [&](size_t c) {
        for (size_t t = 0; t < frames; ++t) embeddings[c * frames + t] = normed_[t * d + c];
    });
    releaseWindowMemory();
}

// qkv rows are 3d wide as [q | k | v]; head h owns columns h * headSize onward within each third,
// and attention rows are d wide.
void AudioEncoderNetwork::selfAttention(const float* qkv, float* attention) {
    const size_t d = size_t(dims_.audioState), frames = size_t(kAudioContext);
    const size_t heads = size_t(dims_.audioHeads), headSize = d / heads;
    const float scale = 1.0f / std::sqrt(float(headSize));
    // One tile is a block of query rows of one head: its scores against every
    // frame fit the thread's scratch, so scores, softmax and the weighted sum
    // of values stay in that core's cache, and no loop waits for all heads.
    const size_t blocks = (frames + kAttentionRows - 1) / kAttentionRows;
    // Every (head, block) tile is independent and writes a disjoint region of attention, so tiles
    // need no synchronisation.
    ThreadPool::shared().parallelFor(heads * blocks, 1, [&](size_t begin, size_t end) {
        float* scores = products_.mine();
        for (size_t index = begin; index < end; ++index) {
            const size_t h = index / blocks, block = index % blocks;
            // blocks is ceil(frames / kAttentionRows), so no block exceeds kAttentionRows rows:
            // frames 10 with kAttentionRows 4 gives 3 blocks, bounds 0, 3, 6, 10.
            const size_t r0 = frames * block / blocks, r1 = frames * (block + 1) / blocks;
            const float* q = qkv + r0 * 3 * d + h * headSize;
            // Keys and values start at row 0, since every query row attends to all frames; rows
            // are 3d apart.
            const float* k = qkv + d + h * headSize;
            const float* v = qkv + 2 * d + h * headSize;
            // Scores for the block's rows against every frame, scaled by 1 / sqrt(headSize), e.g.
            // 0.125 for headSize 64.
            kernels::matmul(q, k, scores, r1 - r0, frames, headSize, true, scale, 0.0f, 3 * d, 3 * d, frames);
            // Softmax over all frames with no mask.
            for (size_t r = 0; r < r1 - r0; ++r) kernels::softmax(scores + r * frames, frames);
            kernels::matmul(scores, v, attention + r0 * d + h * headSize, r1 - r0, headSize, frames, false, 1.0f, 0.0f,
                            frames, 3 * d, d);
        }
    });
}

// Two pre-norm residual blocks: attention, then a 4d-wide MLP, each added back into x_.
void AudioEncoderNetwork::runLayer(const Layer& layer) {
    const size_t d = size_t(dims_.audioState), frames = size_t(kAudioContext);
    float* qkv = arena_.data();
    float* attention = qkv + frames * 3 * d;

    layerNormRows(x_.data(), frames, d, layer.attentionNormWeight.data(), layer.attentionNormBias.data(), normed_.data());
    // Three weights in one product give 3d outputs per frame, matching the [q | k | v] layout
    // selfAttention reads.
    kernels::tiledLinear(normed_.data(), frames, d, {layer.query, layer.key, layer.value}, layer.qkvBias.data(), qkv,
                         false, products_);
    selfAttention(qkv, attention);
    // x += attention Wo^T + bo
    kernels::tiledLinear(attention, frames, d, {layer.out}, layer.outBias.data(), x_.data(), true, products_);

    // The hidden layer reuses the arena start; qkv and attention are no longer needed once the
    // output projection has been added.
    float* hidden = arena_.data();
    layerNormRows(x_.data(), frames, d, layer.mlpNormWeight.data(), layer.mlpNormBias.data(), normed_.data());
    kernels::tiledLinear(normed_.data(), frames, d, {layer.fc1}, layer.fc1Bias.data(), hidden, false, products_);
    geluRows(hidden, frames, 4 * d);
    kernels::tiledLinear(hidden, frames, 4 * d, {layer.fc2}, layer.fc2Bias.data(), x_.data(), true, products_);
}

// Counts 2 operations per multiply-add: the two convolutions, then per layer the qkv projection,
// the two t x t x d attention products, the output projection and the two MLP products; norms,
// softmax and GELU are not counted.
double AudioEncoderNetwork::flopsPerWindow() const {
    const double d = double(dims_.audioState), m = double(dims_.melCount), t = double(kAudioContext);
    const double convs = 2.0 * double(kMelFrames) * (m * 3) * d + 2.0 * t * (d * 3) * d;
    const double perLayer = 2.0 * t * d * (3 * d) + 2.0 * 2.0 * t * t * d + 2.0 * t * d * d + 2.0 * 2.0 * t * d * (4 * d);
    return convs + perLayer * double(dims_.audioLayers);
}

void AudioEncoderNetwork::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    const TensorView& mel = feature(inputs, "melspectrogram_features");
    const TensorView& embeddings = feature(outputs, "encoder_output_embeds");
    // Buffers are resized only when the feature size changes and are released after every call.
    if (input_.size() != size_t(mel.count())) input_.resize(size_t(mel.count()));
    copyToFloat(mel, input_.data());
    if (output_.size() != size_t(embeddings.count())) output_.resize(size_t(embeddings.count()));
    encode(input_.data(), output_.data());
    copyFromFloat(output_.data(), embeddings);
    input_.release();
    output_.release();
}

std::unique_ptr<Network> AudioEncoderNetwork::make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) {
    const WhisperDimensions dims = WhisperDimensions::forEncoder(manifest);
    const DeclaredFeature* mel = manifest.input("melspectrogram_features");
    const DeclaredFeature* out = manifest.output("encoder_output_embeds");
    // Any element type other than int32 counts as float.
    auto isFloat = [](const DeclaredFeature* declared) { return declared->elementType != MLMultiArrayDataType::int32; };
    if (!mel || !isFloat(mel) || mel->shape != std::vector<int64_t>{1, dims.melCount, 1, kMelFrames}) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": input 'melspectrogram_features' must be a float array of shape [1, " +
                                 std::to_string(dims.melCount) + ", 1, 3000]");
    }
    if (!out || !isFloat(out) || out->shape != std::vector<int64_t>{1, dims.audioState, 1, kAudioContext}) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": output 'encoder_output_embeds' must be a float array of shape [1, " +
                                 std::to_string(dims.audioState) + ", 1, 1500]");
    }
    if (!weights) {
        throw MLError(MLErrorCode::invalidModel, manifest.sourceName + ": the encoder needs a weight file");
    }
    return std::make_unique<AudioEncoderNetwork>(dims, std::move(weights));
}

}  // namespace platform::whisper
