-- The remote procedures through which every archive change arrives. Each takes the
-- operation request as its one argument p_request, runs the frame of 20261215001000
-- and the kind's handler, and returns the result (or, for a retry of an applied
-- operation, the first result).
--
-- They are security definer: the request roles may not write any table, so the
-- procedures write on the caller's behalf after checking the caller's rights
-- themselves. Only signed-in callers may execute them.

/**
 * Ordinary operations: create_item (without a floor-plan marker), create_space,
 * insert_parent, update_item, set_item_category, save_category, delete_category,
 * move_item, move_space, check_placement, update_space, update_texts.
 */
create or replace function public.run_operation(p_request jsonb)
returns jsonb
language plpgsql
volatile
security definer -- writes archive tables that request roles cannot write; checks rights itself
set search_path = ''
as $$
declare
    v_ctx    korvane.operation_context;
    v_result jsonb;
begin
    v_ctx := korvane.operation_begin('run_operation', p_request, array[
        'create_item', 'create_space', 'insert_parent', 'update_item', 'set_item_category',
        'save_category', 'delete_category', 'move_item', 'move_space', 'check_placement',
        'update_space', 'update_texts']);
    if v_ctx.replay is not null then
        return v_ctx.replay;
    end if;
    case v_ctx.kind
        when 'create_item' then v_result := korvane.op_create_item(v_ctx, p_request, false);
        when 'create_space' then v_result := korvane.op_create_space(v_ctx, p_request);
        when 'insert_parent' then v_result := korvane.op_insert_parent(v_ctx, p_request);
        when 'update_item' then v_result := korvane.op_update_item(v_ctx, p_request);
        when 'set_item_category' then v_result := korvane.op_set_item_category(v_ctx, p_request);
        when 'save_category' then v_result := korvane.op_save_category(v_ctx, p_request);
        when 'delete_category' then v_result := korvane.op_delete_category(v_ctx, p_request);
        when 'move_item' then v_result := korvane.op_move_item(v_ctx, p_request);
        when 'move_space' then v_result := korvane.op_move_space(v_ctx, p_request);
        when 'check_placement' then v_result := korvane.op_check_placement(v_ctx, p_request);
        when 'update_space' then v_result := korvane.op_update_space(v_ctx, p_request);
        when 'update_texts' then v_result := korvane.op_update_texts(v_ctx, p_request);
    end case;
    return korvane.operation_finish(v_ctx, p_request, v_result);
end;
$$;

revoke all on function public.run_operation(jsonb) from public, anon, authenticated;
grant execute on function public.run_operation(jsonb) to authenticated;

/**
 * Recycle-bin operations: trash_item and restore_item.
 */
create or replace function public.run_item_trash(p_request jsonb)
returns jsonb
language plpgsql
volatile
security definer -- writes archive tables that request roles cannot write; checks rights itself
set search_path = ''
as $$
declare
    v_ctx    korvane.operation_context;
    v_result jsonb;
begin
    v_ctx := korvane.operation_begin('run_item_trash', p_request, array['trash_item', 'restore_item']);
    if v_ctx.replay is not null then
        return v_ctx.replay;
    end if;
    case v_ctx.kind
        when 'trash_item' then v_result := korvane.op_trash_item(v_ctx, p_request);
        when 'restore_item' then v_result := korvane.op_restore_item(v_ctx, p_request);
    end case;
    return korvane.operation_finish(v_ctx, p_request, v_result);
end;
$$;

revoke all on function public.run_item_trash(jsonb) from public, anon, authenticated;
grant execute on function public.run_item_trash(jsonb) to authenticated;

/**
 * Item entry with a floor-plan marker: create_item carrying floor_marker.
 */
create or replace function public.run_item_entry(p_request jsonb)
returns jsonb
language plpgsql
volatile
security definer -- writes archive tables that request roles cannot write; checks rights itself
set search_path = ''
as $$
declare
    v_ctx    korvane.operation_context;
    v_result jsonb;
begin
    v_ctx := korvane.operation_begin('run_item_entry', p_request, array['create_item']);
    if v_ctx.replay is not null then
        return v_ctx.replay;
    end if;
    v_result := korvane.op_create_item(v_ctx, p_request, true);
    return korvane.operation_finish(v_ctx, p_request, v_result);
end;
$$;

revoke all on function public.run_item_entry(jsonb) from public, anon, authenticated;
grant execute on function public.run_item_entry(jsonb) to authenticated;
