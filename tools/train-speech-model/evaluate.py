#!/usr/bin/python3
"""Held-out word error rate of a trained model.

Sentences never used in training are spoken by espeak-ng with voices seen in
training and with two voices never seen, and transcribed:

  --checkpoint DIR        through the PyTorch model (greedy, padded to 30 s
                          as the engine pads), DIR in the published layout;
  --command 'CMD {wav}'   through any transcriber printing the text on
                          standard output (the engine's command-line tool);
  --pocketsphinx          through pocketsphinx with its US English model, as
                          an outside reference.

Word error rate: case and punctuation removed, edit distance over words.

  /usr/bin/python3 tools/train-speech-model/evaluate.py --checkpoint "$WORK/checkpoints/best" --pocketsphinx
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluation  # noqa: E402
import speech_data as sd  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SPHINX = "/usr/share/pocketsphinx/model/en-us"


def pocketsphinx(wav):
    out = subprocess.run(["pocketsphinx_continuous", "-infile", wav, "-hmm", f"{SPHINX}/en-us", "-lm",
                          f"{SPHINX}/en-us.lm.bin", "-dict", f"{SPHINX}/cmudict-en-us.dict"],
                         capture_output=True, text=True, check=True).stdout
    return " ".join(out.split())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--checkpoint")
    parser.add_argument("--command")
    parser.add_argument("--pocketsphinx", action="store_true")
    parser.add_argument("--count", type=int, default=24, help="seen-voice utterances (half as many per unseen voice)")
    parser.add_argument("--tokenizer", default=os.path.join(REPO, "tests/data/tokenizers/whisper-english"))
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--show", action="store_true", help="print every transcript")
    args = parser.parse_args()

    items = sd.held_out_set(sd.held_out_sentences(), args.count)
    audio = [sd.speak(sentence, voice, speed, pitch, want_phonemes=False)[0] for _, sentence, voice, speed, pitch in items]
    systems = {}
    with tempfile.TemporaryDirectory() as folder:
        wavs = []
        for i, a in enumerate(audio):
            wavs.append(os.path.join(folder, f"{i:03d}.wav"))
            sd.write_wav(wavs[-1], a)
        if args.checkpoint:
            import torch
            import checkpoint_io
            from whisper_model import WhisperModel

            torch.set_num_threads(args.threads)
            with open(os.path.join(args.checkpoint, "config.json")) as stream:
                config = json.load(stream)
            model = WhisperModel(config)
            state = checkpoint_io.read_safetensors(os.path.join(args.checkpoint, "model.safetensors"))
            model.load_state_dict(state, strict=False)
            text = sd.TokenText(os.path.join(args.tokenizer, "tokenizer.json"))
            filters = torch.from_numpy(sd.mel_filters())
            systems["model"] = [text.decode(ids).strip() for ids in evaluation.transcribe(model, audio, filters)]
        if args.command:
            systems["command"] = [subprocess.run(args.command.replace("{wav}", shlex.quote(w)), shell=True, check=True,
                                                 capture_output=True, text=True).stdout.strip() for w in wavs]
        if args.pocketsphinx:
            systems["pocketsphinx"] = [pocketsphinx(w) for w in wavs]

    report = {}
    for name, hypotheses in systems.items():
        report[name] = {}
        for group in ["seen"] + sd.UNSEEN_VOICES:
            pairs = [(item[1], h) for item, h in zip(items, hypotheses) if item[0] == group]
            report[name][group] = round(evaluation.word_error_rate([r for r, _ in pairs], [h for _, h in pairs]), 4)
        if args.show:
            for item, h in zip(items, hypotheses):
                print(f"[{name}] {item[2]}: {item[1]} => {h}")
    print(json.dumps({"utterances": len(items), "word_error_rate": report}, indent=2))


if __name__ == "__main__":
    main()
