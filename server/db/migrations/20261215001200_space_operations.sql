-- Operation kinds on the location tree: create_space, insert_parent, move_space and
-- update_space.
--
-- They hold the building's tree lock exclusively, so that no other operation sees or
-- writes a half-changed tree, and two moves cannot each pass the cycle check. The
-- path triggers of space_nodes recompute path, path_ids, depth and path_active and
-- give the changed location and all its descendants new path tokens.

/**
 * A location of the building, locked for update, for an operation that changes it:
 * NOT_FOUND otherwise.
 */
create or replace function korvane.space_for_update(p_ctx korvane.operation_context, p_space uuid)
returns public.space_nodes
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_space public.space_nodes;
begin
    select * into v_space from public.space_nodes s
    where s.id = p_space and s.building_id = p_ctx.building_id
    for update;
    if not found then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    return v_space;
end;
$$;

/**
 * Depth of the deepest location in p_space's subtree (p_space included).
 */
create or replace function korvane.subtree_max_depth(p_space uuid)
returns integer
language sql
stable
set search_path = ''
as $$
    select max(s.depth) from public.space_nodes s where p_space = any (s.path_ids)
$$;

/**
 * create_space (administrators): a new location at the top level (parent_id null) or
 * under an active parent whose parent_path_token is current.
 *
 * Fields: name (1–120 after trimming), direction_text (trimmed, ≤500), is_movable,
 * parent_id (uuid or null), parent_path_token (with a parent). Refusals:
 * INVALID_REQUEST, FORBIDDEN, NOT_FOUND, TARGET_INACTIVE, PATH_CHANGED,
 * SPACE_DEPTH_LIMIT (the new location would lie deeper than 127). Result: {node}.
 */
create or replace function korvane.op_create_space(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_name      text := korvane.field_trimmed(p_request, 'name', 1, 120);
    v_direction text := korvane.field_trimmed(p_request, 'direction_text', 0, 500);
    v_movable   boolean := korvane.field_boolean(p_request, 'is_movable');
    v_parent_id uuid := korvane.field_uuid_or_null(p_request, 'parent_id', true);
    v_token     text;
    v_parent    public.space_nodes;
    v_space     public.space_nodes;
begin
    if v_parent_id is not null then
        v_token := korvane.field_text(p_request, 'parent_path_token');
    end if;
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, true);
    if v_parent_id is not null then
        v_parent := korvane.usable_space(p_ctx.building_id, v_parent_id, v_token);
        if v_parent.depth >= 127 then
            perform korvane.refuse('SPACE_DEPTH_LIMIT');
        end if;
    end if;

    insert into public.space_nodes (building_id, parent_id, name, direction_text, is_movable)
    values (p_ctx.building_id, v_parent_id, v_name, v_direction, v_movable)
    returning * into v_space;

    perform korvane.record_event(
        p_ctx, 'space_created', null, v_space.id, null,
        '{}'::jsonb,
        jsonb_build_object(
            'space_node_id', v_space.id, 'name', v_space.name, 'parent_id', v_space.parent_id,
            'path', v_space.path, 'path_ids', to_jsonb(v_space.path_ids),
            'direction_text', v_space.direction_text, 'is_movable', v_space.is_movable));
    return jsonb_build_object('node', korvane.space_result(v_space.id));
end;
$$;

/**
 * insert_parent (administrators): a new location P takes node_id's place in the tree
 * and node_id (with everything below it) moves one level down under P.
 *
 * Fields: name, direction_text (trimmed, ≤500), is_movable (of P), node_id,
 * expected_node_version, source_path_token (of node_id). Refusals: INVALID_REQUEST,
 * FORBIDDEN, NOT_FOUND, TARGET_INACTIVE, VERSION_CONFLICT, PATH_CHANGED,
 * SPACE_DEPTH_LIMIT (the deepest descendant would pass 127).
 * Result: {inserted_parent_id, node (P), child (node_id as it is now)}.
 */
