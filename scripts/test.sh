#!/usr/bin/env bash
# Builds Velmorand and runs every test through CTest.
#   scripts/test.sh              optimised (Release, -O3) build, in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (clang, -O1), in
#                                build-asan/, which also holds the fuzz targets (scripts/fuzz.sh)
#   scripts/test.sh --tsan       ThreadSanitizer over the engine's decoding and facade tests, the
#                                dictation core's, the single-instance guard's and the desktop
#                                thread tests (the tests labelled "tsan"), in build-tsan/
# Installs the Debian packages it needs first (sudo when not root). scripts/configure.sh
# holds the settings of each build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build=release
build_dir=build
for arg in "$@"; do
  case "$arg" in
    --sanitize) build=sanitize; build_dir=build-asan ;;
    --tsan) build=tsan; build_dir=build-tsan ;;
    *) echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"

jobs="$(nproc)"
"$root/scripts/configure.sh" "$build"
# CTest runs a test per core, and beside them up to two more of those that
# mostly wait (the end-to-end runs, which sit on timers and a whole desktop
# for half a minute each): every other test takes one of the "cores" slots.
resources="$root/$build_dir/ctest-resources.json"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": ['
  for ((core = 0; core < jobs; core++)); do
    printf '%s{"id": "%d", "slots": 1}' "$([ "$core" -gt 0 ] && echo ', ')" "$core"
  done
  printf ']}]}\n'
} >"$resources"
test_options=(--output-on-failure -j "$((jobs + 2))" --resource-spec-file "$resources" --no-tests=error)
# Seconds spent building and testing, for CI's log.
SECONDS=0

if [ "$build" = tsan ]; then
  cmake --build "$build_dir" -j "$jobs" --target tsan_tests
  echo "== built in $SECONDS s"; SECONDS=0
  # OpenBLAS's own threads synchronise without pthreads, out of the
  # sanitizer's sight: its products run on the calling thread here.
  export OPENBLAS_NUM_THREADS=1
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan.supp}"
  ctest --test-dir "$build_dir" "${test_options[@]}" -L tsan || {
    status=$?; "$root/scripts/show-failures.sh" "$build_dir"; exit "$status"; }
  echo "== tested in $SECONDS s"
  exit 0
fi
cmake --build "$build_dir" -j "$jobs"
echo "== built in $SECONDS s"; SECONDS=0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build_dir" "${test_options[@]}" || {
  status=$?; "$root/scripts/show-failures.sh" "$build_dir"; exit "$status"; }
echo "== tested in $SECONDS s"
