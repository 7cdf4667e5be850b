/*
 * Double-precision reference versions of the log-mel front end, the audio encoder and one decoder
 * step, computed with plain loops from the same named tensors the runtime reads. The tests compare
 * the runtime against these results. The helpers load each tensor as doubles, and affine, norm,
 * gelu, softmax, attend and mlp build every layer from a Block gathered per call. Encoder output
 * is laid out [d x 1500], with element (i, t) at i * 1500 + t; decodeStep turns it back into
 * per-position rows and, holding no state, recomputes cross-attention keys on every call.
 */
#include "WhisperReference.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace reference {

namespace {

using platform::WeightFile;
using namespace platform::whisper;

// float32 needs the shape spelled out, so the stored shape is forwarded by rank, with every rank
// outside 1 to 3 going to the four-index call.
std::vector<double> tensor(const WeightFile& weights, const std::string& name) {
    const auto& t = weights.tensor(name);
    std::vector<int64_t> shape = t.shape;
    std::vector<float> values;
    switch (shape.size()) {
        case 1: values = weights.float32(name, {shape[0]}); break;
        case 2: values = weights.float32(name, {shape[0], shape[1]}); break;
        case 3: values = weights.float32(name, {shape[0], shape[1], shape[2]}); break;
        default: values = weights.float32(name, {shape[0], shape[1], shape[2], shape[3]}); break;
    }
    return std::vector<double>(values.begin(), values.end());
}

// y = W x + b for W [out x in].
std::vector<double> affine(const std::vector<double>& w, const std::vector<double>* b, const double* x, int64_t in, int64_t out) {
    std::vector<double> y(static_cast<size_t>(out));
    for (int64_t o = 0; o < out; ++o) {
        double sum = b ? (*b)[size_t(o)] : 0.0;
        for (int64_t i = 0; i < in; ++i) sum += w[size_t(o * in + i)] * x[i];
        y[size_t(o)] = sum;
    }
    return y;
}

// This is a layer norm with population variance (divided by width) and 1e-5 added inside the
// square root.
std::vector<double> norm(const double* x, int64_t width, const std::vector<double>& gamma, const std::vector<double>& beta) {
    double mean = 0, variance = 0;
    for (int64_t i = 0; i < width; ++i) mean += x[i];
    mean /= double(width);
    for (int64_t i = 0; i < width; ++i) variance += (x[i] - mean) * (x[i] - mean);
    variance /= double(width);
    std::vector<double> y(static_cast<size_t>(width));
    for (int64_t i = 0; i < width; ++i) y[size_t(i)] = (x[i] - mean) / std::sqrt(variance + 1e-5) * gamma[size_t(i)] + beta[size_t(i)];
    return y;
}

// This is the erf form of GELU, not the tanh approximation.
double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

// Subtracting the maximum keeps exp from overflowing: {1000, 999} becomes {1, 0.368}, which
// normalises to {0.731, 0.269}. x must be non-empty, because the maximum is dereferenced.
void softmax(std::vector<double>& x) {
    const double maximum = *std::max_element(x.begin(), x.end());
    double sum = 0;
    for (double& v : x) sum += (v = std::exp(v - maximum));
    for (double& v : x) v /= sum;
}

// As block() fills them, the first row holds the self-attention norm and projections, the second
// the encoder_attn set and the third the final norm with fc1 and fc2. No key bias is held in
// either attention.
struct Block {
    std::vector<double> n1w, n1b, qw, qb, kw, vw, vb, ow, ob;
    std::vector<double> cnw, cnb, cqw, cqb, ckw, cvw, cvb, cow, cob;
    std::vector<double> n2w, n2b, f1w, f1b, f2w, f2b;
};

// With cross false, the encoder_attn members stay empty, because encoder layers are read without
// those tensors.
Block block(const WeightFile& w, const std::string& prefix, bool cross) {
    Block b;
    b.n1w = tensor(w, prefix + "self_attn_layer_norm.weight");
    b.n1b = tensor(w, prefix + "self_attn_layer_norm.bias");
    b.qw = tensor(w, prefix + "self_attn.q_proj.weight");
    b.qb = tensor(w, prefix + "self_attn.q_proj.bias");
    b.kw = tensor(w, prefix + "self_attn.k_proj.weight");
    b.vw = tensor(w, prefix + "self_attn.v_proj.weight");
    b.vb = tensor(w, prefix + "self_attn.v_proj.bias");
    b.ow = tensor(w, prefix + "self_attn.out_proj.weight");
    b.ob = tensor(w, prefix + "self_attn.out_proj.bias");
    if (cross) {
        b.cnw = tensor(w, prefix + "encoder_attn_layer_norm.weight");
        b.cnb = tensor(w, prefix + "encoder_attn_layer_norm.bias");
        b.cqw = tensor(w, prefix + "encoder_attn.q_proj.weight");
        b.cqb = tensor(w, prefix + "encoder_attn.q_proj.bias");
        b.ckw = tensor(w, prefix + "encoder_attn.k_proj.weight");
        b.cvw = tensor(w, prefix + "encoder_attn.v_proj.weight");
        b.cvb = tensor(w, prefix + "encoder_attn.v_proj.bias");
        b.cow = tensor(w, prefix + "encoder_attn.out_proj.weight");
        b.cob = tensor(w, prefix + "encoder_attn.out_proj.bias");
    }
    b.n2w = tensor(w, prefix + "final_layer_norm.weight");
    b.n2b = tensor(w, prefix + "final_layer_norm.bias");
    b.f1w = tensor(w, prefix + "fc1.weight");
    b.f1b = tensor(w, prefix + "fc1.bias");
    b.f2w = tensor(w, prefix + "fc2.weight");
    b.f2b = tensor(w, prefix + "fc2.bias");
    return b;
}

// Attention of one query over keys/values given per position ([n x d] rows).
std::vector<double> attend(const std::vector<double>& q, const std::vector<std::vector<double>>& keys,
                           const std::vector<std::vector<double>>& values, int64_t heads, int64_t d,
                           std::vector<std::vector<double>>* weightsPerHead) {
    // This assumes heads divides d; for d 32 and 2 heads, each head has 16 values and scores are
    // scaled by 0.25.
    const int64_t headSize = d / heads;
    std::vector<double> out(static_cast<size_t>(d), 0.0);
    for (int64_t h = 0; h < heads; ++h) {
        std::vector<double> scores(keys.size());
        for (size_t s = 0; s < keys.size(); ++s) {
            double dot = 0;
            for (int64_t i = 0; i < headSize; ++i) dot += q[size_t(h * headSize + i)] * keys[s][size_t(h * headSize + i)];
            scores[s] = dot / std::sqrt(double(headSize));
        }
        softmax(scores);
        for (size_t s = 0; s < keys.size(); ++s) {
            for (int64_t i = 0; i < headSize; ++i) out[size_t(h * headSize + i)] += scores[s] * values[s][size_t(h * headSize + i)];
        }
        // One weight row per head is appended in head order, so a caller indexes it by head
        // number.
        if (weightsPerHead) weightsPerHead->push_back(scores);
    }
    return out;
}

// The pre-norm MLP adds its output to x in place as a residual.
void mlp(std::vector<double>& x, const Block& b, int64_t d) {
    const auto h = norm(x.data(), d, b.n2w, b.n2b);
    auto hidden = affine(b.f1w, &b.f1b, h.data(), d, 4 * d);
    for (double& v : hidden) v = gelu(v);
    const auto out = affine(b.f2w, &b.f2b, hidden.data(), 4 * d, d);
    for (int64_t i = 0; i < d; ++i) x[size_t(i)] += out[size_t(i)];
}

}  // namespace

