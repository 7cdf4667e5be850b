#!/usr/bin/python3
"""Trains a small Whisper-architecture English model on espeak-ng speech.

Run by hand (never in CI), with Debian's python3 and python3-torch:

  MALLOC_CONF=dirty_decay_ms:60000,muzzy_decay_ms:60000 LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 nice -n 19 \
    /usr/bin/python3 tools/train-speech-model/train.py --work "$WORK" --until 03:00

WORK is a training folder of your own (data, checkpoints and the log go
there); it resumes from WORK/last.pt when that exists. See README.md beside it.
"""

import argparse
import datetime
import json
import math
import multiprocessing as mp
import os
import pickle
import random
import shutil
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkpoint_io  # noqa: E402
import evaluation  # noqa: E402
import speech_data as sd  # noqa: E402
from whisper_model import Trainable, published_config  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def log(work, text):
    line = f"{datetime.datetime.utcnow():%Y-%m-%d %H:%M:%S} {text}"
    print(line, flush=True)
    with open(os.path.join(work, "log.txt"), "a") as stream:
        stream.write(line + "\n")


# ---------------------------------------------------------------- data preparation

def prepare_texts(args):
    path = os.path.join(args.work, "texts.json")
    if os.path.exists(path):
        with open(path) as stream:
            return json.load(stream)
    sentences = sd.fortune_sentences() + sd.number_sentences(3000, seed=7)
    train = [s for s in sentences if not sd.is_held_out(s)]
    held = [s for s in sentences if sd.is_held_out(s)]
    tokens = sd.tokenize(train, args.tokenize_tool, args.tokenizer)
    texts = {"train": train, "train_tokens": tokens, "held_out": held}
    with open(path, "w") as stream:
        json.dump(texts, stream)
    return texts


SHARD = 1000  # clips per data file


def shard_path(work, index):
    return os.path.join(work, "clips", f"shard-{index:03d}.pkl")


def make_shard(work, texts, index, workers):
    clips = sd.make_clips(texts["train"], SHARD, seed=11 + index, workers=workers)
    path = shard_path(work, index)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as stream:
        pickle.dump(clips, stream, protocol=4)
    os.replace(path + ".tmp", path)


def load_shards(work, loaded, clips):
    """Adds the shards not yet loaded to `clips`; returns the new count of shards."""
    while os.path.exists(shard_path(work, loaded)):
        with open(shard_path(work, loaded), "rb") as stream:
            shard = pickle.load(stream)
        for key in clips:
            clips[key].extend(shard[key])
        loaded += 1
    return loaded


def prepare_clips(args, texts):
    """The clips made so far, making shards first until --min-clips exist."""
    index = 0
    while os.path.exists(shard_path(args.work, index)):
        index += 1
    while index * SHARD < args.min_clips:
        make_shard(args.work, texts, index, args.data_workers + args.threads)
        log(args.work, f"clip shard {index} written")
        index += 1
    clips = {"sentence": [], "audio": [], "phonemes": []}
    load_shards(args.work, 0, clips)
    return clips, index


def generate_more(args, texts, index):
    """Keeps adding shards during training until --clips exist (one process)."""
    os.nice(5)
    while index * SHARD < args.clips:
        make_shard(args.work, texts, index, 1)
        index += 1


def prepare_eval(args, texts):
    path = os.path.join(args.work, "eval.pkl")
    if os.path.exists(path):
        with open(path, "rb") as stream:
            return pickle.load(stream)
    items = sd.held_out_set(texts["held_out"], args.eval_count)
    audio = [sd.speak(sentence, voice, speed, pitch, want_phonemes=False)[0] for _, sentence, voice, speed, pitch in items]
    data = {"items": items, "audio": audio}
    with open(path, "wb") as stream:
        pickle.dump(data, stream)
    return data


# ---------------------------------------------------------------- batches

def make_batch(clips, tokens, rng, filters_t, long_windows, corrupt, stage):
    """`stage`: "clean" (single unaugmented utterances without timestamps),
    "unaugmented" (the full packing without augmentation) or "full"."""
    single = stage == "clean"
    if long_windows:
        seconds, most, size = 30, 9, 4
    else:
        seconds, most, size = 10, 1 if single else 2, 12
    items = [sd.pack_window(clips, tokens, rng, seconds, most, timestamps_share=0.0 if single else 0.5,
                            corrupt=corrupt, clean=stage != "full") for _ in range(size)]
    mel = torch.stack([sd.log_mel(torch.from_numpy(w), filters_t) for w, *_ in items])
    n = max(len(d) for _, d, *_ in items)
    inputs = torch.full((size, n), sd.EOT, dtype=torch.long)
    targets = torch.full((size, n), -100, dtype=torch.long)
    spans = torch.full((size, n, 2), -1, dtype=torch.long)
    for b, (_, d, t, s, _) in enumerate(items):
        inputs[b, : len(d)] = torch.tensor(d)
        targets[b, : len(t)] = torch.tensor(t)
        spans[b, : len(s)] = torch.tensor(s)
    phonemes = [torch.tensor(p, dtype=torch.long) for *_, p in items]
    return mel, inputs, targets, spans, phonemes