create or replace function korvane.op_insert_parent(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_name      text := korvane.field_trimmed(p_request, 'name', 1, 120);
    v_direction text := korvane.field_trimmed(p_request, 'direction_text', 0, 500);
    v_movable   boolean := korvane.field_boolean(p_request, 'is_movable');
    v_node_id   uuid := korvane.field_uuid(p_request, 'node_id');
    v_expected  integer := korvane.field_version(p_request, 'expected_node_version');
    v_token     text := korvane.field_text(p_request, 'source_path_token');
    v_node      public.space_nodes;
    v_moved     public.space_nodes;
    v_parent    public.space_nodes;
    v_affected  jsonb;
begin
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, true);
    v_node := korvane.space_for_update(p_ctx, v_node_id);
    if not v_node.path_active then
        perform korvane.refuse('TARGET_INACTIVE');
    end if;
    if v_node.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    if v_node.path_token is distinct from v_token then
        perform korvane.refuse('PATH_CHANGED');
    end if;
    if korvane.subtree_max_depth(v_node.id) + 1 > 127 then
        perform korvane.refuse('SPACE_DEPTH_LIMIT');
    end if;
    v_affected := korvane.items_under(v_node.id);

    insert into public.space_nodes (building_id, parent_id, name, direction_text, is_movable)
    values (p_ctx.building_id, v_node.parent_id, v_name, v_direction, v_movable)
    returning * into v_parent;
    update public.space_nodes s
    set parent_id = v_parent.id, version = s.version + 1, updated_at = now()
    where s.id = v_node.id
    returning * into v_moved;

    perform korvane.record_event(
        p_ctx, 'space_parent_inserted', null, v_parent.id, null,
        jsonb_build_object(
            'space_node_id', v_node.id, 'name', v_node.name, 'parent_id', v_node.parent_id,
            'path', v_node.path, 'path_ids', to_jsonb(v_node.path_ids),
            'affected_item_ids', v_affected),
        jsonb_build_object(
            'space_node_id', v_node.id, 'inserted_parent_id', v_parent.id,
            'name', v_parent.name, 'direction_text', v_parent.direction_text, 'is_movable', v_parent.is_movable,
            'parent_path', v_parent.path, 'parent_path_ids', to_jsonb(v_parent.path_ids),
            'path', v_moved.path, 'path_ids', to_jsonb(v_moved.path_ids),
            'affected_item_ids', v_affected));
    return jsonb_build_object(
        'inserted_parent_id', v_parent.id,
        'node', korvane.space_result(v_parent.id),
        'child', korvane.space_result(v_node.id));
end;
$$;

/**
 * move_space (administrators; other members only for a location marked is_movable):
 * gives node_id and its subtree the new parent target_parent_id. Markers of moved
 * placements on plans that are no longer on their location's path are removed.
 *
 * Fields: node_id, expected_node_version, source_path_token, target_parent_id,
 * target_path_token. Refusals: INVALID_REQUEST, NOT_FOUND, FORBIDDEN,
 * TARGET_INACTIVE, VERSION_CONFLICT, PATH_CHANGED, SPACE_CYCLE (target is the node
 * or lies below it), SAME_LOCATION (target is the current parent),
 * SPACE_DEPTH_LIMIT, CATEGORY_SCOPE_CONFLICT (an item under the node would leave
 * the scope of its category). Result: {node}.
 */