Matrix logMel(const std::vector<float>& audio, const WeightFile& weights, int64_t melCount) {
    const int64_t n = kFFTSize, bins = kFrequencyBins, hop = kHopLength, frames = kMelFrames;
    const auto filters = tensor(weights, "mel_filters");
    std::vector<double> window(static_cast<size_t>(n)), cosines(static_cast<size_t>(n * bins)), sines(static_cast<size_t>(n * bins));
    // This is a periodic Hann window, dividing by n rather than n - 1.
    for (int64_t i = 0; i < n; ++i) window[size_t(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
    // The DFT tables cover only bins 0 to bins-1, enough for the power at non-negative
    // frequencies.
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = 0; k < bins; ++k) {
            cosines[size_t(i * bins + k)] = std::cos(2 * std::numbers::pi * double(i * k) / double(n));
            sines[size_t(i * bins + k)] = std::sin(2 * std::numbers::pi * double(i * k) / double(n));
        }
    }
    // Reflect padding by n/2 on both sides; frame t is centred on sample t * hop.
    auto sample = [&](int64_t index) {
        // Reflection skips the edge sample: padded index n/2 - 1 maps to sample 1, and one past
        // the end maps to size - 2.
        int64_t j = index - n / 2;
        if (j < 0) j = -j;
        if (j >= int64_t(audio.size())) j = 2 * (int64_t(audio.size()) - 1) - j;
        return double(audio[size_t(j)]);
    };
    Matrix mel(static_cast<size_t>(melCount * frames));
    std::vector<double> frame(static_cast<size_t>(n)), power(static_cast<size_t>(bins));
    double maximum = -1e300;
    for (int64_t t = 0; t < frames; ++t) {
        // Frame t covers original samples t * hop - n/2 up to t * hop + n/2 - 1.
        for (int64_t i = 0; i < n; ++i) frame[size_t(i)] = sample(t * hop + i) * window[size_t(i)];
        for (int64_t k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int64_t i = 0; i < n; ++i) {
                re += frame[size_t(i)] * cosines[size_t(i * bins + k)];
                im -= frame[size_t(i)] * sines[size_t(i * bins + k)];
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int64_t m = 0; m < melCount; ++m) {
            double sum = 0;
            for (int64_t k = 0; k < bins; ++k) sum += filters[size_t(m * bins + k)] * power[size_t(k)];
            // The 1e-10 floor keeps log10 at -10 or above, even for silence.
            const double value = std::log10(std::max(sum, 1e-10));
            mel[size_t(m * frames + t)] = value;
            maximum = std::max(maximum, value);
        }
    }
    // Values are clamped to 8 decades below the global maximum, then mapped by (v + 4) / 4. With a
    // maximum of 0.5, the floor -7.5 becomes -0.875 and the top becomes 1.125.
    for (double& value : mel) value = (std::max(value, maximum - 8.0) + 4.0) / 4.0;
    return mel;
}

