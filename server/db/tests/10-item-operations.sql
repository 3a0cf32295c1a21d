-- Item kinds: create_item (with and without a floor-plan marker), update_item,
-- set_item_category, move_item, check_placement — effects, history and refusals.
begin;
select plan(23);

select tests.new_building('Items') as b \gset
select tests.new_building('Other') as other \gset
select tests.new_account('2510250000', :'b', 'admin', '王芳') as admin \gset
select tests.new_account('2510250001', :'b', 'member', '李雷') as member \gset
--   lab ─┬─ shelf (plan) ── box
--        └─ cold
--   store
--   closed (out of use)
select tests.new_space(:'b', '实验室') as lab \gset
select tests.new_space(:'b', '架子', :'lab') as shelf \gset
select tests.new_space(:'b', '盒子', :'shelf') as box \gset
select tests.new_space(:'b', '冷柜', :'lab') as cold \gset
select tests.new_space(:'b', '库房') as store \gset
select tests.new_space(:'b', '旧库', null) as closed \gset
update public.space_nodes set is_active = false where id = :'closed';
select tests.new_space(:'other', '别处') as elsewhere \gset
insert into public.item_categories (building_id, name) values (:'b', '通用') returning id as global_cat \gset
insert into public.item_categories (building_id, name, scope_space_id) values (:'b', '架上', :'shelf')
    returning id as shelf_cat \gset
insert into public.item_categories (building_id, name, is_active) values (:'b', '停用', false)
    returning id as dead_cat \gset
insert into public.archive_images (building_id, space_node_id, object_path, status)
    values (:'b', :'shelf', 'b/space/shelf/plan1.jpg', 'ready') returning id as plan_image \gset
insert into public.archive_images (building_id, space_node_id, object_path, status)
    values (:'b', :'shelf', 'b/space/shelf/plan2.jpg', 'ready') returning id as new_image \gset
insert into public.floor_plans (space_node_id, building_id, image_id) values (:'shelf', :'b', :'plan_image');

-- create_item ---------------------------------------------------------------------------
create temporary table item_fields on commit drop as
select jsonb_build_object(
    'name', E'\u3000 乙醇 ', 'space_id', :'box'::uuid, 'target_path_token', tests.token(:'box'),
    'tracking_mode', 'quantity', 'quantity', 12, 'unit', '瓶', 'category_id', :'shelf_cat'::uuid,
    'note', ' 易燃 ') as f;
grant select on item_fields to public;

select tests.sign_in_as(:'member');
select tests.submit(tests.request('create_item', :'b', (select f from item_fields))) as created \gset
select :'created'::jsonb #>> '{item,id}' as ethanol \gset
select tests.sign_out();

select results_eq(
    format($$ select i.name, i.unit, i.note, i.tracking_mode, i.category_id, i.version, i.created_by,
                     p.space_node_id, p.quantity, p.location_state, p.version
              from public.items i join public.placements p on p.item_id = i.id
              where i.id = %L $$, :'ethanol'),
    format($$ values ('乙醇', '瓶', '易燃', 'quantity', %L::uuid, 1, %L::uuid, %L::uuid, 12, 'pending', 1) $$,
           :'shelf_cat', :'member', :'box'),
    'create_item stores the trimmed item with one pending placement');
select ok((:'created'::jsonb ? 'placement') and (:'created'::jsonb -> 'marker') = 'null',
    'the result names the new item and its placement');
select results_eq(
    format($$ select kind, actor_profile_id, actor_name_snapshot, space_node_id, quantity, before_snapshot,
                     after_snapshot #>> '{item,name}', after_snapshot ->> 'item_name',
                     after_snapshot #>> '{placement,space_node_id}', after_snapshot ->> 'path',
                     after_snapshot -> 'path_ids', after_snapshot -> 'affected_item_ids'
              from public.history_events where item_id = %L $$, :'ethanol'),
    format($$ values ('item_created', %L::uuid, '李雷', %L::uuid, 12,
                      jsonb_build_object('affected_item_ids', jsonb_build_array(%L::uuid)),
                      '乙醇', '乙醇', %L, '实验室 / 架子 / 盒子',
                      jsonb_build_array(%L::uuid, %L::uuid, %L::uuid), jsonb_build_array(%L::uuid)) $$,
           :'member', :'box', :'ethanol', :'box', :'lab', :'shelf', :'box', :'ethanol'),
    'item_created records actor, location, quantity, item, placement, path and affected items');

