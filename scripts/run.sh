#!/usr/bin/env bash
# The main job: installs what is missing, builds Velmorand, and runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# Let ccache share results between clones of the tree (paths are made relative).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
"$root/scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec "$root/build/bin/velmorand" "$@"
