-- The account service behind POST /functions/v1/account-admin: listing, creating and
-- changing the internal accounts of a building. Not exposed as a remote procedure;
-- the service's route calls korvane.account_admin as the signed-in caller.
--
-- Initial passwords are never stored: a new account's password is derived from a
-- server secret and the creating operation's id, only its bcrypt hash is kept, and a
-- repeated create recomputes it for the answer. Neither the operation log nor the
-- history ever contains a password.

/**
 * The initial password of the account created by operation p_operation: HMAC-SHA256
 * of the operation id under the server secret, written as four groups of four
 * characters from a 32-letter alphabet without look-alikes (80 bits).
 */
create or replace function korvane.initial_password(p_operation uuid)
returns text
language plpgsql
stable
set search_path = ''
as $$
declare
    v_secret   text := (select s.value from korvane_admin.settings s where s.key = 'account_password_secret');
    v_alphabet text := 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
    v_mac      bytea;
    v_out      text := '';
begin
    if v_secret is null or v_secret !~ '^[0-9a-f]{64,}$' then
        raise exception using errcode = 'XX000', message = 'ACCOUNT_SERVICE_ERROR';
    end if;
    v_mac := extensions.hmac(convert_to('initial-password:' || p_operation::text, 'UTF8'),
                             decode(v_secret, 'hex'), 'sha256');
    for i in 0..15 loop
        v_out := v_out || substr(v_alphabet, get_byte(v_mac, i) % 32 + 1, 1)
                       || case when i in (3, 7, 11) then '-' else '' end;
    end loop;
    return v_out;
end;
$$;

/**
 * An account as the account service answers it.
 */
