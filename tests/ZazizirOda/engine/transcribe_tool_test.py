#!/usr/bin/env python3
"""The transcribe tool end to end: download a generated model variant and
its tokenizer from the loopback hub, load it, transcribe the speech fixture,
write every format; and refuse bad input with a clear message.

Usage: transcribe_tool_test.py TRANSCRIBE MAKE_WHISPER_MODEL SOURCE_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

TRANSCRIBE, MAKE_MODEL, SOURCE = sys.argv[1:4]
HUB_SERVER = os.path.join(SOURCE, "tests", "Hub", "hub_server.py")
DATA = os.path.join(SOURCE, "tests", "data")
SPEECH = os.path.join(DATA, "audio", "speech-16k-mono.wav")
REPO = "dorezirur/zaziziroda-coreml"
COMMIT = "0123456789abcdef0123456789abcdef01234567"
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


def build_hub(root):
    variant = os.path.join(root, "models", REPO, "openai_whisper-toy")
    subprocess.run([MAKE_MODEL, "--size", "toy", variant], check=True, stdout=subprocess.DEVNULL)
    tokenizer = os.path.join(root, "models", "openai", "whisper-base")
    os.makedirs(tokenizer)
    for name in ("tokenizer.json", "tokenizer_config.json", "config.json"):
        shutil.copy(os.path.join(DATA, "tokenizers", "whisper-multilingual", name), tokenizer)
    repos = {"models/" + REPO: {"commit": COMMIT}, "models/openai/whisper-base": {"commit": COMMIT}}
    with open(os.path.join(root, "hub.json"), "w") as f:
        json.dump({"token": "secret", "repos": repos, "faults": []}, f)


def run(args, env):
    done = subprocess.run([TRANSCRIBE] + args, env=env, capture_output=True, text=True, timeout=600)
    # With the network monitor disabled the hub client announces on standard
    # output whether it found a token; that line is not the tool's output.
    lines = done.stdout.splitlines(keepends=True)
    done.stdout = "".join(l for l in lines if "NO TOKEN" not in l and "got token" not in l)
    return done


# Numeric options out of range, or not plain whole numbers: a usage error
# (status 2) naming the option and its range, before any model is looked
# for. The largest 64-bit fallback count once ran out of memory, and a
# million fallbacks could decode every window a million times.
BAD_NUMBERS = [
    ("--sample-length", "1 to 224", ["0", "225", "-1", "many", "12.5", " 12", "+12", "", "99999999999999999999"]),
    ("--fallback-count", "0 to 100", ["101", "1000000", "9223372036854775807", "18446744073709551616", "-1", "-0",
                                      "x", "1e3", "0x10"]),
    ("--seed", "0 to 9223372036854775807", ["-1", "9223372036854775808", "x", "7 "]),
]
# The ends of each range pass the command line (and then fail on the missing model).
GOOD_NUMBERS = [("--sample-length", "1"), ("--sample-length", "224"), ("--fallback-count", "0"),
                ("--fallback-count", "100"), ("--seed", "0"), ("--seed", "9223372036854775807")]


def check_numeric_options(root):
    missing_model = ["--model-folder", os.path.join(root, "no-model")]
    for option, bounds, values in BAD_NUMBERS:
        for value in values:
            done = run(missing_model + [option, value, SPEECH], dict(os.environ))
            expected = '%s needs a whole number from %s, not "%s"' % (option, bounds, value)
            check(done.returncode == 2 and expected in done.stderr and "usage:" in done.stderr,
                  "%s %r is a usage error (%d: %s)" % (option, value, done.returncode, done.stderr.strip()[:200]))
    for option, value in GOOD_NUMBERS:
        done = run(missing_model + [option, value, SPEECH], dict(os.environ))
        check(done.returncode == 1, "%s %s is accepted (%d: %s)" % (option, value, done.returncode,
                                                                   done.stderr.strip()[:200]))


def main():
    root = tempfile.mkdtemp(prefix="velmorand-transcribe-")
    server = None
    try:
        check_numeric_options(root)
        build_hub(root)
        server = subprocess.Popen([sys.executable, HUB_SERVER, "--root", root, "--log", os.path.join(root, "log")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = server.stdout.readline().split()[1]
        endpoint = "http://127.0.0.1:" + port
        env = dict(os.environ, HF_ENDPOINT=endpoint, CI_DISABLE_NETWORK_MONITOR="1",
                   HF_HOME=os.path.join(root, "hf-home"))
        env.pop("HF_TOKEN", None)
        base = os.path.join(root, "client")
        out = os.path.join(root, "out")
        os.makedirs(out)
        # Random weights decode nonsense: a short budget keeps the runs quick.
        common = ["--model", "openai_whisper-toy", "--download-base", base, "--repo", REPO,
                  "--sample-length", "12", "--fallback-count", "0"]

        done = run(common + ["--format", "json", "--output-dir", out, "--timings", SPEECH], env)
        check(done.returncode == 0, "download, load and transcribe exit 0 (" + done.stderr.strip()[-300:] + ")")
        written = os.path.join(out, "speech-16k-mono.json")
        check(done.stdout.strip() == "file://" + written, "answers the written file's URL")
        with open(written) as f:
            result = json.load(f)
        check(list(result) == ["text", "segments", "language", "timings", "seekTime"], "the result's JSON keys")
        check(os.path.isdir(os.path.join(base, "models", REPO, "openai_whisper-toy", "AudioEncoder.mlmodelc")),
              "the variant folder is in the cache")
        check("real-time factor" in done.stderr, "reports timings")

        for fmt, start in (("srt", ""), ("vtt", "WEBVTT\n\n"), ("text", "")):
            done = run(common + ["--format", fmt, SPEECH], env)
            check(done.returncode == 0 and done.stdout.startswith(start), fmt + " to standard output")

        missing = run(common + [os.path.join(root, "no-such.wav")], env)
        check(missing.returncode == 1 and "Resource path does not exist" in missing.stderr, "a missing audio file")
        usage = run(["--format", "pdf", "--model", "x", SPEECH], env)
        check(usage.returncode == 2 and "unknown format" in usage.stderr, "a bad format")
        budget = run(common + ["--sample-length", "many", SPEECH], env)
        check(budget.returncode == 2 and "whole number" in budget.stderr, "a bad token budget")
        nothing = run(common, env)
        check(nothing.returncode == 2 and "no audio files" in nothing.stderr, "no audio")
        unknown = run(["--model", "openai_whisper-none", "--download-base", base, "--repo", REPO, SPEECH], env)
        check(unknown.returncode == 1 and "Model not found" in unknown.stderr, "an unknown variant")

        # --endpoint serves the tokenizer too: with "HF_ENDPOINT" naming a
        # closed port and an empty cache, both must come from the endpoint.
        elsewhere = dict(env, HF_ENDPOINT="http://127.0.0.1:9")
        fresh = os.path.join(root, "client-endpoint")
        done = run(["--model", "openai_whisper-toy", "--download-base", fresh, "--repo", REPO, "--endpoint", endpoint,
                    "--sample-length", "12", "--fallback-count", "0", SPEECH], elsewhere)
        check(done.returncode == 0, "--endpoint brings the model and its tokenizer (" + done.stderr.strip()[-300:] + ")")
        check(os.path.isfile(os.path.join(fresh, "models", "openai", "whisper-base", "tokenizer.json")),
              "the tokenizer is in the fresh cache")

        # --seed: the fallback's draws repeat; a seed must be a whole number.
        seeded = common[:-2] + ["--fallback-count", "2", "--seed", "7", "--format", "text", SPEECH]
        once, again = run(seeded, env), run(seeded, env)
        check(once.returncode == 0 and once.stdout == again.stdout, "a seeded run repeats")
        bad_seed = run(common + ["--seed", "x", SPEECH], env)
        check(bad_seed.returncode == 2 and "--seed needs a whole number" in bad_seed.stderr, "a bad seed")
    finally:
        if server:
            server.stdin.close()
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