Matrix encode(const Matrix& mel, const WeightFile& w, const WhisperDimensions& dims) {
    const int64_t d = dims.audioState, m = dims.melCount, frames = kMelFrames, context = kAudioContext;
    const auto c1w = tensor(w, "model.encoder.conv1.weight"), c1b = tensor(w, "model.encoder.conv1.bias");
    const auto c2w = tensor(w, "model.encoder.conv2.weight"), c2b = tensor(w, "model.encoder.conv2.bias");
    const auto positions = tensor(w, "model.encoder.embed_positions.weight");
    // conv1: [d x 3000], padding 1.
    std::vector<double> a(static_cast<size_t>(d * frames));
    for (int64_t o = 0; o < d; ++o) {
        for (int64_t t = 0; t < frames; ++t) {
            double sum = c1b[size_t(o)];
            for (int64_t c = 0; c < m; ++c) {
                for (int64_t k = 0; k < 3; ++k) {
                    // The kernel is centred; out-of-range taps are skipped, which acts as zero
                    // padding of 1.
                    const int64_t s = t + k - 1;
                    if (s >= 0 && s < frames) sum += c1w[size_t((o * m + c) * 3 + k)] * mel[size_t(c * frames + s)];
                }
            }
            a[size_t(o * frames + t)] = gelu(sum);
        }
    }
    // conv2: stride 2, padding 1 -> x [1500 rows x d].
    std::vector<std::vector<double>> x(static_cast<size_t>(context), std::vector<double>(size_t(d)));
    for (int64_t o = 0; o < d; ++o) {
        for (int64_t t = 0; t < context; ++t) {
            double sum = c2b[size_t(o)];
            for (int64_t c = 0; c < d; ++c) {
                for (int64_t k = 0; k < 3; ++k) {
                    // Output t reads input frames 2t - 1 to 2t + 1, so t = 0 reads only frames 0
                    // and 1.
                    const int64_t s = 2 * t + k - 1;
                    if (s >= 0 && s < frames) sum += c2w[size_t((o * d + c) * 3 + k)] * a[size_t(c * frames + s)];
                }
            }
            // The positional table is [1500 x d], indexed by output position.
            x[size_t(t)][size_t(o)] = gelu(sum) + positions[size_t(t * d + o)];
        }
    }
    for (int64_t l = 0; l < dims.audioLayers; ++l) {
        const Block b = block(w, "model.encoder.layers." + std::to_string(l) + ".", false);
        // Keys and values for all 1500 positions are built first, because every query attends to
        // all of them without a mask.
        std::vector<std::vector<double>> q(static_cast<size_t>(context)), k(static_cast<size_t>(context)), v(static_cast<size_t>(context));
        for (int64_t t = 0; t < context; ++t) {
            const auto h = norm(x[size_t(t)].data(), d, b.n1w, b.n1b);
            q[size_t(t)] = affine(b.qw, &b.qb, h.data(), d, d);
            k[size_t(t)] = affine(b.kw, nullptr, h.data(), d, d);
            v[size_t(t)] = affine(b.vw, &b.vb, h.data(), d, d);
        }
        for (int64_t t = 0; t < context; ++t) {
            const auto attended = attend(q[size_t(t)], k, v, dims.audioHeads, d, nullptr);
            const auto out = affine(b.ow, &b.ob, attended.data(), d, d);
            for (int64_t i = 0; i < d; ++i) x[size_t(t)][size_t(i)] += out[size_t(i)];
            // The MLP may update position t at once, because attention already used q, k and v
            // built from the pre-update rows.
            mlp(x[size_t(t)], b, d);
        }
    }
    const auto fw = tensor(w, "model.encoder.layer_norm.weight"), fb = tensor(w, "model.encoder.layer_norm.bias");
    Matrix out(static_cast<size_t>(d * context));
    for (int64_t t = 0; t < context; ++t) {
        const auto y = norm(x[size_t(t)].data(), d, fw, fb);
        // The transpose restores the [d x 1500] layout the runtime emits.
        for (int64_t i = 0; i < d; ++i) out[size_t(i * context + t)] = y[size_t(i)];
    }
    return out;
}

