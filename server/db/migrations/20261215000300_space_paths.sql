-- Path maintenance for locations.
--
-- A location's path, path_ids, depth and path_active follow from its ancestors. When
-- a location is inserted, renamed, moved to another parent or taken in or out of use,
-- its own derived columns are recomputed before the write, and afterwards those of
-- every descendant; all of them get a fresh path_token, so any request that still
-- carries an old token is refused with PATH_CHANGED. Changes of other columns
-- (direction_text, is_movable, version) keep the tokens.
--
-- Concurrent re-parenting inside one building must be serialised by the caller (the
-- operation procedures take a per-building lock), because two simultaneous moves could
-- otherwise each pass the cycle check.

/**
 * Derived path columns of every descendant of p_node (not p_node itself), computed
 * from p_node's stored columns.
 */
create or replace function korvane.space_descendant_paths(p_node uuid)
returns table (id uuid, path text, path_ids uuid[], depth integer, path_active boolean)
language sql
stable
set search_path = ''
as $$
    with recursive sub (id, path, path_ids, depth, path_active) as (
        select c.id, n.path || ' / ' || c.name, n.path_ids || c.id, n.depth + 1, n.path_active and c.is_active
        from public.space_nodes n
        join public.space_nodes c on c.parent_id = n.id
        where n.id = p_node
        union all
        select c.id, s.path || ' / ' || c.name, s.path_ids || c.id, s.depth + 1, s.path_active and c.is_active
        from sub s
        join public.space_nodes c on c.parent_id = s.id
        where s.depth <= 127 -- a deeper subtree is refused anyway; this bounds the walk
    )
    select sub.id, sub.path, sub.path_ids, sub.depth, sub.path_active from sub
$$;

/**
 * Recomputes the derived path columns of all descendants of p_node and gives each a
 * new path_token. Returns the number of descendants. Raises SPACE_DEPTH_LIMIT when a
 * descendant would lie deeper than 127.
 */
create or replace function korvane.refresh_space_descendants(p_node uuid)
returns integer
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_count integer;
begin
    if exists (select 1 from korvane.space_descendant_paths(p_node) d where d.depth > 127) then
        raise exception using errcode = 'P0001', message = 'SPACE_DEPTH_LIMIT';
    end if;
    update public.space_nodes t
    set path = d.path,
        path_ids = d.path_ids,
        depth = d.depth,
        path_active = d.path_active,
        path_token = korvane.new_path_token(),
        updated_at = now()
    from korvane.space_descendant_paths(p_node) d
    where t.id = d.id;
    get diagnostics v_count = row_count;
    return v_count;
end;
$$;

/**
 * Before a location is written: refuses changes of id or building, refuses a parent
 * in another building (NOT_FOUND) or inside the location's own subtree (SPACE_CYCLE),
 * and recomputes the location's own derived columns with a new token when its path
 * changes. Raises SPACE_DEPTH_LIMIT for a location deeper than 127.
 */
create or replace function korvane.space_nodes_before_write()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
    v_parent public.space_nodes;
begin
    if tg_op = 'UPDATE' then
        if new.id <> old.id or new.building_id <> old.building_id then
            raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
        end if;
        if new.parent_id is not distinct from old.parent_id
           and new.name = old.name
           and new.is_active = old.is_active then
            return new;
        end if;
    end if;

    if new.parent_id is null then
        new.path := new.name;
        new.path_ids := array[new.id];
        new.depth := 0;
        new.path_active := new.is_active;
    else
        select p.* into v_parent
        from public.space_nodes p
        where p.id = new.parent_id and p.building_id = new.building_id;
        if v_parent.id is null then
            raise exception using errcode = 'P0001', message = 'NOT_FOUND';
        end if;
        if new.id = any (v_parent.path_ids) then
            raise exception using errcode = 'P0001', message = 'SPACE_CYCLE';
        end if;
        if v_parent.depth >= 127 then
            raise exception using errcode = 'P0001', message = 'SPACE_DEPTH_LIMIT';
        end if;
        new.path := v_parent.path || ' / ' || new.name;
        new.path_ids := v_parent.path_ids || new.id;
        new.depth := v_parent.depth + 1;
        new.path_active := v_parent.path_active and new.is_active;
    end if;
    new.path_token := korvane.new_path_token();
    return new;
end;
$$;

/**
 * After a location's path changed: carry the change down to every descendant.
 */
create or replace function korvane.space_nodes_after_path_change()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    perform korvane.refresh_space_descendants(new.id);
    return null;
end;
$$;

drop trigger if exists space_nodes_before_write on public.space_nodes;
create trigger space_nodes_before_write
    before insert or update on public.space_nodes
    for each row execute function korvane.space_nodes_before_write();

drop trigger if exists space_nodes_after_path_change on public.space_nodes;
create trigger space_nodes_after_path_change
    after update of name, parent_id, is_active on public.space_nodes
    for each row
    when (old.name is distinct from new.name
          or old.parent_id is distinct from new.parent_id
          or old.is_active is distinct from new.is_active)
    execute function korvane.space_nodes_after_path_change();

revoke all on function korvane.space_descendant_paths(uuid) from public;
revoke all on function korvane.refresh_space_descendants(uuid) from public;
revoke all on function korvane.space_nodes_before_write() from public;
revoke all on function korvane.space_nodes_after_path_change() from public;
grant execute on function korvane.space_descendant_paths(uuid) to service_role;
grant execute on function korvane.refresh_space_descendants(uuid) to service_role;
