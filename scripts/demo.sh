#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
./build/orvane-visualiser --version
