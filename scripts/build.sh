#!/usr/bin/env bash
# Configures and builds the project (Release with debug info, Ninja) into ./build, or into
# $ORVANE_BUILD_DIR. Further arguments go to CMake, e.g. -DORVANE_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ORVANE_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --parallel