def producer(queue, progress, clips, shards, work, tokens, seed, short_share, corrupt, stage):
    torch.set_num_threads(1)
    rng = random.Random(seed)
    filters_t = torch.from_numpy(sd.mel_filters())
    batches = 0
    while True:
        batches += 1
        if batches % 200 == 0:
            shards = load_shards(work, shards, clips)
        p = progress.value
        # Curriculum: short windows with one or two utterances first, then
        # packed 30 s windows; a few long windows early keep the padded tail
        # familiar.
        long_windows = stage != "clean" and rng.random() < (0.15 if p < short_share else 1.0)
        queue.put(make_batch(clips, tokens, rng, filters_t, long_windows, corrupt, stage))


# ---------------------------------------------------------------- losses

def guided_attention_loss(weights, spans):
    """Share of each text token's cross-attention that falls outside its utterance's span."""
    b, n, _ = spans.shape
    frames = weights[0].shape[-1]
    pos = torch.arange(frames)
    inside = (pos[None, None, :] >= spans[..., :1]) & (pos[None, None, :] < spans[..., 1:])  # [B, N, S]
    valid = spans[..., 0] >= 0
    if not bool(valid.any()):
        return torch.zeros(())
    total = 0.0
    for w in weights:
        mass = (w.float() * inside[:, None].float()).sum(-1)  # [B, H, N]
        total = total + ((1 - mass) * valid[:, None].float()).sum() / (valid.sum() * w.shape[1])
    return total / len(weights)


def diagonal_penalty(spans, frames):
    """Per text token, a penalty over the encoder frames that grows with the
    distance from where the token should be heard: the k-th of an utterance's
    n tokens near k/n of its span. Speech is spoken in order, so this tells
    the cross-attention where to look long before the encoder's features
    alone would. Returns ([B, N, S] penalties, [B, N] validity)."""
    b, n, _ = spans.shape
    centre = torch.zeros(b, n)
    sigma = torch.ones(b, n)
    s = spans.tolist()
    for i in range(b):
        j = 0
        while j < n:
            start, end = s[i][j]
            if start < 0:
                j += 1
                continue
            k = j
            while k < n and s[i][k] == [start, end]:
                k += 1
            count = k - j
            for m in range(count):
                centre[i, j + m] = start + (m + 0.5) / count * (end - start)
                sigma[i, j + m] = 0.15 * (end - start) + 8.0
            j = k
    pos = torch.arange(frames, dtype=torch.float32)
    penalty = 1.0 - torch.exp(-((pos[None, None, :] - centre[..., None]) ** 2) / (2 * sigma[..., None] ** 2))
    return penalty, spans[..., 0] >= 0


