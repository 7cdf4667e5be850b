"""A Whisper-architecture encoder-decoder in PyTorch whose parameter names are
the published checkpoint names, so a state dict is written out unchanged.

The convolutions are computed as unfold plus matrix product (the first one in
fp32): PyTorch 1.13's conv1d backward pass gives NaN in bf16 and random
weight-gradient spikes in fp32 on these CPUs.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F


def sinusoids(length, channels):
    half = channels // 2
    increment = math.log(10000) / (half - 1)
    inv = torch.exp(-increment * torch.arange(half, dtype=torch.float64))
    angles = torch.arange(length, dtype=torch.float64)[:, None] * inv[None, :]
    return torch.cat([torch.sin(angles), torch.cos(angles)], dim=1).float()


class Conv1d(nn.Module):
    """Kernel-3, padding-1 convolution with conv1d's parameter shapes."""

    def __init__(self, cin, cout, stride, fp32=False):
        super().__init__()
        self.weight = nn.Parameter(torch.empty(cout, cin, 3))
        self.bias = nn.Parameter(torch.zeros(cout))
        self.stride = stride
        self.fp32 = fp32
        # Kaiming-normal: with the default init the audio part of the output is
        # tiny next to the positions and the encoder hears almost nothing.
        nn.init.normal_(self.weight, std=math.sqrt(2.0 / (cin * 3)))

    def forward(self, x):  # x [B, C, T] -> [B, T', C']
        x = F.pad(x, (1, 1))
        cols = x.unfold(2, 3, self.stride)  # [B, C, T', 3]
        cols = cols.permute(0, 2, 1, 3).reshape(x.shape[0], cols.shape[2], -1)
        w = self.weight.reshape(self.weight.shape[0], -1)
        if self.fp32:
            with torch.autocast("cpu", enabled=False):
                return cols.float() @ w.float().t() + self.bias.float()
        return F.linear(cols, w, self.bias)


class LayerNorm(nn.LayerNorm):
    """Layer norm in fp32 whatever the autocast type of its input."""

    def forward(self, x):
        with torch.autocast("cpu", enabled=False):
            return F.layer_norm(x.float(), self.normalized_shape, self.weight, self.bias, self.eps).to(x.dtype)


