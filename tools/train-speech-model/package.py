#!/usr/bin/python3
"""Turns a trained checkpoint into the variant folder the engine loads.

  /usr/bin/python3 tools/train-speech-model/package.py CHECKPOINT_FOLDER OUTPUT_FOLDER [--log WORK/log.txt]

Writes the weights in half precision (model.safetensors and config.json in the
published layout), the engine's model descriptions beside them (through
make-whisper-model --from-checkpoint), the English tokenizer's configuration
(and with --with-tokenizer its vocabulary with the timestamp tokens), the
checkpoint's held-out word error rates and, from the trainer's log, the loss
curve as an SVG picture.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkpoint_io  # noqa: E402
from timestamp_tokenizer import write_tokenizer_with_timestamps  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOKENIZER = os.path.join(REPO, "tests/data/tokenizers/whisper-english")
STEP = re.compile(r"^(\S+ \S+) step (\d+) ce ([\d.]+) ctc ([\d.]+)")


def loss_curve_svg(log_path, out_path):
    """Cross-entropy and CTC loss per logged step, as a plain SVG line chart."""
    points = []
    with open(log_path) as stream:
        for line in stream:
            match = STEP.match(line)
            if match:
                points.append((int(match.group(2)), float(match.group(3)), float(match.group(4))))
    if len(points) < 2:
        return False
    points.sort()
    width, height, margin = 640, 360, 48
    last_step = points[-1][0]
    top = max(max(p[1], p[2]) for p in points)

    def xy(step, value):
        x = margin + (width - 2 * margin) * step / last_step
        y = height - margin - (height - 2 * margin) * value / top
        return f"{x:.1f},{y:.1f}"

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
             f'font-size="12"><rect width="100%" height="100%" fill="white"/>',
             f'<line x1="{margin}" y1="{height - margin}" x2="{width - margin}" y2="{height - margin}" stroke="black"/>',
             f'<line x1="{margin}" y1="{margin}" x2="{margin}" y2="{height - margin}" stroke="black"/>',
             f'<text x="{width / 2}" y="{height - 12}" text-anchor="middle">training step (last {last_step})</text>',
             f'<text x="8" y="{margin - 8}">loss (top {top:.1f})</text>']
    for index, (name, colour) in enumerate([("cross-entropy", "#c03030"), ("phoneme CTC", "#3050c0")]):
        line = " ".join(xy(p[0], p[1 + index]) for p in points)
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="1.5" points="{line}"/>')
        parts.append(f'<text x="{width - margin - 110}" y="{margin + 16 * index}" fill="{colour}">{name}</text>')
    parts.append("</svg>\n")
    with open(out_path, "w") as stream:
        stream.write("\n".join(parts))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkpoint")
    parser.add_argument("output")
    parser.add_argument("--log", help="the trainer's log.txt, for the loss curve")
    parser.add_argument("--with-tokenizer", action="store_true",
                        help="also write tokenizer.json (the tree's copy is made by the build, from the fixture)")
    parser.add_argument("--tool", default=os.path.join(REPO, "build/bin/make-whisper-model"))
    args = parser.parse_args()

    os.makedirs(args.output, exist_ok=True)
    with open(os.path.join(args.checkpoint, "config.json")) as stream:
        config = json.load(stream)
    config.pop("torch_dtype", None)
    state = checkpoint_io.read_safetensors(os.path.join(args.checkpoint, "model.safetensors"))
    checkpoint_io.export_checkpoint(args.output, state, config, dtype=torch.float16)
    subprocess.run([args.tool, "--from-checkpoint", args.output, args.output], check=True, stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(TOKENIZER, "tokenizer_config.json"), os.path.join(args.output, "tokenizer_config.json"))
    if args.with_tokenizer:
        write_tokenizer_with_timestamps(os.path.join(TOKENIZER, "tokenizer.json"),
                                        os.path.join(args.output, "tokenizer.json"), config["vocab_size"])
    rates = os.path.join(args.checkpoint, "held-out-wer.json")
    if os.path.exists(rates):
        shutil.copy(rates, os.path.join(args.output, "held-out-wer.json"))
    if args.log and loss_curve_svg(args.log, os.path.join(args.output, "loss.svg")):
        print("loss curve written")
    print(f"variant folder written to {args.output}")


if __name__ == "__main__":
    main()
