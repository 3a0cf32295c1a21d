#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
# Qt warns without a runtime folder; give the tests a private one.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/korvane-runtime.XXXXXX)}"
chmod 0700 "$XDG_RUNTIME_DIR"

cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"