DecoderStep decodeStep(int32_t token, int32_t position, const Matrix& keyCache, const Matrix& valueCache, int64_t slots,
                       int64_t updateSlot, const std::vector<bool>& open, const Matrix& encoderOutput,
                       const WeightFile& w, const WhisperDimensions& dims,
                       const std::vector<std::pair<int64_t, int64_t>>& alignmentHeads) {
    const int64_t d = dims.textState, context = kAudioContext;
    const auto embeddings = tensor(w, "model.decoder.embed_tokens.weight");
    const auto positions = tensor(w, "model.decoder.embed_positions.weight");
    std::vector<double> x(static_cast<size_t>(d));
    // The position selects a row of the 448-row positional table, and the token a row of the
    // embedding table.
    for (int64_t i = 0; i < d; ++i) x[size_t(i)] = embeddings[size_t(token * d + i)] + positions[size_t(position * d + i)];
    std::vector<std::vector<double>> encoderRows(static_cast<size_t>(context), std::vector<double>(size_t(d)));
    for (int64_t t = 0; t < context; ++t) {
        for (int64_t i = 0; i < d; ++i) encoderRows[size_t(t)][size_t(i)] = encoderOutput[size_t(i * context + t)];
    }
    DecoderStep step;
    step.alignment.assign(size_t(context), 0.0);
    for (int64_t l = 0; l < dims.textLayers; ++l) {
        const Block b = block(w, "model.decoder.layers." + std::to_string(l) + ".", true);
        const auto h = norm(x.data(), d, b.n1w, b.n1b);
        const auto q = affine(b.qw, &b.qb, h.data(), d, d);
        const auto k = affine(b.kw, nullptr, h.data(), d, d);
        const auto v = affine(b.vw, &b.vb, h.data(), d, d);
        // Updates are concatenated per layer, so layer l occupies elements l * d to (l + 1) * d -
        // 1.
        step.keyUpdates.insert(step.keyUpdates.end(), k.begin(), k.end());
        step.valueUpdates.insert(step.valueUpdates.end(), v.begin(), v.end());
        std::vector<std::vector<double>> keys, values;
        // Closed slots are skipped, and the update slot uses this step's key and value. Other
        // slots read cache row l * d + i at column s, which matches the host's row * slots + slot
        // layout.
        for (int64_t s = 0; s < slots; ++s) {
            if (!open[size_t(s)]) continue;
            if (s == updateSlot) {
                keys.push_back(k);
                values.push_back(v);
                continue;
            }
            std::vector<double> key(static_cast<size_t>(d)), value(static_cast<size_t>(d));
            for (int64_t i = 0; i < d; ++i) {
                key[size_t(i)] = keyCache[size_t((l * d + i) * slots + s)];
                value[size_t(i)] = valueCache[size_t((l * d + i) * slots + s)];
            }
            keys.push_back(key);
            values.push_back(value);
        }
        // The softmax weighting ignores slot order, so only which slots are open affects the
        // result.
        auto attended = attend(q, keys, values, dims.textHeads, d, nullptr);
        auto out = affine(b.ow, &b.ob, attended.data(), d, d);
        for (int64_t i = 0; i < d; ++i) x[size_t(i)] += out[size_t(i)];

        const auto hc = norm(x.data(), d, b.cnw, b.cnb);
        const auto qc = affine(b.cqw, &b.cqb, hc.data(), d, d);
        std::vector<std::vector<double>> crossKeys, crossValues;
        for (int64_t t = 0; t < context; ++t) {
            crossKeys.push_back(affine(b.ckw, nullptr, encoderRows[size_t(t)].data(), d, d));
            crossValues.push_back(affine(b.cvw, &b.cvb, encoderRows[size_t(t)].data(), d, d));
        }
        std::vector<std::vector<double>> headWeights;
        attended = attend(qc, crossKeys, crossValues, dims.textHeads, d, &headWeights);
        for (const auto& [layer, head] : alignmentHeads) {
            if (layer != l) continue;
            // Each listed head adds its weights divided by the total number of listed heads, so
            // two heads contribute half each. Layers with no listed head add nothing.
            for (int64_t t = 0; t < context; ++t) step.alignment[size_t(t)] += headWeights[size_t(head)][size_t(t)] / double(alignmentHeads.size());
        }
        out = affine(b.cow, &b.cob, attended.data(), d, d);
        for (int64_t i = 0; i < d; ++i) x[size_t(i)] += out[size_t(i)];
        mlp(x, b, d);
    }
    const auto y = norm(x.data(), d, tensor(w, "model.decoder.layer_norm.weight"), tensor(w, "model.decoder.layer_norm.bias"));
    // Logits reuse the token embedding matrix as the output projection, with no bias.
    step.logits = affine(embeddings, nullptr, y.data(), d, dims.vocabularySize);
    return step;
}

}  // namespace reference
