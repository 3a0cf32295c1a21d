#!/usr/bin/env bash
# Builds a throwaway service with a generated 100,000-item archive and runs the archive-read
# benchmark against it.   bench/run-archive-read.sh [build dir] [items] [locations]
set -euo pipefail
build=${1:-build/dev}
items=${2:-100000}
locations=${3:-10000}
service=$build/server/gateway/korvane-service
bench=$build/bench/korvane-bench-archive-read

root=$(mktemp -d /tmp/kvbench.XXXXXX)
chmod 0755 "$root"
data=$root/data
pid=
cleanup() {
    [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

"$service" init --data "$data" >/dev/null
echo "generating $items items in $locations locations ..."
start=$(date +%s.%N)
"$service" generate --data "$data" --items "$items" --locations "$locations" --seed 42 >"$root/generated"
echo "generated in $(echo "$(date +%s.%N) - $start" | bc) s"
"$service" run --data "$data" --port 0 >"$root/run.out" 2>"$root/run.err" &
pid=$!
for _ in $(seq 1 300); do grep -q '^ready ' "$root/run.out" && break; sleep 0.1; done
url=$(sed -n 's/^ready //p' "$root/run.out")
"$bench" --data "$data" --url "$url" \
    --account "$(sed -n 's/^account //p' "$root/generated")" \
    --password "$(sed -n 's/^password //p' "$root/generated")" \
    --building "$(sed -n 's/^building //p' "$root/generated")"
