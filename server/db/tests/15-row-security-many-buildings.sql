-- Row security for a caller of several buildings, for cached plans shared by callers,
-- and the building condition of the policies as an index condition.
--
-- Callers: erin  member of A, admin of B, inactive member of C
--          frank member of C
begin;
select plan(6);

select tests.new_building('Building A') as a \gset
select tests.new_building('Building B') as b \gset
select tests.new_building('Building C') as c \gset
select tests.new_account('2510250011', :'a', 'member', 'erin') as erin \gset
select tests.new_account('2510250012', :'c', 'member', 'frank') as frank \gset
select korvane_admin.set_membership(:'erin', :'b', 'admin');
select korvane_admin.set_membership(:'erin', :'c', 'member');
update public.memberships set is_active = false where profile_id = :'erin' and building_id = :'c';

-- One live and one trashed item, a location, a category, a placement, a ready photo, a
-- floor plan with a marker and an event of someone else in a building.
create function pg_temp.fill_building(p_building uuid, p_label text)
returns void
language plpgsql
as $$
declare
    v_space     uuid;
    v_item      uuid;
    v_placement uuid;
    v_image     uuid;
begin
    insert into public.space_nodes (building_id, name) values (p_building, p_label || ' room')
    returning id into v_space;
    insert into public.item_categories (building_id, name) values (p_building, p_label || ' tools');
    insert into public.items (building_id, name, unit, tracking_mode)
    values (p_building, p_label || ' scope', '台', 'individual')
    returning id into v_item;
    insert into public.items (building_id, name, unit, tracking_mode, deleted_at, deleted_by_name,
                              delete_reason, trashed_placements)
    values (p_building, p_label || ' broken', '个', 'quantity', now(), 'someone', 'worn out', '[]');
    insert into public.placements (building_id, item_id, space_node_id, quantity)
    values (p_building, v_item, v_space, 1)
    returning id into v_placement;
    insert into public.archive_images (building_id, space_node_id, object_path, status)
    values (p_building, v_space, p_building || '/space/' || v_space || '/plan.jpg', 'ready')
    returning id into v_image;
    insert into public.floor_plans (space_node_id, building_id, image_id) values (v_space, p_building, v_image);
    insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y)
    values (v_space, v_placement, p_building, v_image, 0.5, 0.5);
    insert into public.history_events (building_id, kind, actor_name_snapshot)
    values (p_building, 'item_created', 'someone');
end;
$$;
select pg_temp.fill_building(:'a', 'A');
select pg_temp.fill_building(:'b', 'B');
select pg_temp.fill_building(:'c', 'C');
insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot)
values (:'a', 'space_created', :'erin', 'erin') returning id as erin_event_a \gset

/**
 * The names of the buildings whose rows a query returns (column building_id), sorted.
 */
create function pg_temp.buildings_in(p_relation text)
returns text
language plpgsql
as $$
declare
    v_names text;
begin
    execute format('select string_agg(distinct b.name, '','' order by b.name) '
                   'from public.%I r join pg_temp.names b on b.id = r.building_id', p_relation)
    into v_names;
    return coalesce(v_names, '');
end;
$$;
-- Every building's name, whatever the caller may read.
create temporary table names as select id, name from public.buildings where id in (:'a', :'b', :'c');
grant select on names to public;

/**
 * The plan of a statement as text.
 */
create function pg_temp.plan_of(p_sql text)
returns text
language plpgsql
as $$
declare
    v_line text;
    v_plan text := '';
begin
    for v_line in execute 'explain (costs off) ' || p_sql loop
        v_plan := v_plan || v_line || E'\n';
    end loop;
    return v_plan;
end;
$$;

select tests.sign_in_as(:'erin');

select is(
    array(select format('%s: %s', relation, pg_temp.buildings_in(relation))
          from unnest(array['space_nodes', 'space_paths', 'items', 'placements', 'item_categories', 'item_trash',
                            'archive_images', 'floor_plans', 'floor_plan_markers', 'memberships']) as relation),
    array['space_nodes: Building A,Building B', 'space_paths: Building A,Building B',
          'items: Building A,Building B', 'placements: Building A,Building B',
          'item_categories: Building A,Building B', 'item_trash: Building B',
          'archive_images: Building A,Building B', 'floor_plans: Building A,Building B',
          'floor_plan_markers: Building A,Building B', 'memberships: Building A,Building B'],
    'a caller of two active buildings reads both of them, and nothing of a building where it is inactive');

select results_eq(
    $$ select name from public.buildings order by name $$,
    array['Building A', 'Building B'],
    'a caller sees every building it is an active member of');

select set_eq(
    $$ select building_id, actor_name_snapshot from public.history_events where kind <> 'account_create' $$,
    format($$ values (%L::uuid, 'someone'), (%L::uuid, 'erin') $$, :'b', :'a'),
    'history: every event of the building it administers, only its own in the other');

-- One generic plan, as a pooled connection's prepared statement would keep it, used by
-- two callers under the same role.
select tests.sign_out();
set local plan_cache_mode = force_generic_plan;
prepare live_items as select string_agg(name, ',' order by name) from public.items where deleted_at is null;
select tests.sign_in_as(:'erin');
select tests.sign_in_as(:'frank');
create temporary table frank_items as execute live_items;
select tests.sign_in_as(:'erin');
create temporary table erin_items as execute live_items;
select tests.sign_out();
select results_eq(
    $$ select (select string_agg from erin_items), (select string_agg from frank_items) $$,
    $$ values ('A scope,B scope', 'C scope') $$,
    'a cached plan reads each caller''s own buildings');

-- The building condition must reach the (building_id, …) indexes: as a filter it turns
-- every exact count of a building's rows into a scan of the whole table. The reads are
-- the reader's keyset pages, with other scans off so that so few rows still plan as
-- they do in a large archive.
select tests.sign_in_as(:'erin');
set local enable_seqscan = off;
set local enable_bitmapscan = off;
select is(
    array(select relation
          from unnest(array['items', 'placements', 'space_nodes', 'item_categories', 'archive_images']) as relation
          where pg_temp.plan_of(format(
                    'select 1 from public.%I where building_id = %L and id > %L order by id limit 500',
                    relation, :'a', '00000000-0000-0000-0000-000000000000'))
                !~ 'Index Cond: \(+building_id = ANY \(\$'),
    '{}'::text[],
    'the policies'' building condition is an index condition');
select ok(
    pg_temp.plan_of(format('select 1 from public.buildings where id = %L', :'a')) ~ 'Index Cond: \(+id = ANY \(\$',
    'the buildings policy is an index condition on the key');
reset enable_seqscan;
reset enable_bitmapscan;

select * from finish();
rollback;
