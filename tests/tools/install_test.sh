#!/bin/sh
# Installs the build into a temporary prefix and runs the installed programs
# from there, so a missing install rule or a resource installed where the
# programs do not look fails here rather than on a user's machine.
#   install_test.sh BUILD_DIR
set -eu
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for file in \
  bin/velmorand bin/velmorand-local-hub bin/transcribe \
  share/applications/velmorand.desktop \
  share/icons/hicolor/scalable/apps/velmorand.svg \
  share/velmorand/vadur-azevividodud_Hub.bundle/whisper_tokenizer_config.json; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done

# The desktop entry starts the installed program by its name.
grep -qx 'Exec=velmorand' "$prefix/share/applications/velmorand.desktop" || fail "the desktop entry does not start velmorand"

# The installed programs run from the prefix, away from the build tree.
model="$(env -u DISPLAY XDG_CONFIG_HOME="$prefix/config" "$prefix/bin/velmorand" --print-model-name)" ||
  fail "the installed application did not run"
case "$model" in
  openai_whisper-*) ;;
  *) fail "the installed application named no model: $model" ;;
esac
"$prefix/bin/velmorand-local-hub" --help >/dev/null || fail "the installed local hub did not run"
status=0
"$prefix/bin/transcribe" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "the installed transcribe tool did not answer its usage (exit $status)"
echo "installed and ran from $prefix"
