#!/usr/bin/env bash
# Two identical operation requests racing in two sessions (as after a lost answer and
# an immediate retry): the operation is applied once and both answer the same result.
# Called by run-pgtap.sh with the psql command line of the test database as arguments;
# prints TAP. Fixtures are committed, in a building of their own.
set -euo pipefail
psql=("$@" -t -A -v ON_ERROR_STOP=1)

read -r b admin a_space b_space < <("${psql[@]}" -F ' ' <<'SQL'
select b, tests.new_account('2510259990', b, 'admin'), s1, s2
from (select tests.new_building('Race') as b) x,
lateral (select tests.new_space(x.b, '甲') as s1) y,
lateral (select tests.new_space(x.b, '乙') as s2) z;
SQL
)
item=$("${psql[@]}" -c "select tests.new_item('$b', '$a_space', '试剂', 'quantity', 10)")
placement=$("${psql[@]}" -c "select tests.placement_of('$item', '$a_space')")
request=$("${psql[@]}" -c "select tests.request('move_item', '$b', jsonb_build_object(
    'source_placement_id', '$placement'::uuid, 'expected_source_version', 1,
    'source_path_token', tests.token('$a_space'), 'target_space_id', '$b_space'::uuid,
    'target_path_token', tests.token('$b_space'), 'quantity', 3))")

session() { # $1: seconds to hold the transaction open after the call
    "${psql[@]}" <<SQL
begin;
select tests.sign_in_as('$admin') \\g /dev/null
select public.run_operation('$request'::jsonb);
select pg_sleep($1) \\g /dev/null
commit;
SQL
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
session 1 >"$tmp/first" 2>&1 &
first_pid=$!
sleep 0.3
session 0 >"$tmp/second" 2>&1 &
second_pid=$!
first_rc=0 second_rc=0
wait "$first_pid" || first_rc=$?
wait "$second_pid" || second_rc=$?

echo "1..3"
if [[ $first_rc -eq 0 && $second_rc -eq 0 ]] && grep -q '"target_placement"' "$tmp/first" \
   && cmp -s <(grep -v '^\(BEGIN\|COMMIT\)$' "$tmp/first") <(grep -v '^\(BEGIN\|COMMIT\)$' "$tmp/second"); then
    echo "ok 1 - both racing requests answer the same result"
else
    echo "not ok 1 - both racing requests answer the same result"
    sed 's/^/# first: /' "$tmp/first"; sed 's/^/# second: /' "$tmp/second"
fi
counts=$("${psql[@]}" -F ' ' -c "select
    (select string_agg(quantity::text, ',' order by quantity) from public.placements where item_id = '$item' and closed_at is null),
    (select count(*) from public.history_events where item_id = '$item' and kind = 'item_moved'),
    (select count(*) from korvane.operation_log where request = '$request'::jsonb)")
if [[ $counts == "3,7 1 1" ]]; then
    echo "ok 2 - the move is applied once"
else
    echo "not ok 2 - the move is applied once"
    echo "# quantities, events, log rows: $counts"
fi
# A third send after both finished is still the same answer.
third=$("${psql[@]}" <<SQL
begin;
select tests.sign_in_as('$admin') \\g /dev/null
select public.run_operation('$request'::jsonb);
commit;
SQL
)
if [[ "$(grep -v '^\(BEGIN\|COMMIT\)$' <<<"$third")" == "$(grep -v '^\(BEGIN\|COMMIT\)$' "$tmp/first")" ]]; then
    echo "ok 3 - a later retry answers the first result"
else
    echo "not ok 3 - a later retry answers the first result"
fi
