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

# The postgres user must reach the cluster inside it when this runs as root: /tmp is fine.
root=$(mktemp -d /tmp/kvops.XXXXXX)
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

"$service" run --data "$data" --port 0 >"$root/run.out" 2>"$root/run.err" &
pid=$!
for _ in $(seq 1 300); do
    grep -q '^ready http://127.0.0.1:[0-9]*$' "$root/run.out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$root/run.err" >&2; exit 1; }
    sleep 0.1
done
url=$(sed -n 's/^ready //p' "$root/run.out")
[[ -n $url ]] || { echo "the service never became ready" >&2; cat "$root/run.err" >&2; exit 1; }

"$bench" --data "$data" --url "$url" --seconds "$seconds" --clients "$clients" \
    --account "$(field account "$root/generated")" --password "$(field password "$root/generated")" \
    --building "$(field building "$root/generated")"
