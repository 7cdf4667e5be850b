#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and
# fuzzing Velmorand needs. Idempotent: packages already present are skipped,
# and apt is only consulted when something is missing. Run as root (or with sudo).
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config git
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang lld libclang-rt-14-dev
  # engine, hub, tokenizers, templates
  nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libsndfile1-dev libsoxr-dev libopenblas-dev
  # desktop layer (X11, accessibility, notifications) and its private test desktop
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxres-dev libxfixes-dev libdbus-1-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev at-spi2-core dbus-daemon xvfb xauth openbox xclip
  # a desktop-entry launcher that reads the autostart entry as a session does; GLib's
  # main loop, run by the thread tests as the toolkit runs it on the interface thread
  libglib2.0-bin libglib2.0-dev
  # live audio capture and its test server
  libpulse-dev pulseaudio pulseaudio-utils
  # application shell (Qt Widgets on X11) and its widget tests
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libxcb1-dev libxcb-shape0-dev xvfb xauth
  # a panel tray for the shell's tests (one that starts after the application)
  trayer
  # benchmark peers and test helpers
  libtsl-ordered-map-dev python3 sox curl
  # speaks the held-out sentences of the speech model test
  espeak-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
