-- Operation kinds of the recycle bin: trash_item and restore_item (administrators).
--
-- Trashing closes every open placement of the item and keeps, in
-- items.trashed_placements, what restore needs: per placement its id, location,
-- path, path_ids and path token at that time, quantity, and its markers (plan
-- location, plan image, x, y, note). Photos and history stay untouched.

/**
 * trash_item: moves an item to the recycle bin with a reason (trimmed, 1–500).
 * Fields: item_id, expected_item_version, reason. Refusals: INVALID_REQUEST (also
 * for an empty reason), FORBIDDEN, NOT_FOUND, ITEM_DELETED (already in the bin),
 * VERSION_CONFLICT. Result: {item}.
 */
create or replace function korvane.op_trash_item(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_item_id  uuid := korvane.field_uuid(p_request, 'item_id');
    v_expected integer := korvane.field_version(p_request, 'expected_item_version');
    v_reason   text := korvane.field_trimmed(p_request, 'reason', 1, 500);
    v_before   public.items;
    v_after    public.items;
    v_kept     jsonb;
begin
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, false);
    v_before := korvane.live_item_for_update(p_ctx, v_item_id, v_expected);

    select coalesce(jsonb_agg(jsonb_build_object(
               'placement_id', p.id,
               'space_node_id', s.id,
               'path', s.path,
               'path_ids', to_jsonb(s.path_ids),
               'path_token', s.path_token,
               'quantity', p.quantity,
               'markers', (select coalesce(jsonb_agg(jsonb_build_object(
                                   'space_node_id', m.space_node_id, 'image_id', m.image_id,
                                   'x', m.x, 'y', m.y, 'note', m.note) order by m.space_node_id), '[]'::jsonb)
                           from public.floor_plan_markers m where m.placement_id = p.id))
               order by s.path, p.id), '[]'::jsonb)
    into v_kept
    from public.placements p
    join public.space_nodes s on s.id = p.space_node_id
    where p.item_id = v_item_id and p.closed_at is null;

    perform korvane.remove_placement_markers(p.id)
    from public.placements p
    where p.item_id = v_item_id and p.closed_at is null;
    update public.placements p
    set closed_at = now(), version = p.version + 1, updated_at = now()
    where p.item_id = v_item_id and p.closed_at is null;

    update public.items i
    set deleted_at = now(), deleted_by = p_ctx.actor_id, deleted_by_name = p_ctx.actor_name,
        delete_reason = v_reason, trashed_placements = v_kept,
        version = i.version + 1, updated_at = now()
    where i.id = v_item_id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx, 'item_trashed', v_item_id, null, null,
        jsonb_build_object(
            'item', korvane.item_snapshot(v_before), 'item_name', v_before.name,
            'placements', (select coalesce(jsonb_agg(e - 'path_token' - 'markers'), '[]'::jsonb)
                           from jsonb_array_elements(v_kept) e),
            'affected_item_ids', jsonb_build_array(v_item_id)),
        jsonb_build_object(
            'item_name', v_after.name, 'reason', v_reason, 'deleted_at', v_after.deleted_at,
            'affected_item_ids', jsonb_build_array(v_item_id)));
    return jsonb_build_object('item', korvane.item_result(v_after));
end;
$$;

/**
 * restore_item: brings an item back from the recycle bin.
 *
 * Without target_space_id every former placement is reopened where it was; each of
 * those locations must still exist and be in use (RESTORE_LOCATION_REQUIRED). With
 * target_space_id and target_path_token the whole quantity goes to that one
 * location. Restored placements are unchecked. A former marker comes back only
 * without a target, when the location's path token and the plan's image are
 * unchanged. Unless clear_category, the item's category must still be active and
 * suit every restored location (RESTORE_CATEGORY_INVALID).
 *
 * Fields: item_id, expected_item_version, clear_category, and optionally
 * target_space_id with target_path_token. Refusals: INVALID_REQUEST, FORBIDDEN,
 * NOT_FOUND (also for an item not in the bin), VERSION_CONFLICT, TARGET_INACTIVE,
 * PATH_CHANGED, RESTORE_LOCATION_REQUIRED, RESTORE_CATEGORY_INVALID,
 * INVALID_QUANTITY (merged quantity above 1,000,000,000). Result: {item, placements}.
 */
