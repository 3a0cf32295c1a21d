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

source "$(dirname "${BASH_SOURCE[0]}")/service-scaffold.sh"
bench_folder kvload

"$service" init --data "$data" >/dev/null
echo "generating 100000 items in 10000 locations ..."
"$service" generate --data "$data" --items 100000 --locations 10000 --seed 42 >"$root/large"
"$service" generate --data "$data" --items 5000 --locations 500 --seed 43 >"$root/medium"
"$service" generate --data "$data" --items 500 --locations 50 --seed 44 >"$root/small"
for f in large medium small; do
    [[ -n $(field building "$root/$f") && -n $(field account "$root/$f") && -n $(field password "$root/$f") ]] \
        || { echo "generate printed no building, account or password" >&2; exit 1; }
done

bench_start "$service"

args=(--data "$data" --url "$url" --rounds "$rounds"
    --account "$(field account "$root/large")" --password "$(field password "$root/large")"
    --building "$(field building "$root/large")")
for f in medium small; do
    args+=(--cache-account "$(field account "$root/$f")" --cache-password "$(field password "$root/$f")"
        --cache-building "$(field building "$root/$f")")
done
"$bench" "${args[@]}"