select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('create_item', :'b',
                                                           (select f from item_fields) || c.change)))
        from (values
            ('white space name', jsonb_build_object('name', E'\u3000\u00a0\ufeff ')),
            ('161-unit name', jsonb_build_object('name', repeat('名', 161))),
            ('81 astral characters (162 units)', jsonb_build_object('name', repeat(E'\U0001F9EA', 81))),
            ('80 astral characters (160 units)', jsonb_build_object('name', repeat(E'\U0001F9EA', 80))),
            ('name a number', jsonb_build_object('name', 5)),
            ('empty unit', jsonb_build_object('unit', ' ')),
            ('21-unit unit', jsonb_build_object('unit', repeat('个', 21))),
            ('2001-unit note', jsonb_build_object('note', repeat('注', 2001))),
            ('unknown tracking mode', jsonb_build_object('tracking_mode', 'bulk')),
            ('quantity 0', jsonb_build_object('quantity', 0)),
            ('negative quantity', jsonb_build_object('quantity', -3)),
            ('fractional quantity', jsonb_build_object('quantity', 1.5)),
            ('quantity as text', jsonb_build_object('quantity', '3')),
            ('quantity above a billion', jsonb_build_object('quantity', 1000000001)),
            ('quantity of a billion', jsonb_build_object('quantity', 1000000000)),
            ('individual item of 2', jsonb_build_object('tracking_mode', 'individual', 'quantity', 2)),
            ('category key missing', '{}'::jsonb),
            ('location of another building', jsonb_build_object('space_id', :'elsewhere'::uuid,
                                                                'target_path_token', tests.token(:'elsewhere'))),
            ('unknown location', jsonb_build_object('space_id', gen_random_uuid())),
            ('stale path token', jsonb_build_object('target_path_token', 'stale')),
            ('location out of use', jsonb_build_object('space_id', :'closed'::uuid,
                                                       'target_path_token', tests.token(:'closed'))),
            ('category scoped elsewhere', jsonb_build_object('space_id', :'cold'::uuid,
                                                             'target_path_token', tests.token(:'cold'))),
            ('category out of use', jsonb_build_object('category_id', :'dead_cat'::uuid)),
            ('global category anywhere', jsonb_build_object('category_id', :'global_cat'::uuid,
                                                            'space_id', :'store'::uuid,
                                                            'target_path_token', tests.token(:'store')))
        ) as c (label, change)
        where c.label <> 'category key missing'
        union all
        select 'category key missing: ' || tests.outcome_of(
            tests.request('create_item', :'b', (select f - 'category_id' from item_fields)))),
    array['white space name: INVALID_REQUEST', '161-unit name: INVALID_REQUEST',
          '81 astral characters (162 units): INVALID_REQUEST', '80 astral characters (160 units): applied',
          'name a number: INVALID_REQUEST', 'empty unit: INVALID_REQUEST', '21-unit unit: INVALID_REQUEST',
          '2001-unit note: INVALID_REQUEST', 'unknown tracking mode: INVALID_REQUEST',
          'quantity 0: INVALID_QUANTITY', 'negative quantity: INVALID_QUANTITY',
          'fractional quantity: INVALID_QUANTITY', 'quantity as text: INVALID_QUANTITY',
          'quantity above a billion: INVALID_QUANTITY', 'quantity of a billion: applied',
          'individual item of 2: INVALID_QUANTITY', 'location of another building: NOT_FOUND',
          'unknown location: NOT_FOUND', 'stale path token: PATH_CHANGED',
          'location out of use: TARGET_INACTIVE', 'category scoped elsewhere: CATEGORY_SCOPE_CONFLICT',
          'category out of use: NOT_FOUND', 'global category anywhere: applied',
          'category key missing: INVALID_REQUEST'],
    'create_item refuses malformed fields and unusable locations and categories');

