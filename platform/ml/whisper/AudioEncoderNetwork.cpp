#include "platform/ml/whisper/AudioEncoderNetwork.h"

#include <cmath>
#include <cstring>

#include "platform/ml/Kernels.h"
#include "platform/ml/MLError.h"
#include "platform/ml/TensorCopy.h"
#include "platform/ml/ThreadPool.h"

namespace platform::whisper {

namespace {

std::string layerName(int64_t index, const char* rest) {
    return "model.encoder.layers." + std::to_string(index) + "." + rest;
}

template <class Body>
void parallelRows(size_t rows, Body&& body) {
    ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) body(r);
    });
}

void addBiasRows(float* y, size_t rows, const float* bias, size_t width) {
    parallelRows(rows, [&](size_t r) {
        float* row = y + r * width;
        for (size_t i = 0; i < width; ++i) row[i] += bias[i];
    });
}

void layerNormRows(const float* x, size_t rows, size_t width, const float* gamma, const float* beta, float* y) {
    ThreadPool::shared().parallelFor(rows, 16, [&](size_t begin, size_t end) {
        kernels::layerNorm(x + begin * width, end - begin, width, gamma, beta, y + begin * width);
    });
}

void geluRows(float* x, size_t rows, size_t width) {
    ThreadPool::shared().parallelFor(rows, 8, [&](size_t begin, size_t end) {
        kernels::gelu(x + begin * width, (end - begin) * width);
    });
}

}  // namespace

AudioEncoderNetwork::AudioEncoderNetwork(const WhisperDimensions& dims, const WeightFile& w) : dims_(dims) {
    const int64_t d = dims.audioState, m = dims.melCount;
    conv1Weight_ = w.float32("model.encoder.conv1.weight", {d, m, 3});
    conv1Bias_ = w.float32("model.encoder.conv1.bias", {d});
    conv2Weight_ = w.float32("model.encoder.conv2.weight", {d, d, 3});
    conv2Bias_ = w.float32("model.encoder.conv2.bias", {d});
    positions_ = w.float32("model.encoder.embed_positions.weight", {kAudioContext, d});
    for (int64_t i = 0; i < dims.audioLayers; ++i) {
        Layer layer;
        layer.attentionNormWeight = w.float32(layerName(i, "self_attn_layer_norm.weight"), {d});
        layer.attentionNormBias = w.float32(layerName(i, "self_attn_layer_norm.bias"), {d});
        const auto q = w.float32(layerName(i, "self_attn.q_proj.weight"), {d, d});
        const auto k = w.float32(layerName(i, "self_attn.k_proj.weight"), {d, d});
        const auto v = w.float32(layerName(i, "self_attn.v_proj.weight"), {d, d});
        layer.qkvWeight.reserve(size_t(3 * d * d));
        layer.qkvWeight.insert(layer.qkvWeight.end(), q.begin(), q.end());
        layer.qkvWeight.insert(layer.qkvWeight.end(), k.begin(), k.end());
        layer.qkvWeight.insert(layer.qkvWeight.end(), v.begin(), v.end());
        const auto qb = w.float32(layerName(i, "self_attn.q_proj.bias"), {d});
        const auto vb = w.float32(layerName(i, "self_attn.v_proj.bias"), {d});
        layer.qkvBias.assign(size_t(3 * d), 0.0f);
        std::copy(qb.begin(), qb.end(), layer.qkvBias.begin());
        std::copy(vb.begin(), vb.end(), layer.qkvBias.begin() + 2 * d);
        layer.outWeight = w.float32(layerName(i, "self_attn.out_proj.weight"), {d, d});
        layer.outBias = w.float32(layerName(i, "self_attn.out_proj.bias"), {d});
        layer.mlpNormWeight = w.float32(layerName(i, "final_layer_norm.weight"), {d});
        layer.mlpNormBias = w.float32(layerName(i, "final_layer_norm.bias"), {d});
        layer.fc1Weight = w.float32(layerName(i, "fc1.weight"), {4 * d, d});
        layer.fc1Bias = w.float32(layerName(i, "fc1.bias"), {4 * d});
        layer.fc2Weight = w.float32(layerName(i, "fc2.weight"), {d, 4 * d});
        layer.fc2Bias = w.float32(layerName(i, "fc2.bias"), {d});
        layers_.push_back(std::move(layer));
    }
    finalNormWeight_ = w.float32("model.encoder.layer_norm.weight", {d});
    finalNormBias_ = w.float32("model.encoder.layer_norm.bias", {d});

    const size_t frames = size_t(kAudioContext);
    columns_.resize(std::max(size_t(kMelFrames * m * 3), frames * size_t(d * 3)));
    conv1Out_.resize(size_t(kMelFrames * d));
    x_.resize(frames * size_t(d));
    normed_.resize(frames * size_t(d));
    qkv_.resize(frames * size_t(3 * d));
    scores_.resize(frames * frames);
    attention_.resize(frames * size_t(d));
    hidden_.resize(frames * size_t(4 * d));
}

