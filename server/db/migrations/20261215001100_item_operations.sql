-- Operation kinds on items and placements: create_item (with or without a floor-plan
-- marker), update_item, set_item_category, move_item and check_placement.
--
-- Each handler runs inside the frame of 20261215001000 (caller, idempotency, version
-- of the client, membership already checked) and returns the operation's result.
-- Items are locked before their placements, so two operations on one item queue up
-- instead of racing for the one open placement per location.

/**
 * The item of the building, locked for update, for an operation that changes it:
 * NOT_FOUND, ITEM_DELETED (in the recycle bin) or VERSION_CONFLICT otherwise.
 */
create or replace function korvane.live_item_for_update(p_ctx korvane.operation_context, p_item uuid, p_expected integer)
returns public.items
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_item public.items;
begin
    select * into v_item from public.items i
    where i.id = p_item and i.building_id = p_ctx.building_id
    for update;
    if not found then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    if v_item.deleted_at is not null then
        raise exception using errcode = 'P0001', message = 'ITEM_DELETED';
    end if;
    if v_item.version <> p_expected then
        raise exception using errcode = 'P0001', message = 'VERSION_CONFLICT';
    end if;
    return v_item;
end;
$$;

/**
 * Removes the markers of one placement (on whatever plans) and raises the version of
 * each plan that lost one. Returns the removed markers as a JSON list.
 */
create or replace function korvane.remove_placement_markers(p_placement uuid)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_removed jsonb;
begin
    with removed as (
        delete from public.floor_plan_markers m where m.placement_id = p_placement
        returning m.space_node_id, m.image_id, m.x, m.y, m.note
    ), bumped as (
        update public.floor_plans f
        set version = f.version + 1, updated_at = now()
        where f.space_node_id in (select r.space_node_id from removed r)
    )
    select coalesce(jsonb_agg(jsonb_build_object(
               'space_node_id', r.space_node_id, 'image_id', r.image_id, 'x', r.x, 'y', r.y, 'note', r.note)
               order by r.space_node_id), '[]'::jsonb)
    into v_removed
    from removed r;
    return v_removed;
end;
$$;

/**
 * create_item: a new item with its first placement, and (run_item_entry only) its
 * marker on a floor plan of the location or of an ancestor.
 *
 * Fields: name (1–160 after trimming), space_id, target_path_token, tracking_mode
 * (individual | quantity), quantity (1 for individual, else 1–1,000,000,000), unit
 * (1–20), category_id (uuid or null), note (≤2000); floor_marker {space_node_id,
 * image_id, location_id (= space_id), x, y (0–1), note (≤200)} when p_with_marker.
 * Any member may create items. Refusals: INVALID_REQUEST, INVALID_QUANTITY,
 * NOT_FOUND, TARGET_INACTIVE, PATH_CHANGED, CATEGORY_SCOPE_CONFLICT,
 * FLOOR_PLAN_CHANGED (the plan's image is no longer the one the point was set on).
 * Result: {item, placement, marker (or null)}.
 */
create or replace function korvane.op_create_item(p_ctx korvane.operation_context, p_request jsonb, p_with_marker boolean)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_name        text := korvane.field_trimmed(p_request, 'name', 1, 160);
    v_space_id    uuid := korvane.field_uuid(p_request, 'space_id');
    v_token       text := korvane.field_text(p_request, 'target_path_token');
    v_mode        text := korvane.field_text(p_request, 'tracking_mode');
    v_unit        text := korvane.field_trimmed(p_request, 'unit', 1, 20);
    v_note        text := korvane.field_trimmed(p_request, 'note', 0, 2000);
    v_category_id uuid := korvane.field_uuid_or_null(p_request, 'category_id', true);
    v_marker      jsonb := p_request -> 'floor_marker';
    v_quantity    integer;
    v_plan_id     uuid;
    v_image_id    uuid;
    v_x           double precision;
    v_y           double precision;
    v_marker_note text;
    v_space       public.space_nodes;
    v_category    public.item_categories;
    v_plan        public.floor_plans;
    v_item        public.items;
    v_placement   public.placements;
    v_marker_out  jsonb;
