-- Operation kinds on item categories: save_category and delete_category
-- (administrators only). Categories are never deleted: delete_category takes one out
-- of use.

/**
 * save_category: creates a category (no category_id) or changes an active one
 * (category_id with expected_category_version). An unchanged category may be saved
 * again.
 *
 * Fields: name (1–120 after trimming), scope_space_id (uuid, or null for a global
 * category), scope_path_token (with a scope), category_id and
 * expected_category_version (existing only). The name must be free among the active
 * categories of the same scope. Changing the scope of a category in use requires
 * every item using it to lie wholly under the new scope.
 * Refusals: INVALID_REQUEST, FORBIDDEN, NOT_FOUND, VERSION_CONFLICT,
 * TARGET_INACTIVE, PATH_CHANGED, CATEGORY_NAME_EXISTS, CATEGORY_SCOPE_CONFLICT.
 * Result: {category}.
 */
create or replace function korvane.op_save_category(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_name        text := korvane.field_trimmed(p_request, 'name', 1, 120);
    v_scope_id    uuid := korvane.field_uuid_or_null(p_request, 'scope_space_id', true);
    v_category_id uuid := korvane.field_uuid_or_null(p_request, 'category_id', false);
    v_expected    integer;
    v_token       text;
    v_scope       public.space_nodes;
    v_old_scope   public.space_nodes;
    v_before      public.item_categories;
    v_after       public.item_categories;
    v_users       jsonb;
begin
    if v_category_id is not null then
        v_expected := korvane.field_version(p_request, 'expected_category_version');
    end if;
    if v_scope_id is not null then
        v_token := korvane.field_text(p_request, 'scope_path_token');
    end if;
    perform korvane.require_admin(p_ctx);
    perform korvane.lock_tree(p_ctx.building_id, false);
    -- One writer of a building's category names at a time, so the name check holds.
    perform pg_advisory_xact_lock(hashtextextended('categories:' || p_ctx.building_id::text, 0));

    if v_category_id is not null then
        select * into v_before from public.item_categories c
        where c.id = v_category_id and c.building_id = p_ctx.building_id
        for update;
        if not found or not v_before.is_active then
            perform korvane.refuse('NOT_FOUND');
        end if;
        if v_before.version <> v_expected then
            perform korvane.refuse('VERSION_CONFLICT');
        end if;
    end if;
    if v_scope_id is not null then
        v_scope := korvane.usable_space(p_ctx.building_id, v_scope_id, v_token);
    end if;
    if exists (
        select 1 from public.item_categories c
        where c.building_id = p_ctx.building_id and c.is_active
          and c.scope_space_id is not distinct from v_scope_id
          and c.name = v_name
          and c.id is distinct from v_category_id
    ) then
        perform korvane.refuse('CATEGORY_NAME_EXISTS');
    end if;
    if v_category_id is not null and v_scope_id is not null
       and v_scope_id is distinct from v_before.scope_space_id
       and exists (
           select 1 from public.items i
           where i.category_id = v_category_id and i.deleted_at is null
             and (not exists (select 1 from public.placements p where p.item_id = i.id and p.closed_at is null)
                  or exists (
                      select 1 from public.placements p
                      join public.space_nodes s on s.id = p.space_node_id
                      where p.item_id = i.id and p.closed_at is null and not (v_scope_id = any (s.path_ids))))
       ) then
        perform korvane.refuse('CATEGORY_SCOPE_CONFLICT');
    end if;

    if v_category_id is null then
        insert into public.item_categories (building_id, name, scope_space_id)
        values (p_ctx.building_id, v_name, v_scope_id)
        returning * into v_after;
        perform korvane.record_event(
            p_ctx, 'category_created', null, v_scope_id, null,
            '{}'::jsonb,
            jsonb_build_object(
                'category_id', v_after.id, 'name', v_after.name, 'scope_space_id', v_scope_id,
                'path', v_scope.path, 'path_ids', to_jsonb(v_scope.path_ids)));
    else
        update public.item_categories c
        set name = v_name, scope_space_id = v_scope_id, version = c.version + 1, updated_at = now()
        where c.id = v_category_id
        returning * into v_after;
        select * into v_old_scope from public.space_nodes s where s.id = v_before.scope_space_id;
        select coalesce(jsonb_agg(i.id order by i.id), '[]'::jsonb) into v_users
        from public.items i where i.category_id = v_category_id and i.deleted_at is null;
        perform korvane.record_event(
            p_ctx, 'category_updated', null, v_scope_id, null,
            jsonb_build_object(
                'category_id', v_before.id, 'name', v_before.name, 'scope_space_id', v_before.scope_space_id,
                'path', v_old_scope.path, 'path_ids', to_jsonb(v_old_scope.path_ids),
                'affected_item_ids', v_users),
            jsonb_build_object(
                'category_id', v_after.id, 'name', v_after.name, 'scope_space_id', v_after.scope_space_id,
                'path', v_scope.path, 'path_ids', to_jsonb(v_scope.path_ids),
                'affected_item_ids', v_users));
    end if;
    return jsonb_build_object('category', to_jsonb(v_after));
end;
$$;

/**
 * delete_category: takes an active category out of use, against
 * expected_category_version. Refused with CATEGORY_IN_USE while an item outside the
 * recycle bin uses it (items in the bin keep the id; their restore then needs
 * clear_category). Refusals: INVALID_REQUEST, FORBIDDEN, NOT_FOUND,
 * VERSION_CONFLICT, CATEGORY_IN_USE. Result: {category}.
 */
create or replace function korvane.op_delete_category(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_category_id uuid := korvane.field_uuid(p_request, 'category_id');
    v_expected    integer := korvane.field_version(p_request, 'expected_category_version');
    v_before      public.item_categories;
    v_after       public.item_categories;
    v_scope       public.space_nodes;
begin
    perform korvane.require_admin(p_ctx);
    select * into v_before from public.item_categories c
    where c.id = v_category_id and c.building_id = p_ctx.building_id
    for update;
    if not found or not v_before.is_active then
        perform korvane.refuse('NOT_FOUND');
    end if;
    if v_before.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    if exists (select 1 from public.items i where i.category_id = v_category_id and i.deleted_at is null) then
        perform korvane.refuse('CATEGORY_IN_USE');
    end if;

    update public.item_categories c
    set is_active = false, version = c.version + 1, updated_at = now()
    where c.id = v_category_id
    returning * into v_after;
    select * into v_scope from public.space_nodes s where s.id = v_before.scope_space_id;

    perform korvane.record_event(
        p_ctx, 'category_deleted', null, v_before.scope_space_id, null,
        jsonb_build_object(
            'category_id', v_before.id, 'name', v_before.name, 'scope_space_id', v_before.scope_space_id,
            'path', v_scope.path, 'path_ids', to_jsonb(v_scope.path_ids), 'is_active', true),
        jsonb_build_object('category_id', v_after.id, 'name', v_after.name, 'is_active', false));
    return jsonb_build_object('category', to_jsonb(v_after));
end;
$$;

revoke all on all functions in schema korvane from public;
