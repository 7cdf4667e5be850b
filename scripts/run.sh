#!/usr/bin/env bash
# The main job: installs what is missing, builds Velmorand, and runs it.
#
# The model setup always asks a model hub for its files, so this script
# serves the bundled speech model from a small hub on 127.0.0.1 and points
# the application at it through HF_ENDPOINT; the hub stops when the
# application quits. The bundled model is the folder named by
# VELMORAND_BUNDLED_MODEL (a trained model folder with its tokenizer files),
# else the tree's trained English model (models/speech-en) when present, else
# one generated with seeded random weights, whose transcriptions are noise. Set VELMORAND_USE_REAL_HUB=1 to use HF_ENDPOINT (or the built-in
# hub) as it is instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no X display (DISPLAY is not set); Velmorand needs an X11 desktop." >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
# The optimised build as scripts/test.sh configures it, so that the two share
# build/ without recompiling each other's work.
"$root/scripts/configure.sh" release >/dev/null
cmake --build build -j "$(nproc)" --target velmorand make-whisper-model

bin="$root/build/bin"
if [ "${VELMORAND_USE_REAL_HUB:-0}" = "1" ]; then
  exec "$bin/velmorand" "$@"
fi

# The tree's trained model is English-only "tiny": a user who has not chosen
# a model gets it under that name, so the setup asks for what is served.
# The build completes the committed folder with its tokenizer.
trained="$root/build/models/speech-en"
if [ -z "${VELMORAND_BUNDLED_MODEL:-}" ] && [ -f "$trained/TextDecoder.mlmodelc/model.json" ]; then
  VELMORAND_BUNDLED_MODEL="$trained"
  settings="${XDG_CONFIG_HOME:-$HOME/.config}/velmorand/settings.json"
  # A settings file that is not a JSON object is set aside by the application
  # the moment it reads it, and it would then ask for this machine's
  # recommendation: let it do that now, so the name lands in the fresh file
  # and the hub serves the model under the name it will ask for.
  "$bin/velmorand" --print-model-name >/dev/null
  python3 - "$settings" <<'PY'
import json, os, sys
# A settings file kept elsewhere through a symbolic link stays a link: its
# target is the file replaced.
path = os.path.realpath(sys.argv[1])
try:
    with open(path) as f:
        settings = json.load(f)
except FileNotFoundError:
    settings = {}
except (OSError, ValueError):
    settings = None  # still unreadable: the application copes with it
if isinstance(settings, dict) and "VelmorandModelName" not in settings:
    settings["VelmorandModelName"] = "openai_whisper-tiny.en"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".run-sh", "w") as f:
        json.dump(settings, f, indent=2)
    os.replace(path + ".run-sh", path)
PY
fi

# The folder must carry the name the setup will ask for.
model="$("$bin/velmorand" --print-model-name)"
case "$model" in
  *tiny*) size=tiny ;;
  *small*) size=small ;;
  *) size=base ;;
esac
case "$model" in
  *.en*) tokenizer="$root/tests/data/tokenizers/whisper-english"; vocab=51864 ;;
  *) tokenizer="$root/tests/data/tokenizers/whisper-multilingual"; vocab=51865 ;;
esac

repo="$root/build/bundled-hub/zaziziroda-coreml"
folder="$repo/$model"
if [ -n "${VELMORAND_BUNDLED_MODEL:-}" ]; then
  rm -rf "$folder"
  mkdir -p "$repo"
  ln -sfn "$(cd "$VELMORAND_BUNDLED_MODEL" && pwd)" "$folder"
elif [ ! -f "$folder/TextDecoder.mlmodelc/model.json" ] && [ ! -L "$folder" ]; then
  echo "run.sh: generating a $size model for \"$model\" (random weights: its transcriptions are noise)" >&2
  rm -rf "$folder"
  "$bin/make-whisper-model" --size "$size" --vocab "$vocab" "$folder" >/dev/null
fi
for file in tokenizer.json tokenizer_config.json config.json; do
  [ -e "$folder/$file" ] || cp "$tokenizer/$file" "$folder/$file"
done
if [ -n "${VELMORAND_BUNDLED_MODEL:-}" ] && ! grep -q '"<|0.00|>"' "$folder/tokenizer.json"; then
  echo "run.sh: $VELMORAND_BUNDLED_MODEL/tokenizer.json has no timestamp tokens (<|0.00|> ...); the engine finds no text without them" >&2
fi

port_file="$(mktemp)"
"$bin/velmorand-local-hub" \
  --repo "dorezirur/zaziziroda-coreml=$repo" \
  --repo "openai/whisper-$size=$tokenizer" \
  --port-file "$port_file" >/dev/null &
hub=$!
stop_hub() {
  kill "$hub" 2>/dev/null || true
  wait "$hub" 2>/dev/null || true
  rm -f "$port_file"
}
trap stop_hub EXIT
for _ in $(seq 1 100); do
  [ -s "$port_file" ] && break
  kill -0 "$hub" 2>/dev/null || { echo "run.sh: the local model hub did not start" >&2; exit 1; }
  sleep 0.1
done
HF_ENDPOINT="http://127.0.0.1:$(cat "$port_file")" "$bin/velmorand" "$@"