create or replace function korvane.op_move_space(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_node_id      uuid := korvane.field_uuid(p_request, 'node_id');
    v_expected     integer := korvane.field_version(p_request, 'expected_node_version');
    v_source_token text := korvane.field_text(p_request, 'source_path_token');
    v_target_id    uuid := korvane.field_uuid(p_request, 'target_parent_id');
    v_target_token text := korvane.field_text(p_request, 'target_path_token');
    v_node         public.space_nodes;
    v_moved        public.space_nodes;
    v_target       public.space_nodes;
    v_affected     jsonb;
    v_markers      integer;
begin
    perform korvane.lock_tree(p_ctx.building_id, true);
    v_node := korvane.space_for_update(p_ctx, v_node_id);
    if p_ctx.actor_role is distinct from 'admin' and not v_node.is_movable then
        perform korvane.refuse('FORBIDDEN');
    end if;
    if not v_node.path_active then
        perform korvane.refuse('TARGET_INACTIVE');
    end if;
    if v_node.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    if v_node.path_token is distinct from v_source_token then
        perform korvane.refuse('PATH_CHANGED');
    end if;
    v_target := korvane.usable_space(p_ctx.building_id, v_target_id, v_target_token);
    if v_node.id = any (v_target.path_ids) then
        perform korvane.refuse('SPACE_CYCLE');
    end if;
    if v_target.id = v_node.parent_id then
        perform korvane.refuse('SAME_LOCATION');
    end if;
    if korvane.subtree_max_depth(v_node.id) - v_node.depth + v_target.depth + 1 > 127 then
        perform korvane.refuse('SPACE_DEPTH_LIMIT');
    end if;
    -- New path of a location below the node: the target's path, then its own path
    -- from the node down.
    if exists (
        select 1
        from public.placements p
        join public.space_nodes s on s.id = p.space_node_id
        join public.items i on i.id = p.item_id
        join public.item_categories c on c.id = i.category_id
        where p.closed_at is null and i.deleted_at is null
          and v_node.id = any (s.path_ids)
          and c.scope_space_id is not null
          and not (c.scope_space_id = any (v_target.path_ids || s.path_ids[v_node.depth + 1:]))
    ) then
        perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
    end if;
    v_affected := korvane.items_under(v_node.id);

    update public.space_nodes s
    set parent_id = v_target.id, version = s.version + 1, updated_at = now()
    where s.id = v_node.id
    returning * into v_moved;

    with removed as (
        delete from public.floor_plan_markers m
        using public.placements p, public.space_nodes s
        where p.id = m.placement_id and s.id = p.space_node_id
          and v_node.id = any (s.path_ids)
          and not (m.space_node_id = any (s.path_ids))
        returning m.space_node_id
    ), bumped as (
        update public.floor_plans f
        set version = f.version + 1, updated_at = now()
        where f.space_node_id in (select r.space_node_id from removed r)
    )
    select count(*) into v_markers from removed;

    perform korvane.record_event(
        p_ctx, case when v_node.is_movable then 'space_moved' else 'space_reparented' end,
        null, v_node.id, null,
        jsonb_build_object(
            'space_node_id', v_node.id, 'name', v_node.name, 'parent_id', v_node.parent_id,
            'path', v_node.path, 'path_ids', to_jsonb(v_node.path_ids),
            'affected_item_ids', v_affected),
        jsonb_build_object(
            'space_node_id', v_node.id, 'name', v_moved.name, 'parent_id', v_moved.parent_id,
            'path', v_moved.path, 'path_ids', to_jsonb(v_moved.path_ids),
            'target_path', v_target.path, 'markers_removed', v_markers,
            'affected_item_ids', v_affected));
    return jsonb_build_object('node', korvane.space_result(v_node.id));
end;
$$;

/**
 * update_space (administrators): name (1–120 after trimming), direction_text (as sent,
 * ≤500) and is_movable of an active location, against expected_node_version. A new
 * name renews the path tokens of the location and its subtree. Recorded as
 * space_renamed when only the name changed, space_updated otherwise.
 * Refusals: INVALID_REQUEST, FORBIDDEN, NOT_FOUND, TARGET_INACTIVE, VERSION_CONFLICT.
 * Result: {node}.
 */
create or replace function korvane.op_update_space(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_node_id   uuid := korvane.field_uuid(p_request, 'node_id');
    v_expected  integer := korvane.field_version(p_request, 'expected_node_version');
    v_name      text := korvane.field_trimmed(p_request, 'name', 1, 120);
    v_direction text := korvane.field_untrimmed(p_request, 'direction_text', 500);
    v_movable   boolean := korvane.field_boolean(p_request, 'is_movable');
    v_before    public.space_nodes;
    v_after     public.space_nodes;
    v_renamed   boolean;
    v_affected  jsonb;
begin
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, true);
    v_before := korvane.space_for_update(p_ctx, v_node_id);
    if not v_before.path_active then
        perform korvane.refuse('TARGET_INACTIVE');
    end if;
    if v_before.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    v_renamed := v_name <> v_before.name;
    v_affected := korvane.items_under(v_before.id);

    update public.space_nodes s
    set name = v_name, direction_text = v_direction, is_movable = v_movable,
        version = s.version + 1, updated_at = now()
    where s.id = v_before.id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx,
        case when v_renamed and v_direction = v_before.direction_text and v_movable = v_before.is_movable
             then 'space_renamed' else 'space_updated' end,
        null, v_before.id, null,
        jsonb_build_object(
            'space_node_id', v_before.id, 'name', v_before.name, 'path', v_before.path,
            'path_ids', to_jsonb(v_before.path_ids), 'direction_text', v_before.direction_text,
            'is_movable', v_before.is_movable, 'affected_item_ids', v_affected),
        jsonb_build_object(
            'space_node_id', v_after.id, 'name', v_after.name, 'path', v_after.path,
            'path_ids', to_jsonb(v_after.path_ids), 'direction_text', v_after.direction_text,
            'is_movable', v_after.is_movable, 'affected_item_ids', v_affected));
    return jsonb_build_object('node', korvane.space_result(v_after.id));
end;
$$;

revoke all on all functions in schema korvane from public;
