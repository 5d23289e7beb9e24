#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. Arguments and $ORVANE_BUILD_DIR are
# build.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh "$@"
ctest --test-dir "${ORVANE_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600