-- create_item with a floor-plan marker (run_item_entry) -----------------------------------
create temporary table marker_fields on commit drop as
select (select f from item_fields) || jsonb_build_object('name', '丙酮', 'floor_marker', jsonb_build_object(
    'space_node_id', :'shelf'::uuid, 'image_id', :'plan_image'::uuid, 'location_id', :'box'::uuid,
    'x', 0.25, 'y', 1, 'note', ' 左上 ')) as f;
grant select on marker_fields to public;
select tests.submit(tests.request('create_item', :'b', (select f from marker_fields))) as marked \gset
select results_eq(
    format($$ select m.space_node_id, m.image_id, m.x, m.y, m.note, f.version
              from public.floor_plan_markers m join public.floor_plans f on f.space_node_id = m.space_node_id
              where m.placement_id = %L $$, :'marked'::jsonb #>> '{placement,id}'),
    format($$ values (%L::uuid, %L::uuid, 0.25::float8, 1::float8, '左上', 2) $$, :'shelf', :'plan_image'),
    'run_item_entry stores the marker on the plan and raises the plan version');
select is(
    (select (after_snapshot -> 'marker') - 'placement_id' from public.history_events
     where item_id = (:'marked'::jsonb #>> '{item,id}')::uuid),
    jsonb_build_object('space_node_id', :'shelf'::uuid, 'image_id', :'plan_image'::uuid,
                       'x', 0.25, 'y', 1, 'note', '左上'),
    'item_created carries the marker');

select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('create_item', :'b',
            (select f || jsonb_build_object('floor_marker', (f -> 'floor_marker') || c.change) from marker_fields))))
        from (values
            ('x above 1', '{"x": 1.0001}'::jsonb),
            ('negative y', '{"y": -0.1}'),
            ('x as text NaN', '{"x": "NaN"}'),
            ('y missing', '{"y": null}'),
            ('201-unit note', jsonb_build_object('note', repeat('注', 201))),
            ('location other than the item''s', jsonb_build_object('location_id', :'cold'::uuid)),
            ('plan location off the path', jsonb_build_object('space_node_id', :'cold'::uuid)),
            ('plan image replaced', jsonb_build_object('image_id', :'new_image'::uuid))
        ) as c (label, change)),
    array['x above 1: INVALID_REQUEST', 'negative y: INVALID_REQUEST', 'x as text NaN: INVALID_REQUEST',
          'y missing: INVALID_REQUEST', '201-unit note: INVALID_REQUEST',
          'location other than the item''s: INVALID_REQUEST', 'plan location off the path: INVALID_REQUEST',
          'plan image replaced: FLOOR_PLAN_CHANGED'],
    'run_item_entry refuses bad points and a plan whose image changed');
select is(tests.error_of(format('select public.run_item_entry(%L)',
        tests.request('create_item', :'b', (select f - 'floor_marker' from marker_fields)))),
    'P0001 INVALID_REQUEST', 'run_item_entry needs a marker');

-- update_item and set_item_category --------------------------------------------------------
select tests.submit(tests.request('update_item', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 1, 'name', ' 无水乙醇 ', 'unit', '瓶',
    'note', E' 易燃\n ', 'category_id', :'global_cat'))) as updated \gset
select results_eq(
    format($$ select name, note, category_id, version from public.items where id = %L $$, :'ethanol'),
    format($$ values ('无水乙醇', E' 易燃\n ', %L::uuid, 2) $$, :'global_cat'),
    'update_item stores name trimmed, the note as sent, the category, and raises the version');
select results_eq(
    format($$ select before_snapshot -> 'item' ->> 'name', before_snapshot -> 'item' ->> 'category_name',
                     after_snapshot -> 'item' ->> 'name', after_snapshot -> 'item' ->> 'note',
                     after_snapshot -> 'item' ->> 'category_name', after_snapshot ->> 'item_name',
                     before_snapshot -> 'affected_item_ids' = after_snapshot -> 'affected_item_ids'
              from public.history_events where item_id = %L and kind = 'item_updated' $$, :'ethanol'),
    $$ values ('乙醇', '架上', '无水乙醇', E' 易燃\n ', '通用', '无水乙醇', true) $$,
    'item_updated records the item before and after');

