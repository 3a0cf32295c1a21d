#!/usr/bin/env bash
# Builds a throwaway service with a generated archive of 100,000 items, 100,000 placements and
# 10,000 locations, plus a 5,000-item and a 500-item building for the offline copy, and runs
# the archive-load benchmark against them. The service is always stopped and the folder removed.
#   bench/run-archive-load.sh [build dir] [rounds]
# Use an optimised build (e.g. -DCMAKE_BUILD_TYPE=Release) for figures worth comparing.
set -euo pipefail
build=${1:-build/dev}
rounds=${2:-3}
service=$build/server/gateway/korvane-service
bench=$build/bench/korvane-bench-archive-load
for program in "$service" "$bench"; do
    [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 2; }
done

# The postgres user must reach the cluster inside it when this runs as root: /tmp is fine.
root=$(mktemp -d /tmp/kvload.XXXXXX)
chmod 0755 "$root"
data=$root/data
pid=
cleanup() {
    if [[ -n $pid ]]; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

field() { sed -n "s/^$1 //p" "$2"; }

"$service" init --data "$data" >/dev/null
echo "generating 100000 items in 10000 locations ..."
"$service" generate --data "$data" --items 100000 --locations 10000 --seed 42 >"$root/large"
"$service" generate --data "$data" --items 5000 --locations 500 --seed 43 >"$root/medium"
"$service" generate --data "$data" --items 500 --locations 50 --seed 44 >"$root/small"
for f in large medium small; do
    [[ -n $(field building "$root/$f") && -n $(field account "$root/$f") && -n $(field password "$root/$f") ]] \
        || { echo "generate printed no building, account or password" >&2; exit 1; }
done

"$service" run --data "$data" --port 0 >"$root/run.out" 2>"$root/run.err" &
pid=$!
for _ in $(seq 1 300); do
    grep -q '^ready http://127.0.0.1:[0-9]*$' "$root/run.out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$root/run.err" >&2; exit 1; }
    sleep 0.1
done
url=$(sed -n 's/^ready //p' "$root/run.out")
[[ -n $url ]] || { echo "the service never became ready" >&2; cat "$root/run.err" >&2; exit 1; }

args=(--data "$data" --url "$url" --rounds "$rounds"
    --account "$(field account "$root/large")" --password "$(field password "$root/large")"
    --building "$(field building "$root/large")")
for f in medium small; do
    args+=(--cache-account "$(field account "$root/$f")" --cache-password "$(field password "$root/$f")"
        --cache-building "$(field building "$root/$f")")
done
"$bench" "${args[@]}"
