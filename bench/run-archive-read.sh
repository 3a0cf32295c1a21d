#!/usr/bin/env bash
# Builds a throwaway service with a generated 100,000-item archive and runs the archive-read
# benchmark against it.   bench/run-archive-read.sh [build dir] [items] [locations]
set -euo pipefail
build=${1:-build/dev}
items=${2:-100000}
locations=${3:-10000}
service=$build/server/gateway/korvane-service
bench=$build/bench/korvane-bench-archive-read

source "$(dirname "${BASH_SOURCE[0]}")/service-scaffold.sh"
bench_folder kvbench

"$service" init --data "$data" >/dev/null
echo "generating $items items in $locations locations ..."
start=$(date +%s.%N)
"$service" generate --data "$data" --items "$items" --locations "$locations" --seed 42 >"$root/generated"
echo "generated in $(echo "$(date +%s.%N) - $start" | bc) s"
bench_start "$service"
"$bench" --data "$data" --url "$url" \
    --account "$(field account "$root/generated")" --password "$(field password "$root/generated")" \
    --building "$(field building "$root/generated")"
