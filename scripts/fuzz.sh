#!/usr/bin/env bash
# Builds every libFuzzer target with clang (address and undefined sanitizers)
# and runs each on its seed corpus for a bounded number of runs, as many at
# once as there are cores. The targets live in the sanitizer build,
# build-asan/ (scripts/configure.sh sanitize), which scripts/test.sh
# --sanitize builds whole, targets included.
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
# One target after another would leave all but one core idle: as many run at
# once as there are cores, each printing its lines when it ends.
fuzz_one() {
  local exe="$1" corpus="$2" runs="$3" max_len="$4" name work status began report
  shift 4
  name="$(basename "$exe")"
  work="$(mktemp -d)"
  local seeds=() flags=(-runs="$runs" -seed="${VELMORAND_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048
                        -print_final_stats=0)
  [ -n "$corpus" ] && [ -d "$corpus" ] && seeds=("$corpus")
  [ "$max_len" != "0" ] && flags+=(-max_len="$max_len")
  began=$SECONDS
  # New inputs go to a scratch folder; the committed seed corpus stays untouched.
  set +e
  "$exe" "${flags[@]}" "$@" "$work" "${seeds[@]}" >"$work.log" 2>&1 </dev/null
  status=$?
  set -e
  report="== fuzz $name: $runs runs${seeds:+ on $corpus} ($((SECONDS - began)) s)"$'\n'"$(tail -n 3 "$work.log")"
  if [ "$status" -ne 0 ]; then
    report+=$'\n'"$(tail -n 60 "$work.log")"$'\n'"fuzz target $name failed"
  fi
  printf '%s\n' "$report"
  rm -rf "$work" "$work.log"
  return "$status"
}

count=0
running=0
failed=0
while IFS=$'\t' read -r exe corpus runs max_len cost; do
  [ -n "$exe" ] || continue
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$exe" "$corpus" "$runs" "$max_len" "$@" &
  running=$((running + 1))
  count=$((count + 1))
done < <(sort -t $'\t' -k5,5nr -s "$manifest")
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "a fuzz target failed" >&2
  exit 1
fi
echo "$count fuzz targets ran clean in $SECONDS s"
