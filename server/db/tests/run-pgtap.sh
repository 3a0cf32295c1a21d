#!/usr/bin/env bash
# Runs the pgTAP suite against a throwaway PostgreSQL 15 cluster.
#
# The cluster lives in a fresh temporary folder, listens only on a unix socket
# inside that folder (no TCP, so it can never collide with another server), and
# is stopped and removed on every exit path. The database is built exactly as the
# service builds it: platform/*.sql, then migrations/*.sql, each file in name
# order and in one transaction. Every tests/*.sql file then runs on its own
# (each file wraps itself in begin … rollback), then every tests/*.sh script (tests
# that need concurrent sessions; they commit fixtures in buildings of their own),
# and each must print a complete, fully passing TAP plan. Exit status is non-zero on any failure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
db_root=$(cd "$here/.." && pwd)
pgbin=${PGBIN:-/usr/lib/postgresql/15/bin}
port=5432
dbname=korvane_test

for tool in initdb pg_ctl psql; do
    if [[ ! -x "$pgbin/$tool" ]]; then
        echo "run-pgtap: $pgbin/$tool not found (set PGBIN)" >&2
        exit 2
    fi
done
if ! ls "$("$pgbin/pg_config" --sharedir)"/extension/pgtap.control >/dev/null 2>&1; then
    echo "run-pgtap: the pgtap extension is not installed (Debian: postgresql-15-pgtap)" >&2
    exit 2
fi

tmp=$(mktemp -d /tmp/kv-pgtap.XXXX)
as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    # initdb refuses to run as root; the server runs as the postgres system user.
    chown postgres:postgres "$tmp"
    as_owner=(runuser -u postgres --)
fi

cleanup() {
    local rc=$?
    if [[ -f "$tmp/data/postmaster.pid" ]]; then
        "${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"${as_owner[@]}" "$pgbin/initdb" -D "$tmp/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N >"$tmp/initdb.log" 2>&1 \
    || { cat "$tmp/initdb.log" >&2; exit 1; }
"${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 30 \
    -o "-p $port -k $tmp -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || { cat "$tmp/server.log" >&2; exit 1; }

psql_base=("$pgbin/psql" -X -q -h "$tmp" -p "$port" -U postgres -v ON_ERROR_STOP=1)
"${psql_base[@]}" -d postgres -c "create database $dbname" >/dev/null
psql_db=("${psql_base[@]}" -d "$dbname")

apply_dir() {
    local dir=$1 file
    shopt -s nullglob
    for file in "$db_root/$dir"/*.sql; do
        if ! "${psql_db[@]}" --single-transaction -f "$file" >"$tmp/apply.log" 2>&1; then
            echo "run-pgtap: applying $dir/$(basename "$file") failed:" >&2
            cat "$tmp/apply.log" >&2
            exit 1
        fi
        if [[ $dir == migrations ]]; then
            "${psql_db[@]}" -c "insert into korvane_admin.schema_migrations (name) values ('$(basename "$file")')" >/dev/null
        fi
    done
    shopt -u nullglob
}
apply_dir platform
apply_dir migrations

# pgTAP gets its own schema, so the catalogue checks of the tests see only our objects.
"${psql_db[@]}" >/dev/null <<SQL
create schema tap;
create extension pgtap with schema tap;
grant usage on schema tap to public;
alter database $dbname set search_path = "\$user", public, tap;
SQL
for file in "$here"/support/*.sql; do
    "${psql_db[@]}" --single-transaction -f "$file" >"$tmp/apply.log" 2>&1 \
        || { echo "run-pgtap: loading support/$(basename "$file") failed:" >&2; cat "$tmp/apply.log" >&2; exit 1; }
done

total_files=0 failed_files=0 total_tests=0 failed_tests=0
# SQL files run in psql; shell scripts (tests that need several sessions) get the psql
# command line of the test database as arguments. Both print TAP.
for file in "$here"/*.sql "$here"/*.sh; do
    name=$(basename "$file")
    [[ $name == run-pgtap.sh ]] && continue
    total_files=$((total_files + 1))
    set +e
    if [[ $file == *.sh ]]; then
        out=$(bash "$file" "${psql_db[@]}" 2>&1)
    else
        out=$("${psql_db[@]}" -t -A -f "$file" 2>&1)
    fi
    rc=$?
    set -e
    planned=$(grep -m1 -E '^1\.\.[0-9]+$' <<<"$out" | cut -d. -f3 || true)
    ran=$(grep -c -E '^(not )?ok [0-9]+' <<<"$out" || true)
    bad=$(grep -c -E '^not ok [0-9]+' <<<"$out" || true)
    total_tests=$((total_tests + ran))
    failed_tests=$((failed_tests + bad))
    problem=""
    if [[ $rc -ne 0 ]]; then problem="psql exited with $rc"
    elif [[ -z $planned ]]; then problem="no plan"
    elif [[ $bad -ne 0 ]]; then problem="$bad of $ran failed"
    elif [[ $planned -ne $ran ]]; then problem="planned $planned, ran $ran"
    fi
    if [[ -n $problem ]]; then
        failed_files=$((failed_files + 1))
        echo "FAIL $name ($problem)"
        grep -v -E '^ok [0-9]+' <<<"$out" | sed 's/^/    /'
    else
        echo "ok   $name ($ran tests)"
    fi
done

echo "pgTAP: $total_files files, $total_tests tests, $failed_tests failed, $failed_files files with problems"
[[ $failed_files -eq 0 ]]
