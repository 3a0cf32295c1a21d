-- Test helpers, loaded by run-pgtap.sh after the migrations and never deployed.
-- They build fixtures through the same admin functions the service's tools use and
-- act as a request would: claims in request.jwt.claims, then the request role.

create schema if not exists tests;
grant usage on schema tests to public;

/**
 * A new building named p_name.
 */
create or replace function tests.new_building(p_name text)
returns uuid
language sql
as $$
    select korvane_admin.create_building(p_name)
$$;

/**
 * A new account with profile and membership; returns the profile id.
 * Password: 'correct horse 1'. Mail: <account>@test.invalid.
 */
create or replace function tests.new_account(
    p_account_number text,
    p_building       uuid,
    p_role           text,
    p_display_name   text default null
)
returns uuid
language sql
as $$
    select korvane_admin.create_account(
        p_account_number || '@test.invalid',
        'correct horse 1',
        coalesce(p_display_name, 'user ' || p_account_number),
        p_account_number,
        p_building,
        p_role)
$$;

/**
 * The auth user id of a profile.
 */
create or replace function tests.user_of(p_profile uuid)
returns uuid
language sql
stable
as $$
    select p.auth_user_id from public.profiles p where p.id = p_profile
$$;

/**
 * Acts as the signed-in owner of p_profile until tests.sign_out() or the end of the
 * transaction.
 */
create or replace function tests.sign_in_as(p_profile uuid)
returns void
language plpgsql
as $$
declare
    v_user uuid;
begin
    -- Back to the test's own role first: another signed-in user cannot see this profile.
    perform set_config('role', 'none', true);
    v_user := tests.user_of(p_profile);
    if v_user is null then
        raise exception 'tests.sign_in_as: no profile %', p_profile;
    end if;
    perform set_config('request.jwt.claims',
                       jsonb_build_object('sub', v_user, 'role', 'authenticated')::text, true);
    perform set_config('role', 'authenticated', true);
end;
$$;

/**
 * Acts as a request without a valid token.
 */
create or replace function tests.sign_in_anon()
returns void
language plpgsql
as $$
begin
    perform set_config('request.jwt.claims', '{"role":"anon"}', true);
    perform set_config('role', 'anon', true);
end;
$$;

/**
 * Back to the test's own superuser role, with no claims.
 */
create or replace function tests.sign_out()
returns void
language plpgsql
as $$
begin
    perform set_config('role', 'none', true);
    perform set_config('request.jwt.claims', '', true);
end;
$$;

/**
 * The SQLSTATE a statement raises, or null when it succeeds. Lets a test tell
 * "refused" (42501) from "empty".
 */
create or replace function tests.sqlstate_of(p_sql text)
returns text
language plpgsql
as $$
begin
    execute p_sql;
    return null;
exception when others then
    return sqlstate;
end;
$$;

/**
 * 'SQLSTATE message' of the error a statement raises, or null when it succeeds.
 * Compares whole refusals in tables of cases.
 */
create or replace function tests.error_of(p_sql text)
returns text
language plpgsql
as $$
begin
    execute p_sql;
    return null;
exception when others then
    return sqlstate || ' ' || sqlerrm;
end;
$$;

/**
 * The single value a query returns (typically a count), run with the current rights.
 */
create or replace function tests.value_of(p_sql text)
returns bigint
language plpgsql
as $$
declare
    v_value bigint;
begin
    execute p_sql into v_value;
    return v_value;
end;
$$;

grant execute on all functions in schema tests to public;