class Attention(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.heads = heads
        self.q_proj = nn.Linear(d, d)
        self.k_proj = nn.Linear(d, d, bias=False)
        self.v_proj = nn.Linear(d, d)
        self.out_proj = nn.Linear(d, d)

    def keys_values(self, source):
        b, s, _ = source.shape
        k = self.k_proj(source).view(b, s, self.heads, -1).transpose(1, 2)
        v = self.v_proj(source).view(b, s, self.heads, -1).transpose(1, 2)
        return k, v

    def forward(self, x, source=None, causal=False, want_weights=False, kv=None):
        """`kv`: the keys and values of `source`, computed once for many calls."""
        b, n, d = x.shape
        h = self.heads
        q = self.q_proj(x).view(b, n, h, -1).transpose(1, 2)
        k, v = kv if kv is not None else self.keys_values(x if source is None else source)
        # Scaling q (not the scores) and a softmax in the compute type keep
        # the large score tensors free of type conversions, which dominate
        # the step time on these CPUs.
        scores = (q * (q.shape[-1] ** -0.5)) @ k.transpose(-1, -2)
        if causal:
            mask = torch.ones(n, n, dtype=torch.bool).triu(1)
            scores = scores.masked_fill(mask, float("-inf"))
        weights = torch.softmax(scores, dim=-1, dtype=scores.dtype)
        out = (weights @ v).transpose(1, 2).reshape(b, n, d)
        return self.out_proj(out), (weights if want_weights else None)


class Block(nn.Module):
    def __init__(self, d, heads, cross):
        super().__init__()
        self.self_attn = Attention(d, heads)
        self.self_attn_layer_norm = LayerNorm(d)
        if cross:
            self.encoder_attn = Attention(d, heads)
            self.encoder_attn_layer_norm = LayerNorm(d)
        self.fc1 = nn.Linear(d, 4 * d)
        self.fc2 = nn.Linear(4 * d, d)
        self.final_layer_norm = LayerNorm(d)

    def forward(self, x, audio=None, causal=False, want_weights=False, kv=None):
        x = x + self.self_attn(self.self_attn_layer_norm(x), causal=causal)[0]
        weights = None
        if audio is not None or kv is not None:
            y, weights = self.encoder_attn(self.encoder_attn_layer_norm(x), audio, want_weights=want_weights, kv=kv)
            x = x + y
        x = x + self.fc2(F.gelu(self.fc1(self.final_layer_norm(x))))
        return x, weights


class Encoder(nn.Module):
    def __init__(self, n_mels, d, heads, layers, ctx=1500):
        super().__init__()
        self.conv1 = Conv1d(n_mels, d, 1, fp32=True)
        self.conv2 = Conv1d(d, d, 2)
        self.embed_positions = nn.Embedding(ctx, d)
        self.embed_positions.weight.data.copy_(sinusoids(ctx, d))
        self.embed_positions.weight.requires_grad_(False)
        self.layers = nn.ModuleList(Block(d, heads, False) for _ in range(layers))
        self.layer_norm = LayerNorm(d)

    def forward(self, mel):  # [B, n_mels, T] -> [B, T/2, d]
        x = F.gelu(self.conv1(mel)).transpose(1, 2)
        x = F.gelu(self.conv2(x))
        x = x + self.embed_positions.weight[: x.shape[1]].to(x.dtype)
        for layer in self.layers:
            x = layer(x)[0]
        return self.layer_norm(x)


class Decoder(nn.Module):
    def __init__(self, vocab, d, heads, layers, ctx=448):
        super().__init__()
        self.embed_tokens = nn.Embedding(vocab, d)
        self.embed_positions = nn.Embedding(ctx, d)
        nn.init.normal_(self.embed_tokens.weight, std=0.02)
        nn.init.normal_(self.embed_positions.weight, std=0.01)
        self.layers = nn.ModuleList(Block(d, heads, True) for _ in range(layers))
        self.layer_norm = LayerNorm(d)

    def cross_keys_values(self, audio):
        return [layer.encoder_attn.keys_values(audio) for layer in self.layers]

    def forward(self, tokens, audio, want_weights=False, last_only=False, cross_kv=None):
        x = self.embed_tokens(tokens) + self.embed_positions.weight[: tokens.shape[1]]
        weights = []
        for i, layer in enumerate(self.layers):
            x, w = layer(x, audio, causal=True, want_weights=want_weights, kv=cross_kv[i] if cross_kv else None)
            weights.append(w)
        x = self.layer_norm(x[:, -1:] if last_only else x)
        return x @ self.embed_tokens.weight.t().to(x.dtype), weights


class WhisperModel(nn.Module):
    def __init__(self, config):
        super().__init__()
        self.config = config
        self.encoder = Encoder(config["num_mel_bins"], config["d_model"], config["encoder_attention_heads"],
                               config["encoder_layers"], config["max_source_positions"])
        self.decoder = Decoder(config["vocab_size"], config["d_model"], config["decoder_attention_heads"],
                               config["decoder_layers"], config["max_target_positions"])


class Trainable(nn.Module):
    """The exported model plus the phoneme CTC head used only in training."""

    def __init__(self, config, phoneme_classes):
        super().__init__()
        self.model = WhisperModel(config)
        self.ctc_head = nn.Linear(config["d_model"], phoneme_classes)

    def published_state(self):
        return {k: v for k, v in self.state_dict().items() if k.startswith("model.")}


def published_config(d_model=384, encoder_layers=4, decoder_layers=2, heads=6, vocab=51864):
    """The fields of a published checkpoint's config.json for an English-only model."""
    return {
        "architectures": ["WhisperForConditionalGeneration"],
        "model_type": "whisper",
        "activation_function": "gelu",
        "d_model": d_model,
        "encoder_layers": encoder_layers,
        "decoder_layers": decoder_layers,
        "encoder_attention_heads": heads,
        "decoder_attention_heads": heads,
        "encoder_ffn_dim": 4 * d_model,
        "decoder_ffn_dim": 4 * d_model,
        "num_hidden_layers": encoder_layers,
        "num_mel_bins": 80,
        "vocab_size": vocab,
        "max_source_positions": 1500,
        "max_target_positions": 448,
        "bos_token_id": 50257,
        "decoder_start_token_id": 50257,
        "eos_token_id": 50256,
        "pad_token_id": 50256,
        "scale_embedding": False,
        "is_encoder_decoder": True,
        "use_cache": True,
        "torch_dtype": "float32",
    }
