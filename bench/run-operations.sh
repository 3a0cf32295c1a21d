#!/usr/bin/env bash
# Builds a throwaway service with a generated archive of 20,000 items in 2,000 locations and runs
# the operations benchmark against it: check_placement and move_item from concurrent clients over
# loopback, then pgbench -N on the same cluster. The service is always stopped and the folder removed.
#   bench/run-operations.sh [build dir] [seconds] [clients]
# Use an optimised build (e.g. -DCMAKE_BUILD_TYPE=Release) for figures worth comparing.
# KORVANE_BENCH_CONNECTIONS sets the gateway's database pool size for the run (default: the
# service's own setting).
set -euo pipefail
build=${1:-build/dev}
seconds=${2:-20}
clients=${3:-16}
service=$build/server/gateway/korvane-service
bench=$build/bench/korvane-bench-operations
for program in "$service" "$bench"; do
    [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 2; }
done

source "$(dirname "${BASH_SOURCE[0]}")/service-scaffold.sh"
bench_folder kvops

"$service" init --data "$data" >/dev/null
if [[ -n ${KORVANE_BENCH_CONNECTIONS:-} ]]; then
    sed -i -E "s/(\"connections\" *: *)[0-9]+/\1$KORVANE_BENCH_CONNECTIONS/" "$data/settings.json"
    grep -q "\"connections\": *$KORVANE_BENCH_CONNECTIONS\b" "$data/settings.json" \
        || { echo "cannot set the pool size in $data/settings.json" >&2; exit 1; }
fi
echo "generating 20000 items in 2000 locations ..."
"$service" generate --data "$data" --items 20000 --locations 2000 --seed 42 >"$root/generated"
[[ -n $(field building "$root/generated") && -n $(field account "$root/generated") \
    && -n $(field password "$root/generated") ]] \
    || { echo "generate printed no building, account or password" >&2; exit 1; }

bench_start "$service"

"$bench" --data "$data" --url "$url" --seconds "$seconds" --clients "$clients" \
    --account "$(field account "$root/generated")" --password "$(field password "$root/generated")" \
    --building "$(field building "$root/generated")"