select tests.sign_in_as(:'member');
select tests.submit(tests.request('set_item_category', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 2, 'category_id', null))) as classified \gset
select results_eq(
    format($$ select kind, before_snapshot #>> '{item,category_id}', after_snapshot #> '{item,category_id}'
              from public.history_events where item_id = %L and kind = 'item_classified' $$, :'ethanol'),
    format($$ values ('item_classified', %L, 'null'::jsonb) $$, :'global_cat'),
    'set_item_category clears the category and records item_classified');

select tests.sign_out();
select tests.new_item(:'b', :'box', '滴管') as dropper \gset
select tests.new_item(:'b', :'store', '量筒') as cylinder \gset
insert into public.placements (building_id, item_id, space_node_id, quantity) values (:'b', :'dropper', :'cold', 1);
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request(c.kind, :'b', c.fields)))
        from (values
            ('stale version', 'update_item', jsonb_build_object('item_id', :'ethanol', 'expected_item_version', 1,
                'name', 'x', 'unit', 'x', 'note', '', 'category_id', null)),
            ('item of another building', 'update_item', jsonb_build_object('item_id', gen_random_uuid(),
                'expected_item_version', 1, 'name', 'x', 'unit', 'x', 'note', '', 'category_id', null)),
            ('version as text', 'update_item', jsonb_build_object('item_id', :'ethanol', 'expected_item_version', '3',
                'name', 'x', 'unit', 'x', 'note', '', 'category_id', null)),
            ('scoped category, one placement outside', 'set_item_category', jsonb_build_object(
                'item_id', :'dropper', 'expected_item_version', 1, 'category_id', :'shelf_cat')),
            ('scoped category, all placements inside', 'set_item_category', jsonb_build_object(
                'item_id', :'ethanol', 'expected_item_version', 3, 'category_id', :'shelf_cat')),
            ('scoped category in update_item', 'update_item', jsonb_build_object('item_id', :'cylinder',
                'expected_item_version', 1, 'name', '量筒', 'unit', '个', 'note', '', 'category_id', :'shelf_cat'))
        ) as c (label, kind, fields)),
    array['stale version: VERSION_CONFLICT', 'item of another building: NOT_FOUND',
          'version as text: INVALID_REQUEST',
          'scoped category, one placement outside: CATEGORY_SCOPE_CONFLICT',
          'scoped category, all placements inside: applied',
          'scoped category in update_item: CATEGORY_SCOPE_CONFLICT'],
    'item edits check versions and the scope of a category against every open placement');

-- move_item -------------------------------------------------------------------------------
select tests.placement_of(:'ethanol', :'box') as ethanol_box \gset
-- Part of a quantity: the source keeps the rest, a new placement holds the moved part.
select tests.submit(tests.request('move_item', :'b', jsonb_build_object(
    'source_placement_id', :'ethanol_box', 'expected_source_version', 1,
    'source_path_token', tests.token(:'box'), 'target_space_id', :'shelf',
    'target_path_token', tests.token(:'shelf'), 'quantity', 5))) as split \gset
select results_eq(
    format($$ select space_node_id, quantity, version, closed_at is null from public.placements
              where item_id = %L order by quantity $$, :'ethanol'),
    format($$ values (%L::uuid, 5, 1, true), (%L::uuid, 7, 2, true) $$, :'shelf', :'box'),
    'moving part of a quantity splits the placement');
select is(:'split'::jsonb -> 'source_placement',
    jsonb_build_object('id', :'ethanol_box'::uuid, 'quantity', 7, 'closed', false, 'version', 2),
    'the result reports what is left at the source');