begin
    if v_mode not in ('individual', 'quantity') then
        perform korvane.refuse('INVALID_REQUEST');
    end if;
    v_quantity := korvane.field_quantity(p_request, 'quantity');
    if v_mode = 'individual' and v_quantity <> 1 then
        perform korvane.refuse('INVALID_QUANTITY');
    end if;
    if jsonb_typeof(v_marker) = 'null' then
        v_marker := null;
    end if;
    if (v_marker is not null) <> p_with_marker then
        perform korvane.refuse('INVALID_REQUEST');
    end if;
    if p_with_marker then
        if jsonb_typeof(v_marker) <> 'object'
           or jsonb_typeof(v_marker -> 'x') is distinct from 'number'
           or jsonb_typeof(v_marker -> 'y') is distinct from 'number'
           or korvane.field_uuid(v_marker, 'location_id') <> v_space_id then
            perform korvane.refuse('INVALID_REQUEST');
        end if;
        v_plan_id := korvane.field_uuid(v_marker, 'space_node_id');
        v_image_id := korvane.field_uuid(v_marker, 'image_id');
        if (v_marker ->> 'x')::numeric not between 0 and 1 or (v_marker ->> 'y')::numeric not between 0 and 1 then
            perform korvane.refuse('INVALID_REQUEST');
        end if;
        v_x := (v_marker ->> 'x')::double precision;
        v_y := (v_marker ->> 'y')::double precision;
        v_marker_note := case when v_marker ? 'note' then korvane.field_trimmed(v_marker, 'note', 0, 200) else '' end;
    end if;

    perform korvane.lock_tree(p_ctx.building_id, false);
    v_space := korvane.usable_space(p_ctx.building_id, v_space_id, v_token);
    if v_category_id is not null then
        v_category := korvane.active_category(p_ctx.building_id, v_category_id);
        if v_category.scope_space_id is not null and not (v_category.scope_space_id = any (v_space.path_ids)) then
            perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
        end if;
    end if;
    if p_with_marker then
        if not (v_plan_id = any (v_space.path_ids)) then
            perform korvane.refuse('INVALID_REQUEST');
        end if;
        select * into v_plan from public.floor_plans f
        where f.space_node_id = v_plan_id and f.building_id = p_ctx.building_id
        for update;
        if not found or v_plan.image_id is distinct from v_image_id then
            perform korvane.refuse('FLOOR_PLAN_CHANGED');
        end if;
    end if;

    insert into public.items (building_id, name, unit, note, category_id, tracking_mode, created_by)
    values (p_ctx.building_id, v_name, v_unit, v_note, v_category_id, v_mode, p_ctx.actor_id)
    returning * into v_item;
    insert into public.placements (building_id, item_id, space_node_id, quantity)
    values (p_ctx.building_id, v_item.id, v_space.id, v_quantity)
    returning * into v_placement;
    if p_with_marker then
        insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y, note)
        values (v_plan_id, v_placement.id, p_ctx.building_id, v_image_id, v_x, v_y, v_marker_note);
        update public.floor_plans f set version = f.version + 1, updated_at = now()
        where f.space_node_id = v_plan_id;
        v_marker_out := jsonb_build_object(
            'space_node_id', v_plan_id, 'placement_id', v_placement.id, 'image_id', v_image_id,
            'x', v_x, 'y', v_y, 'note', v_marker_note);
    end if;

    perform korvane.record_event(
        p_ctx, 'item_created', v_item.id, v_space.id, v_quantity,
        jsonb_build_object('affected_item_ids', jsonb_build_array(v_item.id)),
        jsonb_build_object(
            'item', korvane.item_snapshot(v_item),
            'item_name', v_item.name,
            'placement', jsonb_build_object(
                'id', v_placement.id, 'space_node_id', v_space.id, 'quantity', v_quantity,
                'location_state', v_placement.location_state),
            'quantity', v_quantity,
            'unit', v_item.unit,
            'note', v_item.note,
            'path', v_space.path,
            'path_ids', to_jsonb(v_space.path_ids),
            'affected_item_ids', jsonb_build_array(v_item.id))
        || case when v_marker_out is null then '{}'::jsonb else jsonb_build_object('marker', v_marker_out) end);

    return jsonb_build_object(
        'item', korvane.item_result(v_item),
        'placement', to_jsonb(v_placement),
        'marker', v_marker_out);
end;
$$;

/**
 * update_item (administrators): name (1–160 after trimming), unit (1–20), note (as
 * sent, ≤2000) and category_id of an item, against expected_item_version.
 * Refusals: INVALID_REQUEST, FORBIDDEN, NOT_FOUND, ITEM_DELETED, VERSION_CONFLICT,
 * CATEGORY_SCOPE_CONFLICT. Result: {item}.
 */
