#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program needs.
# Safe to run again: when every package is present it prints nothing and fetches nothing.
# Otherwise it updates the package lists and installs what is missing.
# Missing packages are installed as root: directly when run as root, otherwise through a single
# sudo call (a refusal ends it); without root and without sudo it says so and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libfreetype-dev libharfbuzz-dev libpixman-1-dev libspng-dev
  libcli11-dev libfmt-dev libutf8proc-dev fonts-manrope
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg tmux espeak-ng time
  # CI: the layout check and ThreadSanitizer's runtime for g++ 12.
  clang-format libtsan2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Installs the packages it is given; runs as root. The package lists are updated first: container
# and cloud images ship them empty or as old as the image, and an install from such lists fails
# with an error for every package it cannot locate or fetch.
install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "$@"
}

if [ "$(id -u)" -eq 0 ]; then
  install_packages "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  # One sudo call for the update and the install together, so a refusal ends here, without a
  # second prompt.
  sudo bash -c "set -euo pipefail; $(declare -f install_packages); install_packages \"\$@\"" \
    bash "${missing[@]}"
else
  named="${missing[*]:0:3}"
  if [ ${#missing[@]} -gt 3 ]; then named+=" and $((${#missing[@]} - 3)) more"; fi
  echo "scripts/setup.sh: ${#missing[@]} Debian package(s) missing (${named}):" \
    "run \`bash scripts/setup.sh\` as root, or install sudo" >&2
  exit 1
fi