select results_eq(
    format($$ select item_id, space_node_id, quantity,
                     before_snapshot #>> '{placement,space_node_id}', before_snapshot #>> '{placement,quantity}',
                     before_snapshot ->> 'path', after_snapshot #>> '{placement,space_node_id}',
                     after_snapshot ->> 'path', after_snapshot #>> '{source_placement,quantity}',
                     before_snapshot -> 'affected_item_ids'
              from public.history_events where kind = 'item_moved' $$),
    format($$ values (%1$L::uuid, %2$L::uuid, 5, %3$L, '12', '实验室 / 架子 / 盒子', %2$L, '实验室 / 架子', '7',
                      jsonb_build_array(%1$L::uuid)) $$, :'ethanol', :'shelf', :'box'),
    'item_moved records source, target, moved quantity and the affected item');

-- The rest to the same target merges; the emptied source is closed and loses its marker.
select tests.sign_out();
update public.placements set location_state = 'verified', checked_at = now(), checker_name_snapshot = 'x'
where item_id = :'ethanol' and space_node_id = :'shelf';
insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y)
values (:'shelf', :'ethanol_box', :'b', :'plan_image', 0.5, 0.5);
select tests.sign_in_as(:'member');
select tests.submit(tests.request('move_item', :'b', jsonb_build_object(
    'source_placement_id', :'ethanol_box', 'expected_source_version', 2,
    'source_path_token', tests.token(:'box'), 'target_space_id', :'shelf',
    'target_path_token', tests.token(:'shelf'), 'quantity', 7))) as merged \gset
select results_eq(
    format($$ select space_node_id, quantity, location_state, checked_at is null, closed_at is null
              from public.placements where item_id = %L order by closed_at nulls first $$, :'ethanol'),
    format($$ values (%L::uuid, 12, 'pending', true, true), (%L::uuid, 7, 'pending', true, false) $$,
           :'shelf', :'box'),
    'moving the rest merges into the target (unchecked again) and closes the source');
select is(tests.value_of(format('select count(*) from public.floor_plan_markers where placement_id = %L',
                                :'ethanol_box')), 0::bigint,
    'the closed source placement loses its markers');

select tests.sign_out();
select tests.new_item(:'b', :'store', '天平', 'individual', 1) as scale \gset
select tests.new_item(:'b', :'store', '手套', 'quantity', 600000000) as gloves \gset
insert into public.placements (building_id, item_id, space_node_id, quantity) values (:'b', :'gloves', :'cold', 500000000);
update public.items set category_id = :'shelf_cat' where id = :'ethanol';
select tests.sign_in_as(:'member');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('move_item', :'b', jsonb_build_object(
            'source_placement_id', tests.placement_of(c.item, c.source), 'expected_source_version', c.version,
            'source_path_token', tests.token(c.source), 'target_space_id', c.target,
            'target_path_token', tests.token(c.target)) || c.extra)))
        from (values
            ('same location', :'scale'::uuid, :'store'::uuid, :'store'::uuid, 1, '{"quantity": 1}'::jsonb),
            ('individual item by 2', :'scale', :'store', :'cold', 1, '{"quantity": 2}'),
            ('more than the source holds', :'cylinder', :'store', :'cold', 1, '{"quantity": 2}'),
            ('target would exceed a billion', :'gloves', :'store', :'cold', 1, '{"quantity": 500000001}'),
            ('target reaching a billion', :'gloves', :'store', :'cold', 1, '{"quantity": 500000000}'),
            ('stale placement version', :'scale', :'store', :'cold', 9, '{"quantity": 1}'),
            ('stale source token', :'scale', :'store', :'cold', 1, '{"quantity": 1, "source_path_token": "x"}'),
            ('stale target token', :'scale', :'store', :'cold', 1, '{"quantity": 1, "target_path_token": "x"}'),
            ('target out of use', :'scale', :'store', :'closed', 1, '{"quantity": 1}'),
            ('target in another building', :'scale', :'store', :'elsewhere', 1, '{"quantity": 1}'),
            ('target outside the category scope', :'ethanol', :'shelf', :'store', 2, '{"quantity": 1}'),
            ('target inside the category scope', :'ethanol', :'shelf', :'box', 2, '{"quantity": 1}'),
            ('quantity missing', :'scale', :'store', :'cold', 1, '{}')
        ) as c (label, item, source, target, version, extra)),
    array['same location: SAME_LOCATION', 'individual item by 2: INVALID_QUANTITY',
          'more than the source holds: INSUFFICIENT_QUANTITY', 'target would exceed a billion: INVALID_QUANTITY',
          'target reaching a billion: applied', 'stale placement version: VERSION_CONFLICT',
          'stale source token: PATH_CHANGED', 'stale target token: PATH_CHANGED',
          'target out of use: TARGET_INACTIVE', 'target in another building: NOT_FOUND',
          'target outside the category scope: CATEGORY_SCOPE_CONFLICT',
          'target inside the category scope: applied', 'quantity missing: INVALID_QUANTITY'],
    'move_item refusals');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('move_item', :'b', jsonb_build_object(
            'source_placement_id', c.placement, 'expected_source_version', 2,
            'source_path_token', tests.token(:'box'), 'target_space_id', :'store',
            'target_path_token', tests.token(:'store'), 'quantity', 1))))
        from (values ('closed placement', :'ethanol_box'::uuid), ('unknown placement', gen_random_uuid())) as c (label, placement)),
    array['closed placement: NOT_FOUND', 'unknown placement: NOT_FOUND'],
    'a closed or unknown source placement is NOT_FOUND');

