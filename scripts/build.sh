#!/usr/bin/env bash
# Configures and builds the project (Release with debug info, Ninja) into ./build, or into
# $ORVANE_BUILD_DIR. Further arguments go to CMake, e.g. -DORVANE_WERROR=ON. $ORVANE_BUILD_TARGETS,
# if set, names the only targets to build (separated by spaces); CMAKE_BUILD_PARALLEL_LEVEL, if
# set, caps the build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${ORVANE_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
args=()
# A bare --parallel would override CMAKE_BUILD_PARALLEL_LEVEL; cmake --build reads it by itself.
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then args+=(--parallel); fi
if [ -n "${ORVANE_BUILD_TARGETS:-}" ]; then
  read -r -a targets <<<"$ORVANE_BUILD_TARGETS"
  args+=(--target "${targets[@]}")
fi
cmake --build "$build" "${args[@]}"
