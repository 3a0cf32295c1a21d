#!/usr/bin/env bash
# Installs every Debian package the client, the local service, the tests and
# the benchmarks need. Skips apt entirely when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-translations-l10n qt6-image-formats-plugins
  libqt6sql6-sqlite libqt6svg6 libqt6network6
  fonts-noto-cjk xvfb xauth
  libqrencode-dev libzxing-dev
  postgresql-15 postgresql-contrib postgresql-15-pgtap libpq-dev
  libcpp-httplib-dev nlohmann-json3-dev libsodium-dev libssl-dev
  libbenchmark-dev curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "正在安装缺少的软件包: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "需要 root 或 sudo 才能安装: ${missing[*]}" >&2
    exit 1
  fi
fi
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
