-- Record rules that span columns or tables and so cannot be check constraints.

/**
 * A placement of an individual item holds exactly one piece.
 * Raises INVALID_QUANTITY otherwise.
 */
create or replace function korvane.placements_check_quantity()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if new.quantity <> 1 and exists (
        select 1 from public.items i where i.id = new.item_id and i.tracking_mode = 'individual'
    ) then
        raise exception using errcode = 'P0001', message = 'INVALID_QUANTITY';
    end if;
    return new;
end;
$$;

drop trigger if exists placements_check_quantity on public.placements;
create trigger placements_check_quantity
    before insert or update of quantity, item_id on public.placements
    for each row execute function korvane.placements_check_quantity();

/**
 * Recorded history is never rewritten: only the correction bookkeeping of an event
 * (correction_count, correction_note, correction_mode, correction_parent_id) may
 * change, and no event is deleted. Raises HISTORY_IMMUTABLE.
 */
create or replace function korvane.history_events_guard()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'DELETE' then
        raise exception using errcode = 'P0001', message = 'HISTORY_IMMUTABLE';
    end if;
    if (new.id, new.building_id, new.kind, new.occurred_at, new.actor_profile_id, new.actor_name_snapshot,
        new.item_id, new.space_node_id, new.quantity, new.before_snapshot, new.after_snapshot, new.operation_id)
       is distinct from
       (old.id, old.building_id, old.kind, old.occurred_at, old.actor_profile_id, old.actor_name_snapshot,
        old.item_id, old.space_node_id, old.quantity, old.before_snapshot, old.after_snapshot, old.operation_id)
    then
        raise exception using errcode = 'P0001', message = 'HISTORY_IMMUTABLE';
    end if;
    return new;
end;
$$;

drop trigger if exists history_events_guard on public.history_events;
create trigger history_events_guard
    before update or delete on public.history_events
    for each row execute function korvane.history_events_guard();

/**
 * Corrections are append-only as well.
 */
create or replace function korvane.event_corrections_guard()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    raise exception using errcode = 'P0001', message = 'HISTORY_IMMUTABLE';
end;
$$;

drop trigger if exists event_corrections_guard on public.event_corrections;
create trigger event_corrections_guard
    before update or delete on public.event_corrections
    for each row execute function korvane.event_corrections_guard();

revoke all on function korvane.placements_check_quantity() from public;
revoke all on function korvane.history_events_guard() from public;
revoke all on function korvane.event_corrections_guard() from public;
