#!/usr/bin/env bash
# Installs what is missing, builds Korvane in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
cmake --preset release >/dev/null
cmake --build --preset release

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "没有可用的图形显示（DISPLAY 未设置）：请在桌面环境中运行，或使用 xvfb-run -a ./run.sh" >&2
  exit 1
fi

exec ./build/release/bin/korvane "$@"
