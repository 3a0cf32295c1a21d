#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the repository's .clang-format gives.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror $files; then
  echo "formatting differs: run  git ls-files '*.cpp' '*.h' | xargs clang-format -i" >&2
  exit 1
fi