def diagonal_attention_loss(weights, spans):
    """Mean over text tokens, heads and layers of the attention-weighted penalty."""
    penalty, valid = diagonal_penalty(spans, weights[0].shape[-1])
    if not bool(valid.any()):
        return torch.zeros(())
    total = 0.0
    for w in weights:
        cost = (w.float() * penalty[:, None]).sum(-1)  # [B, H, N]
        total = total + (cost * valid[:, None].float()).sum() / (valid.sum() * w.shape[1])
    return total / len(weights)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="the training folder: data, checkpoints and the log")
    parser.add_argument("--tokenizer", default=os.path.join(REPO, "tests/data/tokenizers/whisper-english"))
    parser.add_argument("--tokenize-tool", default=os.path.join(REPO, "build/bin/tokenize-text"))
    parser.add_argument("--budget-minutes", type=float, default=None)
    parser.add_argument("--until", default=None, help="UTC HH:MM at which to stop")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--data-workers", type=int, default=1)
    parser.add_argument("--clips", type=int, default=16000, help="clips to make in all, in the background")
    parser.add_argument("--min-clips", type=int, default=2000, help="clips to make before training starts")
    parser.add_argument("--eval-count", type=int, default=24)
    parser.add_argument("--eval-minutes", type=float, default=20)
    parser.add_argument("--checkpoint-minutes", type=float, default=5)
    parser.add_argument("--encoder-layers", type=int, default=4)
    parser.add_argument("--decoder-layers", type=int, default=2)
    parser.add_argument("--heads", type=int, default=6)
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--short-share", type=float, default=0.6)
    parser.add_argument("--corrupt", type=float, default=0.3)
    parser.add_argument("--ctc-weight", type=float, default=0.5)
    parser.add_argument("--guide-weight", type=float, default=1.0)
    parser.add_argument("--diagonal-weight", type=float, default=1.0)
    parser.add_argument("--clean", action="store_true",
                        help="a stage of single clean utterances in 10 s windows, without timestamps, "
                             "at the CTC weight given throughout")
    parser.add_argument("--no-augment", action="store_true",
                        help="the full window packing, with timestamps, from the clips as spoken")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--log-every", type=int, default=50)
    args = parser.parse_args()
    stage = "clean" if args.clean else "unaugmented" if args.no_augment else "full"

    os.makedirs(args.work, exist_ok=True)
    torch.set_num_threads(args.threads)
    started = time.time()
    if args.until:
        now = datetime.datetime.utcnow()
        hour, minute = map(int, args.until.split(":"))
        end = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
        if end <= now:
            end += datetime.timedelta(days=1)
        budget = (end - now).total_seconds()
    else:
        budget = (args.budget_minutes or 60) * 60

    texts = prepare_texts(args)
    log(args.work, f"{len(texts['train'])} training sentences, {len(texts['held_out'])} held out")
    clips, shards = prepare_clips(args, texts)
    eval_data = prepare_eval(args, texts)
    log(args.work, f"{len(clips['audio'])} clips, {sum(len(a) for a in clips['audio']) / 16000 / 3600:.1f} h of speech; "
                   f"{len(eval_data['audio'])} held-out clips; data ready after {time.time() - started:.0f} s")

    config = published_config(encoder_layers=args.encoder_layers, decoder_layers=args.decoder_layers, heads=args.heads)
    torch.manual_seed(args.seed)
    model = Trainable(config, sd.PHONEME_CLASSES)
    decay = [p for n, p in model.named_parameters() if p.requires_grad and p.dim() >= 2]
    no_decay = [p for n, p in model.named_parameters() if p.requires_grad and p.dim() < 2]
    optimizer = torch.optim.AdamW([{"params": decay, "weight_decay": 0.01}, {"params": no_decay, "weight_decay": 0.0}],
                                  lr=args.lr, betas=(0.9, 0.98))
    state = {"step": 0, "seconds": 0.0, "best_wer": None, "history": []}
    last = os.path.join(args.work, "last.pt")
    if os.path.exists(last):
        saved = torch.load(last)
        model.load_state_dict(saved["model"])
        optimizer.load_state_dict(saved["optimizer"])
        state = saved["state"]
        log(args.work, f"resumed at step {state['step']} after {state['seconds'] / 60:.1f} min of training")
    config_note = {k: config[k] for k in ("encoder_layers", "decoder_layers", "encoder_attention_heads", "d_model")}
    log(args.work, f"model {config_note}, {sum(p.numel() for p in model.model.parameters()) / 1e6:.1f} M parameters; "
                   f"budget {budget / 60:.0f} min")

    progress = mp.Value("d", 0.0)
    queue = mp.Queue(maxsize=6)
    workers = [mp.Process(target=producer, args=(queue, progress, clips, shards, args.work, texts["train_tokens"],
                                                 args.seed * 1000 + state["step"] + i, args.short_share, args.corrupt,
                                                 stage),
                          daemon=True)
               for i in range(args.data_workers)]
    if shards * SHARD < args.clips:
        workers.append(mp.Process(target=generate_more, args=(args, texts, shards), daemon=True))
    for w in workers:
        w.start()

    filters_t = torch.from_numpy(sd.mel_filters())
    run_start = time.time()
    last_eval = last_save = time.time()
    window = {"ce": [], "ctc": [], "guide": [], "diagonal": [], "wait": []}
    ctc_weight = args.ctc_weight
    try:
        while True:
            elapsed = time.time() - run_start
            p = elapsed / budget
            if p >= 1.0:
                break
            progress.value = p
            lr = args.lr * min(1.0, (state["step"] + 1) / 200)
            if p > 0.85 and not args.clean:  # a stage that hands on keeps its rate
                lr *= max(0.1, (1.0 - p) / 0.15)
            for group in optimizer.param_groups:
                group["lr"] = lr

            t0 = time.time()
            mel, inputs, targets, spans, phonemes = queue.get()
            window["wait"].append(time.time() - t0)
            model.train()
            with torch.autocast("cpu", dtype=torch.bfloat16):
                audio = model.model.encoder(mel)
                logits, weights = model.model.decoder(inputs, audio, want_weights=True)
                ctc_logits = model.ctc_head(audio)
            ce = F.cross_entropy(logits.float().reshape(-1, logits.shape[-1]), targets.reshape(-1), ignore_index=-100)
            log_probs = F.log_softmax(ctc_logits.float(), -1).transpose(0, 1)
            lengths = torch.tensor([len(x) for x in phonemes])
            ctc = F.ctc_loss(log_probs, torch.cat(phonemes), torch.full((len(phonemes),), log_probs.shape[0]), lengths,
                             zero_infinity=True)
            guide = guided_attention_loss(weights, spans)
            diagonal = diagonal_attention_loss(weights, spans) if args.diagonal_weight > 0 else torch.zeros(())
            loss = ce + ctc_weight * ctc + args.guide_weight * guide + args.diagonal_weight * diagonal
            optimizer.zero_grad(set_to_none=True)
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimizer.step()
            state["step"] += 1
            window["ce"].append(ce.item())
            window["ctc"].append(ctc.item())
            window["guide"].append(float(guide))
            window["diagonal"].append(float(diagonal))

            if state["step"] % args.log_every == 0:
                means = {k: sum(v) / max(len(v), 1) for k, v in window.items()}
                if means["ctc"] < 1.0 and not args.clean:
                    ctc_weight = min(ctc_weight, 0.2)  # the encoder hears; let the decoder's loss lead
                state["history"].append((state["step"], state["seconds"] + time.time() - run_start, means["ce"], means["ctc"], means["guide"]))
                log(args.work, f"step {state['step']} ce {means['ce']:.3f} ctc {means['ctc']:.3f} guide {means['guide']:.3f} "
                               f"diagonal {means['diagonal']:.3f} "
                               f"lr {lr:.2e} wait {means['wait']:.2f}s/batch windows {'30s' if mel.shape[-1] == 3000 else '10s'}")
                window = {k: [] for k in window}

            now = time.time()
            if now - last_save > args.checkpoint_minutes * 60:
                save(args, model, optimizer, state, now - run_start)
                last_save = now
            if now - last_eval > args.eval_minutes * 60:
                evaluate_and_export(args, model, config, state, eval_data, filters_t, now - run_start)
                last_eval = time.time()
    finally:
        for w in workers:
            w.terminate()
    save(args, model, optimizer, state, time.time() - run_start)
    evaluate_and_export(args, model, config, state, eval_data, filters_t, time.time() - run_start)
    log(args.work, "budget spent; stopped")


