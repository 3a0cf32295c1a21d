-- Helpers for the operation tests: fixtures written directly as the superuser, and
-- request envelopes as the client builds them.

/**
 * A location (top level when p_parent is null); returns its id.
 */
create or replace function tests.new_space(p_building uuid, p_name text, p_parent uuid default null,
                                           p_movable boolean default false)
returns uuid
language sql
as $$
    insert into public.space_nodes (building_id, parent_id, name, is_movable)
    values (p_building, p_parent, p_name, p_movable)
    returning id
$$;

/**
 * The current path token of a location.
 */
create or replace function tests.token(p_space uuid)
returns text
language sql
stable
security definer -- also for locations the signed-in test user cannot see
set search_path = ''
as $$
    select s.path_token from public.space_nodes s where s.id = p_space
$$;

/**
 * An item with one open placement of p_quantity at p_space; returns the item id.
 */
create or replace function tests.new_item(p_building uuid, p_space uuid, p_name text,
                                          p_mode text default 'quantity', p_quantity integer default 1,
                                          p_category uuid default null)
returns uuid
language plpgsql
as $$
declare
    v_item uuid;
begin
    insert into public.items (building_id, name, unit, tracking_mode, category_id)
    values (p_building, p_name, '件', p_mode, p_category)
    returning id into v_item;
    insert into public.placements (building_id, item_id, space_node_id, quantity)
    values (p_building, v_item, p_space, p_quantity);
    return v_item;
end;
$$;

/**
 * The open placement of an item at a location.
 */
create or replace function tests.placement_of(p_item uuid, p_space uuid)
returns uuid
language sql
stable
security definer -- also for placements the signed-in test user cannot see
set search_path = ''
as $$
    select p.id from public.placements p
    where p.item_id = p_item and p.space_node_id = p_space and p.closed_at is null
$$;

/**
 * A request envelope: the kind's fields plus kind, building_id, a fresh operation_id
 * and client_version 0.4.0.
 */
create or replace function tests.request(p_kind text, p_building uuid, p_fields jsonb default '{}')
returns jsonb
language sql
volatile
as $$
    select p_fields || jsonb_build_object(
        'kind', p_kind, 'building_id', p_building,
        'operation_id', gen_random_uuid(), 'client_version', '0.4.0')
$$;

/**
 * Runs a request through the procedure that the client uses for its kind:
 * run_item_trash for the bin, run_item_entry for create_item with a marker,
 * run_operation otherwise.
 */
create or replace function tests.submit(p_request jsonb)
returns jsonb
language plpgsql
as $$
declare
    v_result jsonb;
begin
    if p_request ->> 'kind' in ('trash_item', 'restore_item') then
        v_result := public.run_item_trash(p_request);
    elsif p_request ->> 'kind' = 'create_item' and p_request ? 'floor_marker' then
        v_result := public.run_item_entry(p_request);
    else
        v_result := public.run_operation(p_request);
    end if;
    return v_result;
end;
$$;

/**
 * 'SQLSTATE message' of the refusal of a request, or null when it is applied.
 */
create or replace function tests.refusal_of(p_request jsonb)
returns text
language plpgsql
as $$
begin
    perform tests.submit(p_request);
    return null;
exception when others then
    return sqlstate || ' ' || sqlerrm;
end;
$$;

/**
 * The message of the refusal of a request (the application code), or 'applied'.
 * The change of an applied request is undone, so cases in a table do not affect
 * each other.
 */
create or replace function tests.outcome_of(p_request jsonb)
returns text
language plpgsql
as $$
begin
    perform tests.submit(p_request);
    raise exception using errcode = 'T0001', message = 'applied';
exception when others then
    return case when sqlstate = 'P0001' or sqlstate = 'T0001' then sqlerrm else sqlstate || ' ' || sqlerrm end;
end;
$$;

/**
 * tests.outcome_of as the signed-in owner of p_profile (who stays signed in).
 */
create or replace function tests.outcome_as(p_profile uuid, p_request jsonb)
returns text
language plpgsql
as $$
begin
    perform tests.sign_in_as(p_profile);
    return tests.outcome_of(p_request);
end;
$$;

grant execute on all functions in schema tests to public;