void AudioEncoderNetwork::encode(const float* mel, float* embeddings) {
    const size_t d = size_t(dims_.audioState), m = size_t(dims_.melCount), frames = size_t(kAudioContext);
    const size_t melFrames = size_t(kMelFrames);
    // conv1 (padding 1) as one product: columns[t][c*3 + k] = mel[c][t + k - 1].
    ThreadPool::shared().parallelFor(melFrames, 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns_.data() + t * m * 3;
            for (size_t c = 0; c < m; ++c) {
                for (size_t k = 0; k < 3; ++k) {
                    const int64_t source = int64_t(t + k) - 1;
                    row[c * 3 + k] = (source < 0 || source >= int64_t(melFrames)) ? 0.0f : mel[c * melFrames + size_t(source)];
                }
            }
        }
    });
    kernels::linear(columns_.data(), melFrames, m * 3, conv1Weight_.data(), conv1Bias_.data(), d, conv1Out_.data());
    geluRows(conv1Out_.data(), melFrames, d);
    // conv2 (stride 2, padding 1): columns[t][c*3 + k] = conv1Out[2t + k - 1][c].
    ThreadPool::shared().parallelFor(frames, 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns_.data() + t * d * 3;
            for (size_t k = 0; k < 3; ++k) {
                const int64_t source = int64_t(2 * t + k) - 1;
                for (size_t c = 0; c < d; ++c) {
                    row[c * 3 + k] = (source < 0 || source >= int64_t(melFrames)) ? 0.0f : conv1Out_[size_t(source) * d + c];
                }
            }
        }
    });
    kernels::linear(columns_.data(), frames, d * 3, conv2Weight_.data(), conv2Bias_.data(), d, x_.data());
    geluRows(x_.data(), frames, d);
    parallelRows(frames, [&](size_t t) {
        for (size_t c = 0; c < d; ++c) x_[t * d + c] += positions_[t * d + c];
    });
    for (const Layer& layer : layers_) runLayer(layer);
    layerNormRows(x_.data(), frames, d, finalNormWeight_.data(), finalNormBias_.data(), normed_.data());
    parallelRows(d, [&](size_t c) {
        for (size_t t = 0; t < frames; ++t) embeddings[c * frames + t] = normed_[t * d + c];
    });
}

void AudioEncoderNetwork::runLayer(const Layer& layer) {
    const size_t d = size_t(dims_.audioState), frames = size_t(kAudioContext);
    const size_t heads = size_t(dims_.audioHeads), headSize = d / heads;
    const float scale = 1.0f / std::sqrt(float(headSize));

    layerNormRows(x_.data(), frames, d, layer.attentionNormWeight.data(), layer.attentionNormBias.data(), normed_.data());
    kernels::linear(normed_.data(), frames, d, layer.qkvWeight.data(), layer.qkvBias.data(), 3 * d, qkv_.data());
    for (size_t h = 0; h < heads; ++h) {
        const float* q = qkv_.data() + h * headSize;
        const float* k = qkv_.data() + d + h * headSize;
        const float* v = qkv_.data() + 2 * d + h * headSize;
        kernels::matmul(q, k, scores_.data(), frames, frames, headSize, true, scale, 0.0f, 3 * d, 3 * d, frames);
        parallelRows(frames, [&](size_t r) { kernels::softmax(scores_.data() + r * frames, frames); });
        kernels::matmul(scores_.data(), v, attention_.data() + h * headSize, frames, headSize, frames, false, 1.0f, 0.0f,
                        frames, 3 * d, d);
    }
    // x += attention Wo^T + bo
    kernels::matmul(attention_.data(), layer.outWeight.data(), x_.data(), frames, d, d, true, 1.0f, 1.0f, d, d, d);
    addBiasRows(x_.data(), frames, layer.outBias.data(), d);

    layerNormRows(x_.data(), frames, d, layer.mlpNormWeight.data(), layer.mlpNormBias.data(), normed_.data());
    kernels::linear(normed_.data(), frames, d, layer.fc1Weight.data(), layer.fc1Bias.data(), 4 * d, hidden_.data());
    geluRows(hidden_.data(), frames, 4 * d);
    kernels::matmul(hidden_.data(), layer.fc2Weight.data(), x_.data(), frames, d, 4 * d, true, 1.0f, 1.0f, 4 * d, 4 * d, d);
    addBiasRows(x_.data(), frames, layer.fc2Bias.data(), d);
}

double AudioEncoderNetwork::flopsPerWindow() const {
    const double d = double(dims_.audioState), m = double(dims_.melCount), t = double(kAudioContext);
    const double convs = 2.0 * double(kMelFrames) * (m * 3) * d + 2.0 * t * (d * 3) * d;
    const double perLayer = 2.0 * t * d * (3 * d) + 2.0 * 2.0 * t * t * d + 2.0 * t * d * d + 2.0 * 2.0 * t * d * (4 * d);
    return convs + perLayer * double(dims_.audioLayers);
}

void AudioEncoderNetwork::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    const TensorView& mel = feature(inputs, "melspectrogram_features");
    const TensorView& embeddings = feature(outputs, "encoder_output_embeds");
    input_.resize(size_t(mel.count()));
    copyToFloat(mel, input_.data());
    output_.resize(size_t(embeddings.count()));
    encode(input_.data(), output_.data());
    copyFromFloat(output_.data(), embeddings);
}

std::unique_ptr<Network> AudioEncoderNetwork::make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) {
    const WhisperDimensions dims = WhisperDimensions::forEncoder(manifest);
    const DeclaredFeature* mel = manifest.input("melspectrogram_features");
    const DeclaredFeature* out = manifest.output("encoder_output_embeds");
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
    return std::make_unique<AudioEncoderNetwork>(dims, *weights);
}

}  // namespace platform::whisper