def save(args, model, optimizer, state, run_seconds):
    saved = dict(state, seconds=state["seconds"] + run_seconds)
    path = os.path.join(args.work, "last.pt")
    torch.save({"model": model.state_dict(), "optimizer": optimizer.state_dict(), "state": saved}, path + ".tmp")
    os.replace(path + ".tmp", path)


def evaluate_and_export(args, model, config, state, eval_data, filters_t, run_seconds):
    t0 = time.time()
    tt = sd.TokenText(os.path.join(args.tokenizer, "tokenizer.json"))
    ids = evaluation.transcribe(model.model, eval_data["audio"], filters_t)
    hyps = [tt.decode(x).strip() for x in ids]
    rates = {}
    for group in ["seen"] + sd.UNSEEN_VOICES:
        pairs = [(item[1], h) for item, h in zip(eval_data["items"], hyps) if item[0] == group]
        rates[group] = evaluation.word_error_rate([r for r, _ in pairs], [h for _, h in pairs])
    examples = " | ".join(f"{item[1]} => {h}" for item, h in list(zip(eval_data["items"], hyps))[:2])
    log(args.work, f"held-out WER at step {state['step']}: " + ", ".join(f"{k} {v:.3f}" for k, v in rates.items())
        + f" ({time.time() - t0:.0f} s); e.g. {examples}")
    export = os.path.join(args.work, "checkpoints", "latest")
    checkpoint_io.export_checkpoint(export, model.published_state(), config)
    with open(os.path.join(export, "held-out-wer.json"), "w") as stream:
        json.dump({"step": state["step"], "minutes": (state["seconds"] + run_seconds) / 60, "wer": rates}, stream)
    if state["best_wer"] is None or rates["seen"] < state["best_wer"]:
        state["best_wer"] = rates["seen"]
        best = os.path.join(args.work, "checkpoints", "best")
        shutil.rmtree(best, ignore_errors=True)
        shutil.copytree(export, best)
        log(args.work, f"new best (seen-voice WER {rates['seen']:.3f}) in {best}")


if __name__ == "__main__":
    mp.set_start_method("fork")
    main()
