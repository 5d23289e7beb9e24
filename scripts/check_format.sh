#!/usr/bin/env bash
# Fails if any tracked C or C++ source or header differs from the layout the committed
# .clang-format gives (Debian 12's clang-format 14), naming each such file. Fix with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$format" >/dev/null; then
  echo "check_format: $format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
drifted=()
for f in "${files[@]}"; do
  if ! "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then drifted+=("$f"); fi
done
if [ ${#drifted[@]} -ne 0 ]; then
  echo "check_format: ${#drifted[@]} file(s) differ from .clang-format's layout:" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  echo "run: clang-format -i ${drifted[*]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files match .clang-format"