create or replace function korvane.account_json(p_profile uuid, p_building uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select jsonb_build_object(
        'id', p.id, 'display_name', p.display_name, 'account_number', p.account_number,
        'role', m.role, 'is_active', m.is_active)
    from public.profiles p
    join public.memberships m on m.profile_id = p.id and m.building_id = p_building
    where p.id = p_profile
$$;

/**
 * One account-service call. p_request: {action, building_id, …}:
 *   list   → {accounts: [{id, display_name, account_number, role, is_active}]}, ordered
 *            by account number (accounts without one last), then name;
 *   create {operation_id, display_name (1–120 after trimming), role (admin | member)}
 *          → the new account with account_number and initial_password. Numbers are
 *            2510250000 … 2510250999, each one above the highest issued;
 *   update {operation_id, profile_id, is_active, display_name, role} → the account.
 *            The display name is the profile's, shared by every building; role and
 *            is_active are this building's membership. Taking away an account's last
 *            active membership ends its sessions.
 * Only active administrators of building_id may call it. create and update are
 * idempotent by operation_id: the same caller sending the same request again gets
 * the first answer (a create with the same initial password); anything else under
 * that id is IDEMPOTENCY_CONFLICT.
 * Refusals (P0001, message = code): UNAUTHENTICATED, FORBIDDEN, INVALID_REQUEST,
 * NOT_FOUND (profile without membership here), SELF_ADMIN_REQUIRED (an administrator
 * deactivating or demoting themself), ACCOUNT_NUMBER_EXHAUSTED, IDEMPOTENCY_CONFLICT.
 */
create or replace function korvane.account_admin(p_request jsonb)
returns jsonb
language plpgsql
volatile
security definer -- creates sign-in accounts and writes profiles and memberships; checks rights itself
set search_path = ''
as $$
declare
    v_user       uuid := auth.uid();
    v_actor      public.profiles;
    v_action     text;
    v_building   uuid;
    v_operation  uuid;
    v_log        korvane.operation_log;
    v_name       text;
    v_role       text;
    v_active     boolean;
    v_profile_id uuid;
    v_number     text;
    v_domain     text;
    v_new_user   uuid;
    v_before     jsonb;
    v_result     jsonb;
    v_membership public.memberships;
begin
    if v_user is null then
        raise exception using errcode = 'P0001', message = 'UNAUTHENTICATED';
    end if;
    select * into v_actor from public.profiles p where p.auth_user_id = v_user;
    if v_actor.id is null then
        raise exception using errcode = 'P0001', message = 'FORBIDDEN';
    end if;
    if jsonb_typeof(p_request) is distinct from 'object' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    v_action := korvane.field_text(p_request, 'action');
    if v_action not in ('list', 'create', 'update') then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    v_building := korvane.field_uuid(p_request, 'building_id');

    if v_action <> 'list' then
        v_operation := korvane.field_uuid(p_request, 'operation_id');
        perform pg_advisory_xact_lock(hashtextextended('operation:' || v_operation::text, 0));
        select * into v_log from korvane.operation_log l where l.operation_id = v_operation;
        if found then
            if v_log.procedure = 'account_admin' and v_log.actor_profile_id = v_actor.id
               and v_log.request = p_request then
                return v_log.result || case when v_log.kind = 'create'
                    then jsonb_build_object('initial_password', korvane.initial_password(v_operation))
                    else '{}'::jsonb end;
            end if;
            raise exception using errcode = 'P0001', message = 'IDEMPOTENCY_CONFLICT';
        end if;
        -- One account change per building at a time, so two administrators cannot
        -- demote each other and leave the building without one.
        perform pg_advisory_xact_lock(hashtextextended('accounts:' || v_building::text, 0));
    end if;

    if not exists (
        select 1 from public.memberships m
        where m.building_id = v_building and m.profile_id = v_actor.id and m.is_active and m.role = 'admin'
    ) then
        raise exception using errcode = 'P0001', message = 'FORBIDDEN';
    end if;

    if v_action = 'list' then
        return jsonb_build_object('accounts', (
            select coalesce(jsonb_agg(korvane.account_json(m.profile_id, v_building)
                                      order by p.account_number nulls last, p.display_name, p.id), '[]'::jsonb)
            from public.memberships m join public.profiles p on p.id = m.profile_id
            where m.building_id = v_building));
    end if;

    v_name := korvane.field_trimmed(p_request, 'display_name', 1, 120);
    v_role := korvane.field_text(p_request, 'role');
    if v_role not in ('admin', 'member') then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;

    if v_action = 'create' then
        perform pg_advisory_xact_lock(hashtextextended('account_numbers', 0));
        select coalesce(max(p.account_number::bigint) + 1, 2510250000)::text into v_number
        from public.profiles p
        where p.account_number between '2510250000' and '2510250999';
        if v_number::bigint > 2510250999 then
            raise exception using errcode = 'P0001', message = 'ACCOUNT_NUMBER_EXHAUSTED';
        end if;
        v_domain := (select s.value from korvane_admin.settings s where s.key = 'signin_domain');
        v_new_user := auth.create_user(v_number || '@' || v_domain, korvane.initial_password(v_operation));
        insert into public.profiles (auth_user_id, display_name, account_number)
        values (v_new_user, v_name, v_number)
        returning id into v_profile_id;
        insert into public.memberships (building_id, profile_id, role) values (v_building, v_profile_id, v_role);
        v_result := korvane.account_json(v_profile_id, v_building);
        insert into public.history_events
            (building_id, kind, actor_profile_id, actor_name_snapshot, before_snapshot, after_snapshot, operation_id)
        values (v_building, 'account_create', v_actor.id, v_actor.display_name, '{}'::jsonb,
                jsonb_build_object('profile_id', v_profile_id, 'name', v_name, 'role', v_role,
                                   'is_active', true, 'account_number', v_number),
                v_operation);
    else
        v_profile_id := korvane.field_uuid(p_request, 'profile_id');
        v_active := korvane.field_boolean(p_request, 'is_active');
        select * into v_membership from public.memberships m
        where m.building_id = v_building and m.profile_id = v_profile_id
        for update;
        if not found then
            raise exception using errcode = 'P0001', message = 'NOT_FOUND';
        end if;
        if v_profile_id = v_actor.id and (not v_active or v_role <> 'admin') then
            raise exception using errcode = 'P0001', message = 'SELF_ADMIN_REQUIRED';
        end if;
        v_before := korvane.account_json(v_profile_id, v_building);
        update public.profiles p
        set display_name = v_name, version = p.version + 1, updated_at = now()
        where p.id = v_profile_id and p.display_name <> v_name;
        update public.memberships m
        set role = v_role, is_active = v_active, version = m.version + 1, updated_at = now()
        where m.building_id = v_building and m.profile_id = v_profile_id
          and (m.role <> v_role or m.is_active <> v_active);
        if not v_active and not exists (
            select 1 from public.memberships m where m.profile_id = v_profile_id and m.is_active
        ) then
            perform auth.end_user_sessions((select p.auth_user_id from public.profiles p where p.id = v_profile_id));
        end if;
        v_result := korvane.account_json(v_profile_id, v_building);
        insert into public.history_events
            (building_id, kind, actor_profile_id, actor_name_snapshot, before_snapshot, after_snapshot, operation_id)
        values (v_building, 'account_update', v_actor.id, v_actor.display_name,
                jsonb_build_object('profile_id', v_profile_id, 'name', v_before ->> 'display_name',
                                   'role', v_before -> 'role', 'is_active', v_before -> 'is_active',
                                   'account_number', v_before -> 'account_number'),
                jsonb_build_object('profile_id', v_profile_id, 'name', v_result ->> 'display_name',
                                   'role', v_result -> 'role', 'is_active', v_result -> 'is_active',
                                   'account_number', v_result -> 'account_number'),
                v_operation);
    end if;

    insert into korvane.operation_log (operation_id, procedure, kind, building_id, actor_profile_id, request, result)
    values (v_operation, 'account_admin', v_action, v_building, v_actor.id, p_request, v_result);
    return v_result || case when v_action = 'create'
        then jsonb_build_object('initial_password', korvane.initial_password(v_operation))
        else '{}'::jsonb end;
end;
$$;

revoke all on all functions in schema korvane from public;
revoke all on function korvane.account_admin(jsonb) from anon;
grant execute on function korvane.account_admin(jsonb) to authenticated;
