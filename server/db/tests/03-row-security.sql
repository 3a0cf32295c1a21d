-- Row security: what each kind of caller can read, and that nobody can write.
--
-- Two buildings, each with a row in every table. Callers:
--   alice  member of A          carol  admin of A
--   bob    admin of B           dave   inactive member of A
begin;
select plan(24);

select tests.new_building('Building A') as a \gset
select tests.new_building('Building B') as b \gset
select tests.new_account('2510250001', :'a', 'member', 'alice') as alice \gset
select tests.new_account('2510250002', :'a', 'admin', 'carol') as carol \gset
select tests.new_account('2510250003', :'b', 'admin', 'bob') as bob \gset
select tests.new_account('2510250004', :'a', 'member', 'dave') as dave \gset
update public.memberships set is_active = false where profile_id = :'dave';

-- One row in every building table; returns the location id.
create function pg_temp.fill_building(p_building uuid, p_label text)
returns void
language plpgsql
as $$
declare
    v_space     uuid;
    v_item      uuid;
    v_trashed   uuid;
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
    values (p_building, p_label || ' broken', '个', 'quantity', now(), 'someone', 'worn out',
            jsonb_build_array(jsonb_build_object('space_node_id', v_space, 'path', p_label || ' room',
                                                 'quantity', 2, 'path_token', 'old')))
    returning id into v_trashed;
    insert into public.placements (building_id, item_id, space_node_id, quantity)
    values (p_building, v_item, v_space, 1)
    returning id into v_placement;
    insert into public.archive_images (building_id, space_node_id, object_path, status)
    values (p_building, v_space, p_building || '/space/' || v_space || '/plan.jpg', 'ready')
    returning id into v_image;
    insert into public.archive_images (building_id, item_id, object_path, status)
    values (p_building, v_item, p_building || '/item/' || v_item || '/gone.jpg', 'removed');
    insert into public.floor_plans (space_node_id, building_id, image_id) values (v_space, p_building, v_image);
    insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y)
    values (v_space, v_placement, p_building, v_image, 0.5, 0.5);
end;
$$;
select pg_temp.fill_building(:'a', 'A');
select pg_temp.fill_building(:'b', 'B');

insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot)
values (:'a', 'space_created', :'alice', 'alice') returning id as alice_event \gset
insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot)
values (:'a', 'item_created', :'carol', 'carol') returning id as carol_event \gset
insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot)
values (:'b', 'item_created', :'bob', 'bob') returning id as bob_event \gset
insert into public.event_corrections (building_id, target_event_id, mode, reason)
values (:'a', :'alice_event', 'note', 'typo'), (:'a', :'carol_event', 'note', 'typo'),
       (:'b', :'bob_event', 'note', 'typo');

create temporary table building_relations (relation text) on commit drop;
insert into building_relations values
    ('memberships'), ('space_nodes'), ('space_paths'), ('items'), ('placements'), ('item_categories'),
    ('item_trash'), ('history_events'), ('event_corrections'), ('archive_images'), ('floor_plans'),
    ('floor_plan_markers');
create temporary table all_relations (relation text) on commit drop;
insert into all_relations select relation from building_relations;
insert into all_relations values ('buildings'), ('profiles'), ('app_texts');
grant select on building_relations, all_relations to public;

-- alice: member of A ---------------------------------------------------------------
select tests.sign_in_as(:'alice');

select is(
    array(select relation from building_relations
          where tests.value_of(format('select count(*) from public.%I where building_id = %L', relation, :'b')) > 0
          order by 1),
    '{}'::text[],
    'a member of A sees no row of building B in any table or view');

select is(
    array(select relation from building_relations
          where relation <> 'item_trash'
            and tests.value_of(format('select count(*) from public.%I where building_id = %L', relation, :'a')) = 0
          order by 1),
    '{}'::text[],
    'a member of A sees building A''s rows in every table and view');

select results_eq($$ select id from public.buildings $$, array[:'a'::uuid], 'a member sees only its building');
select results_eq($$ select id from public.profiles $$, array[:'alice'::uuid], 'a member sees only its own profile');
select results_eq(
    $$ select building_id, profile_id, role from public.memberships $$,
    format($$ values (%L::uuid, %L::uuid, 'member') $$, :'a', :'alice'),
    'a member sees only its own membership');
select results_eq(
    $$ select id from public.history_events $$, array[:'alice_event'::uuid],
    'a member sees only the history events it made');
select results_eq(
    $$ select target_event_id from public.event_corrections $$, array[:'alice_event'::uuid],
    'a member sees corrections only of events it can see');