create or replace function korvane.op_restore_item(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_item_id    uuid := korvane.field_uuid(p_request, 'item_id');
    v_expected   integer := korvane.field_version(p_request, 'expected_item_version');
    v_clear      boolean := case when p_request ? 'clear_category'
                                 then korvane.field_boolean(p_request, 'clear_category') else false end;
    v_target_id  uuid := korvane.field_uuid_or_null(p_request, 'target_space_id', false);
    v_token      text;
    v_before     public.items;
    v_after      public.items;
    v_target     public.space_nodes;
    v_category   public.item_categories;
    v_kept       jsonb;
    v_entry      jsonb;
    v_marker     jsonb;
    v_total      bigint;
    v_placement  public.placements;
    v_restored   jsonb := '[]'::jsonb;
    v_markers    integer := 0;
    v_space      public.space_nodes;
begin
    if v_target_id is not null then
        v_token := korvane.field_text(p_request, 'target_path_token');
    end if;
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, false);
    select * into v_before from public.items i
    where i.id = v_item_id and i.building_id = p_ctx.building_id
    for update;
    if not found or v_before.deleted_at is null then
        perform korvane.refuse('NOT_FOUND');
    end if;
    if v_before.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    v_kept := v_before.trashed_placements;

    if v_target_id is not null then
        v_target := korvane.usable_space(p_ctx.building_id, v_target_id, v_token);
        select coalesce(sum((e ->> 'quantity')::bigint), 0) into v_total from jsonb_array_elements(v_kept) e;
        v_total := greatest(v_total, 1);
        if v_total > 1000000000 or (v_before.tracking_mode = 'individual' and v_total <> 1) then
            perform korvane.refuse('INVALID_QUANTITY');
        end if;
    elsif jsonb_array_length(v_kept) = 0
          or exists (
              select 1 from jsonb_array_elements(v_kept) e
              where not exists (
                  select 1 from public.space_nodes s
                  where s.id = (e ->> 'space_node_id')::uuid and s.building_id = p_ctx.building_id
                    and s.path_active)) then
        perform korvane.refuse('RESTORE_LOCATION_REQUIRED');
    end if;

    if not v_clear and v_before.category_id is not null then
        select * into v_category from public.item_categories c where c.id = v_before.category_id for share;
        if not v_category.is_active
           or (v_category.scope_space_id is not null
               and ((v_target_id is not null and not (v_category.scope_space_id = any (v_target.path_ids)))
                    or (v_target_id is null and exists (
                            select 1 from jsonb_array_elements(v_kept) e
                            join public.space_nodes s on s.id = (e ->> 'space_node_id')::uuid
                            where not (v_category.scope_space_id = any (s.path_ids)))))) then
            perform korvane.refuse('RESTORE_CATEGORY_INVALID');
        end if;
    end if;

    if v_target_id is not null then
        insert into public.placements (building_id, item_id, space_node_id, quantity)
        values (p_ctx.building_id, v_item_id, v_target.id, v_total)
        returning * into v_placement;
        v_restored := jsonb_build_array(jsonb_build_object(
            'placement_id', v_placement.id, 'space_node_id', v_target.id, 'path', v_target.path,
            'path_ids', to_jsonb(v_target.path_ids), 'quantity', v_placement.quantity));
    else
        for v_entry in select e from jsonb_array_elements(v_kept) e loop
            select * into v_space from public.space_nodes s where s.id = (v_entry ->> 'space_node_id')::uuid for share;
            update public.placements p
            set closed_at = null, location_state = 'pending', checked_at = null, checker_profile_id = null,
                checker_name_snapshot = null, check_note = null, version = p.version + 1, updated_at = now()
            where p.id = (v_entry ->> 'placement_id')::uuid and p.item_id = v_item_id
              and p.space_node_id = v_space.id and p.closed_at is not null
            returning * into v_placement;
            if not found then
                insert into public.placements (building_id, item_id, space_node_id, quantity)
                values (p_ctx.building_id, v_item_id, v_space.id, (v_entry ->> 'quantity')::integer)
                returning * into v_placement;
            end if;
            if v_space.path_token = v_entry ->> 'path_token' then
                for v_marker in select m from jsonb_array_elements(v_entry -> 'markers') m loop
                    update public.floor_plans f
                    set version = f.version + 1, updated_at = now()
                    where f.space_node_id = (v_marker ->> 'space_node_id')::uuid
                      and f.building_id = p_ctx.building_id
                      and f.image_id = (v_marker ->> 'image_id')::uuid;
                    if found then
                        insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y, note)
                        values ((v_marker ->> 'space_node_id')::uuid, v_placement.id, p_ctx.building_id,
                                (v_marker ->> 'image_id')::uuid, (v_marker ->> 'x')::double precision,
                                (v_marker ->> 'y')::double precision, v_marker ->> 'note');
                        v_markers := v_markers + 1;
                    end if;
                end loop;
            end if;
            v_restored := v_restored || jsonb_build_array(jsonb_build_object(
                'placement_id', v_placement.id, 'space_node_id', v_space.id, 'path', v_space.path,
                'path_ids', to_jsonb(v_space.path_ids), 'quantity', v_placement.quantity));
        end loop;
    end if;

    update public.items i
    set deleted_at = null, deleted_by = null, deleted_by_name = null, delete_reason = null,
        trashed_placements = '[]'::jsonb,
        category_id = case when v_clear then null else i.category_id end,
        version = i.version + 1, updated_at = now()
    where i.id = v_item_id
    returning * into v_after;

    perform korvane.record_event(
        p_ctx, 'item_restored', v_item_id, v_target.id,
        (select sum((e ->> 'quantity')::integer)::integer from jsonb_array_elements(v_restored) e),
        jsonb_build_object(
            'item_name', v_before.name, 'reason', coalesce(v_before.delete_reason, ''),
            'category_id', v_before.category_id,
            'placements', (select coalesce(jsonb_agg(e - 'path_token' - 'markers'), '[]'::jsonb)
                           from jsonb_array_elements(v_kept) e),
            'affected_item_ids', jsonb_build_array(v_item_id)),
        jsonb_build_object(
            'item_name', v_after.name, 'reason', coalesce(v_before.delete_reason, ''),
            'category_id', v_after.category_id, 'clear_category', v_clear,
            'path', v_restored -> 0 ->> 'path', 'path_ids', v_restored -> 0 -> 'path_ids',
            'placements', v_restored, 'markers_restored', v_markers,
            'affected_item_ids', jsonb_build_array(v_item_id)));
    return jsonb_build_object(
        'item', korvane.item_result(v_after),
        'placements', (select coalesce(jsonb_agg(to_jsonb(p) order by p.id), '[]'::jsonb)
                       from public.placements p where p.item_id = v_item_id and p.closed_at is null));
end;
$$;

revoke all on all functions in schema korvane from public;
