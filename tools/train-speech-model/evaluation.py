"""Greedy decoding of 30 s padded windows with the PyTorch model, and word
error rate."""

import re

import numpy as np
import torch

import speech_data as sd


def normalise(text):
    return re.sub(r"[^a-z0-9' ]+", " ", text.lower().replace("%", " percent")).replace("'", "").split()


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


def word_error_rate(references, hypotheses):
    errors = words = 0
    for ref, hyp in zip(references, hypotheses):
        r, h = normalise(ref), normalise(hyp)
        errors += edit_distance(r, h)
        words += len(r)
    return errors / max(words, 1)


def padded_mel(audio, filters_t):
    window = np.zeros(sd.SAMPLE_RATE * 30, dtype=np.float32)
    audio = audio[: len(window)]
    window[: len(audio)] = audio
    return sd.log_mel(torch.from_numpy(window), filters_t)


@torch.no_grad()
def transcribe(model, audios, filters_t, batch=8, max_tokens=64):
    """Greedy decoding after <|startoftranscript|><|notimestamps|>; ids per clip."""
    model.eval()
    results = []
    for at in range(0, len(audios), batch):
        mels = torch.stack([padded_mel(a, filters_t) for a in audios[at: at + batch]])
        with torch.autocast("cpu", dtype=torch.bfloat16):
            encoded = model.encoder(mels)
            cross = model.decoder.cross_keys_values(encoded)
            tokens = torch.tensor([[sd.SOT, sd.NO_TIMESTAMPS]] * len(mels))
            done = torch.zeros(len(mels), dtype=torch.bool)
            for _ in range(max_tokens):
                logits = model.decoder(tokens, None, last_only=True, cross_kv=cross)[0][:, -1].float()
                logits[:, sd.EOT + 1:] = float("-inf")  # text and end of text only
                nxt = logits.argmax(-1)
                nxt[done] = sd.EOT
                tokens = torch.cat([tokens, nxt[:, None]], 1)
                done |= nxt == sd.EOT
                if bool(done.all()):
                    break
        for row in tokens[:, 2:].tolist():
            results.append([t for t in row[: row.index(sd.EOT)] if t < sd.EOT] if sd.EOT in row else row)
    return results
