-- A side-effect-free remote procedure for checking the service end to end: the RPC
-- route, claims, and the mapping of database errors to answers.

/**
 * Answers {"pong": true, "uid": <caller's user id>, "role": <claim role>, "echo": p_request}.
 *
 * With "fail": "<CODE>" it refuses instead, as application refusals do: SQLSTATE P0001
 * (or the SQLSTATE given in "sqlstate", one of the codes the client treats as a
 * definite refusal) with the message CODE. CODE must be 1–64 of A–Z, 0–9 and "_",
 * else the refusal is INVALID_REQUEST.
 */
create or replace function public.ping(p_request jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
    v_code     text := p_request ->> 'fail';
    v_sqlstate text := coalesce(p_request ->> 'sqlstate', 'P0001');
begin
    if jsonb_typeof(p_request) is distinct from 'object' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    if p_request ? 'fail' then
        if v_code is null or v_code !~ '^[A-Z0-9_]{1,64}$'
           or v_sqlstate not in ('P0001', '23502', '23503', '23505', '23514', '22P02', '22003', '42501') then
            raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
        end if;
        raise exception using errcode = v_sqlstate, message = v_code;
    end if;
    return jsonb_build_object('pong', true, 'uid', auth.uid(), 'role', auth.role(), 'echo', p_request);
end;
$$;

revoke all on function public.ping(jsonb) from public, anon, authenticated;
grant execute on function public.ping(jsonb) to authenticated, service_role;
