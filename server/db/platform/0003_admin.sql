-- Local platform bootstrap, part 3: functions behind the service's command-line tools
-- (create-building, create-account, seed-demo). They create sign-in accounts directly in
-- auth.users, which only the local platform may do, so they live here and not in the
-- migrations. Their bodies name application tables that the migrations create; PL/pgSQL
-- resolves those names when a function is first called, after the migrations ran.

/**
 * Creates a building (management space) and returns its id.
 * Raises INVALID_NAME unless the name has 1–120 UTF-16 units after trimming.
 */
create or replace function korvane_admin.create_building(p_name text)
returns uuid
language plpgsql
volatile
security definer -- lets service_role create rows it may not insert through the API
set search_path = ''
as $$
declare
    v_name text := korvane.unicode_trim(p_name);
    v_id   uuid;
begin
    if v_name is null or korvane.utf16_length(v_name) not between 1 and 120 then
        raise exception using errcode = 'P0001', message = 'INVALID_NAME';
    end if;
    insert into public.buildings (name) values (v_name) returning id into v_id;
    return v_id;
end;
$$;

/**
 * Gives an existing profile a role in a building, or changes its role there and makes
 * the membership active again. Raises INVALID_ROLE or NOT_FOUND.
 */
create or replace function korvane_admin.set_membership(p_profile uuid, p_building uuid, p_role text)
returns void
language plpgsql
volatile
security definer -- writes memberships, which no request role may write
set search_path = ''
as $$
begin
    if p_role is null or p_role not in ('admin', 'member') then
        raise exception using errcode = 'P0001', message = 'INVALID_ROLE';
    end if;
    if not exists (select 1 from public.buildings b where b.id = p_building)
       or not exists (select 1 from public.profiles p where p.id = p_profile) then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    insert into public.memberships (building_id, profile_id, role)
    values (p_building, p_profile, p_role)
    on conflict (building_id, profile_id) do update
    set role = excluded.role,
        is_active = true,
        version = public.memberships.version + 1,
        updated_at = now()
    where public.memberships.role <> excluded.role or not public.memberships.is_active;
end;
$$;

/**
 * Creates a sign-in account with its profile and an active membership, records an
 * account_create history event in the building, and returns the new profile id.
 *
 * p_email must be the ten-digit account number, "@", and the sign-in mail domain.
 * Refusals (P0001): INVALID_ACCOUNT_NUMBER (not ten ASCII digits), INVALID_EMAIL,
 * INVALID_DISPLAY_NAME (not 1–120 UTF-16 units after trimming), INVALID_ROLE,
 * INVALID_PASSWORD (8 characters to 72 bytes), NOT_FOUND (building),
 * ACCOUNT_EXISTS (mail address or account number taken).
 */
create or replace function korvane_admin.create_account(
    p_email          text,
    p_password       text,
    p_display_name   text,
    p_account_number text,
    p_building       uuid,
    p_role           text
)
returns uuid
language plpgsql
volatile
security definer -- creates auth users, profiles and memberships
set search_path = ''
as $$
declare
    v_email   text := lower(btrim(p_email));
    v_name    text := korvane.unicode_trim(p_display_name);
    v_user    uuid;
    v_profile uuid;
    v_after   jsonb;
begin
    if p_account_number is null or p_account_number !~ '^[0-9]{10}$' then
        raise exception using errcode = 'P0001', message = 'INVALID_ACCOUNT_NUMBER';
    end if;
    if v_email is null or split_part(v_email, '@', 1) <> p_account_number
       or v_email !~ '^[0-9]{10}@[a-z0-9]([a-z0-9.-]*[a-z0-9])?$' then
        raise exception using errcode = 'P0001', message = 'INVALID_EMAIL';
    end if;
    if v_name is null or korvane.utf16_length(v_name) not between 1 and 120 then
        raise exception using errcode = 'P0001', message = 'INVALID_DISPLAY_NAME';
    end if;
    if p_role is null or p_role not in ('admin', 'member') then
        raise exception using errcode = 'P0001', message = 'INVALID_ROLE';
    end if;
    if p_building is null or not exists (select 1 from public.buildings b where b.id = p_building) then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    if exists (select 1 from public.profiles p where p.account_number = p_account_number) then
        raise exception using errcode = 'P0001', message = 'ACCOUNT_EXISTS';
    end if;

    v_user := auth.create_user(v_email, p_password);
    insert into public.profiles (auth_user_id, display_name, account_number)
    values (v_user, v_name, p_account_number)
    returning id into v_profile;
    insert into public.memberships (building_id, profile_id, role)
    values (p_building, v_profile, p_role);

    v_after := jsonb_build_object(
        'profile_id', v_profile,
        'name', v_name,
        'account_number', p_account_number,
        'role', p_role,
        'is_active', true
    );
    insert into public.history_events (building_id, kind, actor_name_snapshot, before_snapshot, after_snapshot)
    values (p_building, 'account_create', '', '{}'::jsonb, v_after);
    return v_profile;
end;
$$;

revoke all on function korvane_admin.create_building(text) from public, anon, authenticated;
revoke all on function korvane_admin.set_membership(uuid, uuid, text) from public, anon, authenticated;
revoke all on function korvane_admin.create_account(text, text, text, text, uuid, text)
    from public, anon, authenticated;
grant execute on function korvane_admin.create_building(text) to service_role;
grant execute on function korvane_admin.set_membership(uuid, uuid, text) to service_role;
grant execute on function korvane_admin.create_account(text, text, text, text, uuid, text) to service_role;
