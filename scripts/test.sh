#!/usr/bin/env bash
# Builds Velmorand and runs every test through CTest.
#   scripts/test.sh              optimised (Release, -O3) build, in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer over the engine's decoding and facade tests, the
#                                dictation core's, the single-instance guard's and the desktop
#                                thread tests (the tests labelled "tsan"), in build-tsan/
# Installs the Debian packages it needs first (sudo when not root).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# Let ccache share results between clones of the tree (paths are made relative).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

sanitize=OFF
tsan=OFF
build_dir=build
build_type=Release
bench=ON
for arg in "$@"; do
  case "$arg" in
    # The benchmarks run in the optimised build only; skip building them here.
    --sanitize) sanitize=ON; build_dir=build-asan; build_type=Debug; bench=OFF ;;
    --tsan) tsan=ON; build_dir=build-tsan; build_type=RelWithDebInfo; bench=OFF ;;
    *) echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh"

jobs="$(nproc)"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DVELMORAND_SANITIZE="$sanitize" \
  -DVELMORAND_TSAN="$tsan" \
  -DVELMORAND_BUILD_BENCH="$bench" \
  -DVELMORAND_WERROR="$werror"

if [ "$tsan" = ON ]; then
  cmake --build "$build_dir" -j "$jobs" --target tsan_tests
  # OpenBLAS's own threads synchronise without pthreads, out of the
  # sanitizer's sight: its products run on the calling thread here.
  export OPENBLAS_NUM_THREADS=1
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/scripts/tsan.supp}"
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --no-tests=error -L tsan || {
    status=$?; "$root/scripts/show-failures.sh" "$build_dir"; exit "$status"; }
  exit 0
fi
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --no-tests=error || {
  status=$?; "$root/scripts/show-failures.sh" "$build_dir"; exit "$status"; }