select is_empty($$ select 1 from public.item_trash $$, 'a member does not see the recycle bin');
select is_empty(
    $$ select 1 from public.archive_images where status <> 'ready' $$,
    'photos that are not ready are hidden');
select results_eq($$ select version from public.app_texts $$, array[1], 'a signed-in caller reads the interface texts');
select results_eq(
    format($$ select korvane.is_member(%L), korvane.is_admin(%L), korvane.is_member(%L) $$, :'a', :'a', :'b'),
    $$ values (true, false, false) $$,
    'is_member and is_admin answer for the caller');

select is(
    array(select relation || ': ' || coalesce(s, 'allowed')
          from all_relations,
               lateral (values
                   (tests.sqlstate_of(format('delete from public.%I', relation))),
                   (tests.sqlstate_of(format('update public.%I set %2$I = %2$I', relation, (
                        select c.column_name from information_schema.columns c
                        where c.table_schema = 'public' and c.table_name = relation
                        order by c.ordinal_position limit 1)))),
                   (tests.sqlstate_of(format('insert into public.%I default values', relation)))
               ) as attempts (s)
          where s is distinct from '42501'
          order by 1),
    '{}'::text[],
    'a member can neither insert, update nor delete in any table or view');

select is(
    array(select f from unnest(array[
              'select auth.verify_password(''x@y'', ''z'')',
              'select * from auth.rotate_refresh_token(''abcdefghijklmnopq'')',
              'select * from auth.users',
              'select * from auth.refresh_tokens',
              'select * from korvane.operation_log',
              'select korvane_admin.create_building(''x'')',
              'select korvane.refresh_space_descendants(gen_random_uuid())'
          ]) as f
          where tests.sqlstate_of(f) is distinct from '42501'),
    '{}'::text[],
    'a member cannot reach auth, admin or internal objects');

-- carol: admin of A ----------------------------------------------------------------
select tests.sign_in_as(:'carol');

select is(
    array(select relation from building_relations
          where tests.value_of(format('select count(*) from public.%I where building_id = %L', relation, :'b')) > 0
          order by 1),
    '{}'::text[],
    'an admin of A sees no row of building B either');
select set_eq(
    $$ select kind, actor_name_snapshot from public.history_events $$,
    $$ values ('account_create', ''), ('account_create', ''), ('account_create', ''),
              ('space_created', 'alice'), ('item_created', 'carol') $$,
    'an admin sees every history event of its building');
select results_eq(
    $$ select item_name, reason, deleted_by_name, jsonb_path_query_array(placements, '$[*].path'),
              jsonb_path_query_array(placements, '$[*].quantity')
       from public.item_trash $$,
    $$ values ('A broken', 'worn out', 'someone', '["A room"]'::jsonb, '[2]'::jsonb) $$,
    'an admin sees its building''s recycle bin');
select results_eq($$ select id from public.profiles $$, array[:'carol'::uuid], 'an admin still sees only its own profile');
select results_eq(
    $$ select count(*)::int from public.memberships $$, array[1],
    'an admin still sees only its own membership');

-- dave: inactive member of A --------------------------------------------------------
select tests.sign_in_as(:'dave');

select is(
    array(select relation from building_relations
          where tests.value_of(format('select count(*) from public.%I', relation)) > 0
          union all
          select 'buildings' where tests.value_of('select count(*) from public.buildings') > 0
          order by 1),
    '{}'::text[],
    'an inactive membership gives access to nothing');
select results_eq($$ select id from public.profiles $$, array[:'dave'::uuid],
    'an inactive member still sees its own profile');

-- authenticated without a user (no sub claim) ---------------------------------------
select tests.sign_out();
set local role authenticated;

select is(
    array(select relation from all_relations
          where tests.value_of(format('select count(*) from public.%I', relation)) > 0
          order by 1),
    '{}'::text[],
    'without a user id in the claims nothing is visible');

-- anon: no token --------------------------------------------------------------------
select tests.sign_out();
select tests.sign_in_anon();

select is(
    array(select relation || ': ' || coalesce(tests.sqlstate_of(format('select * from public.%I', relation)), 'readable')
          from all_relations
          where tests.sqlstate_of(format('select * from public.%I', relation)) is distinct from '42501'
          order by 1),
    '{}'::text[],
    'without a token every read is refused with 42501');

select is(
    tests.sqlstate_of('select public.ping(''{}'')'), '42501',
    'without a token remote procedures are refused');

select tests.sign_out();
select is(
    (select count(*)::int from public.history_events where building_id = :'b'),
    2,
    'the fixture really has rows in building B');

select * from finish();
rollback;