-- check_placement -------------------------------------------------------------------------
select tests.placement_of(:'cylinder', :'store') as cyl \gset
select tests.submit(tests.request('check_placement', :'b', jsonb_build_object(
    'placement_id', :'cyl', 'expected_placement_version', 1, 'path_token', tests.token(:'store'),
    'state', 'verified', 'note', E' 在门后\u3000'))) as checked \gset
select results_eq(
    format($$ select location_state, checked_at is not null, checker_profile_id, checker_name_snapshot, check_note, version
              from public.placements where id = %L $$, :'cyl'),
    format($$ values ('verified', true, %L::uuid, '李雷', '在门后', 2) $$, :'member'),
    'check_placement records state, time, checker and trimmed note');
select results_eq(
    format($$ select kind, item_id, space_node_id, quantity, before_snapshot ->> 'location_state',
                     after_snapshot ->> 'location_state', after_snapshot ->> 'note', after_snapshot ->> 'path',
                     after_snapshot #>> '{placement,space_node_id}', after_snapshot ->> 'item_name'
              from public.history_events where kind like 'placement%%' $$),
    format($$ values ('placement_verified', %L::uuid, %L::uuid, 1, 'pending', 'verified', '在门后', '库房', %L, '量筒') $$,
           :'cylinder', :'store', :'store'),
    'placement_verified records the state, note and path');
select tests.submit(tests.request('check_placement', :'b', jsonb_build_object(
    'placement_id', :'cyl', 'expected_placement_version', 2, 'path_token', tests.token(:'store'),
    'state', 'not_found', 'note', '  '))) is not null as applied \gset
select results_eq(
    format($$ select location_state, check_note from public.placements where id = %L $$, :'cyl'),
    $$ values ('not_found', null::text) $$,
    'not_found with an empty note stores no note');

select tests.sign_out();
update public.space_nodes set is_active = false where id = :'cold';
select tests.sign_in_as(:'member');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('check_placement', :'b', jsonb_build_object(
            'placement_id', c.placement, 'expected_placement_version', c.version,
            'path_token', tests.token(c.space), 'state', 'verified', 'note', '') || c.extra)))
        from (values
            ('unknown state', :'cyl'::uuid, :'store'::uuid, 3, '{"state": "lost"}'::jsonb),
            ('501-unit note', :'cyl', :'store', 3, jsonb_build_object('note', repeat('注', 501))),
            ('stale version', :'cyl', :'store', 2, '{}'),
            ('stale token', :'cyl', :'store', 3, '{"path_token": "x"}'),
            ('location out of use', tests.placement_of(:'dropper', :'cold'), :'cold', 1, '{}')
        ) as c (label, placement, space, version, extra)),
    array['unknown state: INVALID_REQUEST', '501-unit note: INVALID_REQUEST', 'stale version: VERSION_CONFLICT',
          'stale token: PATH_CHANGED', 'location out of use: TARGET_INACTIVE'],
    'check_placement refusals');

select * from finish();
rollback;