create or replace function korvane.op_update_item(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_item_id     uuid := korvane.field_uuid(p_request, 'item_id');
    v_expected    integer := korvane.field_version(p_request, 'expected_item_version');
    v_name        text := korvane.field_trimmed(p_request, 'name', 1, 160);
    v_unit        text := korvane.field_trimmed(p_request, 'unit', 1, 20);
    v_note        text := korvane.field_untrimmed(p_request, 'note', 2000);
    v_category_id uuid := korvane.field_uuid_or_null(p_request, 'category_id', true);
    v_before      public.items;
    v_after       public.items;
    v_category    public.item_categories;
begin
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, false);
    v_before := korvane.live_item_for_update(p_ctx, v_item_id, v_expected);
    if v_category_id is not null then
        v_category := korvane.active_category(p_ctx.building_id, v_category_id);
        if not korvane.category_fits_item(v_category, v_item_id) then
            perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
        end if;
    end if;

    update public.items i
    set name = v_name, unit = v_unit, note = v_note, category_id = v_category_id,
        version = i.version + 1, updated_at = now()
    where i.id = v_item_id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx, 'item_updated', v_item_id, null, null,
        jsonb_build_object('item', korvane.item_snapshot(v_before), 'item_name', v_before.name,
                           'affected_item_ids', jsonb_build_array(v_item_id)),
        jsonb_build_object('item', korvane.item_snapshot(v_after), 'item_name', v_after.name,
                           'affected_item_ids', jsonb_build_array(v_item_id)));
    return jsonb_build_object('item', korvane.item_result(v_after));
end;
$$;

/**
 * set_item_category (any member): category_id (uuid or null) of an item, against
 * expected_item_version. Refusals: INVALID_REQUEST, NOT_FOUND, ITEM_DELETED,
 * VERSION_CONFLICT, CATEGORY_SCOPE_CONFLICT. Result: {item}.
 */
create or replace function korvane.op_set_item_category(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_item_id     uuid := korvane.field_uuid(p_request, 'item_id');
    v_expected    integer := korvane.field_version(p_request, 'expected_item_version');
    v_category_id uuid := korvane.field_uuid_or_null(p_request, 'category_id', true);
    v_before      public.items;
    v_after       public.items;
    v_category    public.item_categories;
begin
    perform korvane.lock_tree(p_ctx.building_id, false);
    v_before := korvane.live_item_for_update(p_ctx, v_item_id, v_expected);
    if v_category_id is not null then
        v_category := korvane.active_category(p_ctx.building_id, v_category_id);
        if not korvane.category_fits_item(v_category, v_item_id) then
            perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
        end if;
    end if;

    update public.items i
    set category_id = v_category_id, version = i.version + 1, updated_at = now()
    where i.id = v_item_id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx, 'item_classified', v_item_id, null, null,
        jsonb_build_object('item', korvane.item_snapshot(v_before), 'item_name', v_before.name,
                           'affected_item_ids', jsonb_build_array(v_item_id)),
        jsonb_build_object('item', korvane.item_snapshot(v_after), 'item_name', v_after.name,
                           'affected_item_ids', jsonb_build_array(v_item_id)));
    return jsonb_build_object('item', korvane.item_result(v_after));
end;
$$;

/**
 * move_item (any member): moves quantity of one open placement to another location.
 * The source loses the quantity (and is closed, with its markers removed, when none
 * is left); the item's open placement at the target gains it, or a new one is made.
 * Both changed placements become unchecked: nobody has confirmed the new counts.
 *
 * Fields: source_placement_id, expected_source_version, source_path_token,
 * target_space_id, target_path_token, quantity. The source location need not be in
 * use (things may be taken out of a closed room); the target must be.
 * Refusals: INVALID_REQUEST, INVALID_QUANTITY (also when the target would exceed
 * 1,000,000,000), NOT_FOUND, ITEM_DELETED, VERSION_CONFLICT, PATH_CHANGED,
 * TARGET_INACTIVE, SAME_LOCATION, INSUFFICIENT_QUANTITY, CATEGORY_SCOPE_CONFLICT.
 * Result: {source_placement {id, quantity, closed, version}, target_placement {id,
 * quantity, version}}.
 */
