#!/usr/bin/env bash
# Prints the output of the tests that failed in the last CTest run of a build
# folder, so that the end of a long log says why a stage failed.
#   scripts/show-failures.sh BUILD_DIR
set -uo pipefail
dir="${1:?usage: scripts/show-failures.sh BUILD_DIR}"
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -s "$failed" ] && [ -f "$log" ] || exit 0
echo "==== output of the failed tests (last 60 lines each) ===="
cut -d: -f2- "$failed" | while IFS= read -r name; do
  echo "---- $name"
  awk -v name="$name" '
    $0 ~ ("^[0-9]+/[0-9]+ Testing: " name "$") { inside = 1; next }
    inside && /^Output:$/ { output = 1; next }
    inside && output && /^<end of output>$/ { exit }
    inside && output && !/^-+$/ { print }
  ' "$log" | tail -n 60
done
