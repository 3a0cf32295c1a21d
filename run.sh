#!/usr/bin/env bash
# Installs what is missing, builds Korvane in Release, starts the local service with a demo
# archive (seeded once) and then Korvane itself. Stopping Korvane stops the service.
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

service=./build/release/server/gateway/korvane-service
# The database runs as the postgres system user when started as root, so the data folder
# must not sit below a private home folder.
data="${KORVANE_SERVICE_DATA:-/var/tmp/korvane-service-$(id -un)}"
port=54321

if [ ! -f "$data/demo-seeded" ]; then
  "$service" init --data "$data"
  echo "正在写入示范档案（账号与密码只显示这一次）："
  "$service" seed-demo --data "$data"
  touch "$data/demo-seeded"
else
  "$service" init --data "$data" >/dev/null
fi

log="$data/service.log"
"$service" run --data "$data" --port "$port" >"$log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 300); do
  if grep -q '^ready ' "$log" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "本地服务未能启动：" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^ready ' "$log"; then
  echo "本地服务没有按时就绪，详见 $log" >&2
  exit 1
fi
echo "本地服务：$(sed -n 's/^ready //p' "$log")（数据目录 $data）"

./build/release/bin/korvane "$@"
