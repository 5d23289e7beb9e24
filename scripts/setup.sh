#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libfreetype-dev libharfbuzz-dev libpixman-1-dev libspng-dev
  libcli11-dev libfmt-dev libutf8proc-dev fonts-manrope
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg tmux espeak-ng sox procps time
  # CI: the layout check and ThreadSanitizer's runtime for g++ 12.
  clang-format libtsan2
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
