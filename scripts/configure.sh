#!/usr/bin/env bash
# Configures one of the tree's builds the one way every script builds it, so
# that a build folder never flips between settings (a flipped compile flag
# recompiles everything) and the compiler cache serves CI and local builds
# alike:
#   scripts/configure.sh release    optimised (Release, -O3), in build/
#   scripts/configure.sh sanitize   clang, AddressSanitizer + UndefinedBehaviorSanitizer at -O1,
#                                   the tests and the libFuzzer targets, in build-asan/
#   scripts/configure.sh tsan       ThreadSanitizer (RelWithDebInfo), in build-tsan/
# Warnings are errors (VELMORAND_WERROR=OFF in the environment relaxes that,
# at the price of a build of one's own).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

options=()
case "${1:-}" in
  release)
    build_dir=build
    options=(-DCMAKE_BUILD_TYPE=Release -DVELMORAND_SANITIZE=OFF -DVELMORAND_TSAN=OFF -DVELMORAND_FUZZ=OFF
             -DVELMORAND_BUILD_BENCH=ON) ;;
  sanitize)
    # One clang build serves the sanitizer tests and the fuzz targets: the
    # libraries carry the fuzzers' coverage hooks, which the tests do not
    # notice, and scripts/fuzz.sh only links its targets on top. The
    # benchmarks run in the optimised build only.
    build_dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
             -DVELMORAND_SANITIZE=ON -DVELMORAND_TSAN=OFF -DVELMORAND_FUZZ=ON -DVELMORAND_BUILD_BENCH=OFF) ;;
  tsan)
    build_dir=build-tsan
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORAND_SANITIZE=OFF -DVELMORAND_TSAN=ON -DVELMORAND_FUZZ=OFF
             -DVELMORAND_BUILD_BENCH=OFF) ;;
  *) echo "usage: scripts/configure.sh release | sanitize | tsan" >&2; exit 2 ;;
esac

# CMake cannot switch a configured folder to another compiler: one set up
# with the other compiler (build-asan/ was a g++ build before) starts over.
cache="$build_dir/CMakeCache.txt"
if [ -f "$cache" ]; then
  wants_clang=no has_clang=no
  [ "$1" = sanitize ] && wants_clang=yes
  grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$cache" && has_clang=yes
  [ "$wants_clang" = "$has_clang" ] || rm -rf "$cache" "$build_dir/CMakeFiles"
fi

# Unity builds: each target's sources compile in batches of eight files
# (cmake/Velmorand.cmake says why and which files stay alone).
cmake -S . -B "$build_dir" -G Ninja "${options[@]}" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DVELMORAND_WERROR="${VELMORAND_WERROR:-ON}"
