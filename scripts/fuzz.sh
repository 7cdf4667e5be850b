#!/usr/bin/env bash
# Builds every libFuzzer target with clang (address and undefined sanitizers)
# and runs each on its seed corpus for a bounded number of runs. The targets
# live in the sanitizer build, build-asan/ (scripts/configure.sh sanitize):
# after scripts/test.sh --sanitize only the targets' own sources are left to
# build.
#   scripts/fuzz.sh [extra libFuzzer flags...]
# The runs are seeded (VELMORAND_FUZZ_SEED, default 1) so that a tree either
# passes or fails every time; set VELMORAND_FUZZ_SEED=0 for a fresh random
# seed, and raise the run counts with -runs=N to search further.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

build_dir=build-asan
"$root/scripts/configure.sh" sanitize
SECONDS=0
cmake --build "$build_dir" -j "$(nproc)" --target fuzz_targets
echo "== built in $SECONDS s"; SECONDS=0

manifest="$build_dir/fuzz-targets.tsv"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
count=0
while IFS=$'\t' read -r exe corpus runs max_len; do
  [ -n "$exe" ] || continue
  name="$(basename "$exe")"
  work="$(mktemp -d)"
  seeds=()
  [ -n "$corpus" ] && [ -d "$corpus" ] && seeds=("$corpus")
  flags=(-runs="$runs" -seed="${VELMORAND_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0)
  [ "$max_len" != "0" ] && flags+=(-max_len="$max_len")
  echo "== fuzz $name: $runs runs${seeds:+ on $corpus}"
  # New inputs go to a scratch folder; the committed seed corpus stays untouched.
  set +e
  "$exe" "${flags[@]}" "$@" "$work" "${seeds[@]}" >"$work.log" 2>&1
  status=$?
  set -e
  tail -n 3 "$work.log"
  [ "$status" -ne 0 ] && tail -n 60 "$work.log"
  rm -rf "$work" "$work.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $name failed" >&2
    exit "$status"
  fi
  count=$((count + 1))
done < "$manifest"
echo "$count fuzz targets ran clean in $SECONDS s"