create or replace function korvane.op_move_item(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_source_id     uuid := korvane.field_uuid(p_request, 'source_placement_id');
    v_expected      integer := korvane.field_version(p_request, 'expected_source_version');
    v_source_token  text := korvane.field_text(p_request, 'source_path_token');
    v_target_id     uuid := korvane.field_uuid(p_request, 'target_space_id');
    v_target_token  text := korvane.field_text(p_request, 'target_path_token');
    v_quantity      integer := korvane.field_quantity(p_request, 'quantity');
    v_item_id       uuid;
    v_item          public.items;
    v_source        public.placements;
    v_source_after  public.placements;
    v_source_space  public.space_nodes;
    v_target_space  public.space_nodes;
    v_target        public.placements;
    v_target_after  public.placements;
    v_category      public.item_categories;
    v_target_before integer := 0;
    v_closed        boolean;
begin
    perform korvane.lock_tree(p_ctx.building_id, false);
    select p.item_id into v_item_id from public.placements p
    where p.id = v_source_id and p.building_id = p_ctx.building_id;
    if v_item_id is null then
        perform korvane.refuse('NOT_FOUND');
    end if;
    select * into v_item from public.items i where i.id = v_item_id for update;
    if v_item.deleted_at is not null then
        perform korvane.refuse('ITEM_DELETED');
    end if;
    select * into v_source from public.placements p where p.id = v_source_id for update;
    if v_source.closed_at is not null then
        perform korvane.refuse('NOT_FOUND');
    end if;
    if v_source.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    select * into v_source_space from public.space_nodes s where s.id = v_source.space_node_id for share;
    if v_source_space.path_token is distinct from v_source_token then
        perform korvane.refuse('PATH_CHANGED');
    end if;
    v_target_space := korvane.usable_space(p_ctx.building_id, v_target_id, v_target_token);
    if v_target_space.id = v_source_space.id then
        perform korvane.refuse('SAME_LOCATION');
    end if;
    if v_item.tracking_mode = 'individual' and v_quantity <> 1 then
        perform korvane.refuse('INVALID_QUANTITY');
    end if;
    if v_quantity > v_source.quantity then
        perform korvane.refuse('INSUFFICIENT_QUANTITY');
    end if;
    if v_item.category_id is not null then
        select * into v_category from public.item_categories c where c.id = v_item.category_id for share;
        if v_category.scope_space_id is not null and not (v_category.scope_space_id = any (v_target_space.path_ids)) then
            perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
        end if;
    end if;
    select * into v_target from public.placements p
    where p.item_id = v_item.id and p.space_node_id = v_target_space.id and p.closed_at is null
    for update;
    if found then
        v_target_before := v_target.quantity;
        if v_target.quantity::bigint + v_quantity > 1000000000 then
            perform korvane.refuse('INVALID_QUANTITY');
        end if;
    end if;

    v_closed := v_quantity = v_source.quantity;
    if v_closed then
        update public.placements p
        set closed_at = now(), version = p.version + 1, updated_at = now()
        where p.id = v_source.id
        returning * into v_source_after;
        perform korvane.remove_placement_markers(v_source.id);
    else
        update public.placements p
        set quantity = p.quantity - v_quantity, location_state = 'pending', checked_at = null,
            checker_profile_id = null, checker_name_snapshot = null, check_note = null,
            version = p.version + 1, updated_at = now()
        where p.id = v_source.id
        returning * into v_source_after;
    end if;
    if v_target.id is not null then
        update public.placements p
        set quantity = p.quantity + v_quantity, location_state = 'pending', checked_at = null,
            checker_profile_id = null, checker_name_snapshot = null, check_note = null,
            version = p.version + 1, updated_at = now()
        where p.id = v_target.id
        returning * into v_target_after;
    else
        insert into public.placements (building_id, item_id, space_node_id, quantity)
        values (p_ctx.building_id, v_item.id, v_target_space.id, v_quantity)
        returning * into v_target_after;
    end if;

    perform korvane.record_event(
        p_ctx, 'item_moved', v_item.id, v_target_space.id, v_quantity,
        jsonb_build_object(
            'item', jsonb_build_object('name', v_item.name, 'unit', v_item.unit),
            'item_name', v_item.name,
            'placement', jsonb_build_object(
                'id', v_source.id, 'space_node_id', v_source_space.id,
                'quantity', v_source.quantity, 'version', v_source.version,
                'location_state', v_source.location_state),
            'target_placement', jsonb_build_object(
                'id', v_target.id, 'space_node_id', v_target_space.id, 'quantity', v_target_before),
            'path', v_source_space.path,
            'path_ids', to_jsonb(v_source_space.path_ids),
            'affected_item_ids', jsonb_build_array(v_item.id)),
        jsonb_build_object(
            'item', jsonb_build_object('name', v_item.name, 'unit', v_item.unit),
            'item_name', v_item.name,
            'placement', jsonb_build_object(
                'id', v_target_after.id, 'space_node_id', v_target_space.id,
                'quantity', v_target_after.quantity, 'version', v_target_after.version,
                'location_state', v_target_after.location_state),
            'source_placement', jsonb_build_object(
                'id', v_source.id, 'space_node_id', v_source_space.id,
                'quantity', case when v_closed then 0 else v_source_after.quantity end,
                'closed', v_closed, 'version', v_source_after.version),
            'path', v_target_space.path,
            'path_ids', to_jsonb(v_target_space.path_ids),
            'affected_item_ids', jsonb_build_array(v_item.id)));

    return jsonb_build_object(
        'source_placement', jsonb_build_object(
            'id', v_source.id,
            'quantity', case when v_closed then 0 else v_source_after.quantity end,
            'closed', v_closed,
            'version', v_source_after.version),
        'target_placement', jsonb_build_object(
            'id', v_target_after.id, 'quantity', v_target_after.quantity, 'version', v_target_after.version));
end;
$$;

/**
 * check_placement (any member): records an on-site check of an open placement:
 * state verified | not_found, the check time, the checker's name and the note
 * (trimmed, ≤500; stored as null when empty).
 *
 * Fields: placement_id, expected_placement_version, path_token (of its location),
 * state, note. Refusals: INVALID_REQUEST, NOT_FOUND, ITEM_DELETED, VERSION_CONFLICT,
 * TARGET_INACTIVE, PATH_CHANGED. Result: {placement}.
 */
create or replace function korvane.op_check_placement(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_placement_id uuid := korvane.field_uuid(p_request, 'placement_id');
    v_expected     integer := korvane.field_version(p_request, 'expected_placement_version');
    v_token        text := korvane.field_text(p_request, 'path_token');
    v_state        text := korvane.field_text(p_request, 'state');
    v_note         text := korvane.field_trimmed(p_request, 'note', 0, 500);
    v_item_id      uuid;
    v_item         public.items;
    v_before       public.placements;
    v_after        public.placements;
    v_space        public.space_nodes;
begin
    if v_state not in ('verified', 'not_found') then
        perform korvane.refuse('INVALID_REQUEST');
    end if;
    perform korvane.lock_tree(p_ctx.building_id, false);
    select p.item_id into v_item_id from public.placements p
    where p.id = v_placement_id and p.building_id = p_ctx.building_id;
    if v_item_id is null then
        perform korvane.refuse('NOT_FOUND');
    end if;
    select * into v_item from public.items i where i.id = v_item_id for share;
    if v_item.deleted_at is not null then
        perform korvane.refuse('ITEM_DELETED');
    end if;
    select * into v_before from public.placements p where p.id = v_placement_id for update;
    if v_before.closed_at is not null then
        perform korvane.refuse('NOT_FOUND');
    end if;
    if v_before.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    select * into v_space from public.space_nodes s where s.id = v_before.space_node_id for share;
    if not v_space.path_active then
        perform korvane.refuse('TARGET_INACTIVE');
    end if;
    if v_space.path_token is distinct from v_token then
        perform korvane.refuse('PATH_CHANGED');
    end if;

    update public.placements p
    set location_state = v_state, checked_at = now(), checker_profile_id = p_ctx.actor_id,
        checker_name_snapshot = p_ctx.actor_name, check_note = nullif(v_note, ''),
        version = p.version + 1, updated_at = now()
    where p.id = v_placement_id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx, case v_state when 'verified' then 'placement_verified' else 'placement_not_found' end,
        v_item.id, v_space.id, v_after.quantity,
        jsonb_build_object(
            'placement', jsonb_build_object(
                'id', v_before.id, 'space_node_id', v_space.id, 'quantity', v_before.quantity,
                'location_state', v_before.location_state, 'checked_at', v_before.checked_at,
                'checker_name_snapshot', v_before.checker_name_snapshot, 'check_note', v_before.check_note),
            'location_state', v_before.location_state,
            'item_name', v_item.name,
            'path', v_space.path,
            'path_ids', to_jsonb(v_space.path_ids),
            'affected_item_ids', jsonb_build_array(v_item.id)),
        jsonb_build_object(
            'placement', jsonb_build_object(
                'id', v_after.id, 'space_node_id', v_space.id, 'quantity', v_after.quantity,
                'location_state', v_after.location_state, 'checked_at', v_after.checked_at,
                'checker_name_snapshot', v_after.checker_name_snapshot, 'check_note', v_after.check_note),
            'location_state', v_after.location_state,
            'note', v_note,
            'item_name', v_item.name,
            'path', v_space.path,
            'path_ids', to_jsonb(v_space.path_ids),
            'affected_item_ids', jsonb_build_array(v_item.id)));

    return jsonb_build_object('placement', to_jsonb(v_after));
end;
$$;

revoke all on all functions in schema korvane from public;
