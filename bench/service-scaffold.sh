# Shared by the benchmark drivers (sourced, not run): a throwaway service data folder that is
# always removed, and a service started in it on a free loopback port.
#   bench_folder PREFIX     sets root and data, and removes both (stopping the service) on exit
#   bench_start SERVICE     starts `SERVICE run` in data, sets pid and url once it is ready
#   field NAME FILE         the value of a "NAME value" line that generate printed

bench_folder() {
    # The postgres user must reach the cluster inside it when this runs as root: /tmp is fine.
    root=$(mktemp -d "/tmp/$1.XXXXXX")
    chmod 0755 "$root"
    data=$root/data
    pid=
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    if [[ -n $pid ]]; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}

bench_start() {
    "$1" run --data "$data" --port 0 >"$root/run.out" 2>"$root/run.err" &
    pid=$!
    for _ in $(seq 1 300); do
        grep -q '^ready http://127.0.0.1:[0-9]*$' "$root/run.out" && break
        kill -0 "$pid" 2>/dev/null || { cat "$root/run.err" >&2; exit 1; }
        sleep 0.1
    done
    url=$(sed -n 's/^ready //p' "$root/run.out")
    [[ -n $url ]] || { echo "the service never became ready" >&2; cat "$root/run.err" >&2; exit 1; }
}

field() { sed -n "s/^$1 //p" "$2"; }
