-- Categories (save_category, delete_category), the recycle bin (trash_item,
-- restore_item) and interface texts (update_texts).
begin;
select plan(17);

select tests.new_building('Bin') as b \gset
select tests.new_building('Other') as other \gset
select tests.new_account('2510250000', :'b', 'admin', '王芳') as admin \gset
select tests.new_account('2510250001', :'other', 'admin', '赵六') as other_admin \gset
select tests.new_space(:'b', '实验室') as lab \gset
select tests.new_space(:'b', '架子', :'lab') as shelf \gset
select tests.new_space(:'b', '库房') as store \gset

-- save_category / delete_category -----------------------------------------------------------
select tests.sign_in_as(:'admin');
select tests.submit(tests.request('save_category', :'b', jsonb_build_object(
    'name', ' 试剂 ', 'scope_space_id', :'lab', 'scope_path_token', tests.token(:'lab')))) as saved \gset
select :'saved'::jsonb #>> '{category,id}' as reagents \gset
select results_eq(
    format($$ select c.name, c.scope_space_id, c.version, h.kind, h.space_node_id, h.before_snapshot,
                     h.after_snapshot ->> 'name', h.after_snapshot ->> 'path'
              from public.item_categories c join public.history_events h on h.after_snapshot ->> 'category_id' = c.id::text
              where c.id = %L $$, :'reagents'),
    format($$ values ('试剂', %1$L::uuid, 1, 'category_created', %1$L::uuid, '{}'::jsonb, '试剂', '实验室') $$, :'lab'),
    'save_category creates a scoped category and records category_created');

select tests.sign_out();
select tests.new_item(:'b', :'shelf', '乙醇', 'quantity', 3, :'reagents') as ethanol \gset
insert into public.item_categories (building_id, name) values (:'b', '试剂') returning id as global_reagents \gset
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request(c.kind, :'b', c.fields)))
        from (values
            ('same name, same scope', 'save_category', jsonb_build_object('name', '试剂',
                'scope_space_id', :'lab', 'scope_path_token', tests.token(:'lab'))),
            ('same name, other scope', 'save_category', jsonb_build_object('name', '试剂',
                'scope_space_id', :'shelf', 'scope_path_token', tests.token(:'shelf'))),
            ('same name, global', 'save_category', jsonb_build_object('name', '试剂', 'scope_space_id', null)),
            ('unchanged save', 'save_category', jsonb_build_object('name', '试剂', 'category_id', :'reagents',
                'expected_category_version', 1, 'scope_space_id', :'lab', 'scope_path_token', tests.token(:'lab'))),
            ('scope narrowed around its items', 'save_category', jsonb_build_object('name', '试剂',
                'category_id', :'reagents', 'expected_category_version', 1,
                'scope_space_id', :'shelf', 'scope_path_token', tests.token(:'shelf'))),
            ('scope moved away from its items', 'save_category', jsonb_build_object('name', '试剂',
                'category_id', :'reagents', 'expected_category_version', 1,
                'scope_space_id', :'store', 'scope_path_token', tests.token(:'store'))),
            ('stale version', 'save_category', jsonb_build_object('name', '试剂b', 'category_id', :'reagents',
                'expected_category_version', 2, 'scope_space_id', null)),
            ('stale scope token', 'save_category', jsonb_build_object('name', '新', 'scope_space_id', :'lab',
                'scope_path_token', 'x')),
            ('scope key missing', 'save_category', jsonb_build_object('name', '新')),
            ('blank name', 'save_category', jsonb_build_object('name', E'\u2003', 'scope_space_id', null)),
            ('delete while in use', 'delete_category', jsonb_build_object('category_id', :'reagents',
                'expected_category_version', 1)),
            ('delete an unused one', 'delete_category', jsonb_build_object('category_id', :'global_reagents',
                'expected_category_version', 1)),
            ('delete with a stale version', 'delete_category', jsonb_build_object('category_id', :'global_reagents',
                'expected_category_version', 3))
        ) as c (label, kind, fields)),
    array['same name, same scope: CATEGORY_NAME_EXISTS', 'same name, other scope: applied',
          'same name, global: CATEGORY_NAME_EXISTS', 'unchanged save: applied',
          'scope narrowed around its items: applied', 'scope moved away from its items: CATEGORY_SCOPE_CONFLICT',
          'stale version: VERSION_CONFLICT', 'stale scope token: PATH_CHANGED', 'scope key missing: INVALID_REQUEST',
          'blank name: INVALID_REQUEST', 'delete while in use: CATEGORY_IN_USE', 'delete an unused one: applied',
          'delete with a stale version: VERSION_CONFLICT'],
    'category names are unique per scope; scope changes and deletes respect the items using it');

select tests.submit(tests.request('delete_category', :'b', jsonb_build_object(
    'category_id', :'global_reagents', 'expected_category_version', 1))) is not null as applied \gset
select results_eq(
    format($$ select c.is_active, c.version, h.kind, h.after_snapshot from public.item_categories c
              join public.history_events h on h.before_snapshot ->> 'category_id' = c.id::text where c.id = %L $$,
           :'global_reagents'),
    format($$ values (false, 2, 'category_deleted',
                      jsonb_build_object('category_id', %L::uuid, 'name', '试剂', 'is_active', false)) $$,
           :'global_reagents'),
    'delete_category takes the category out of use and records category_deleted');
select is(tests.outcome_of(tests.request('delete_category', :'b', jsonb_build_object(
        'category_id', :'global_reagents', 'expected_category_version', 2))),
    'NOT_FOUND', 'a category out of use cannot be deleted again');

-- trash_item ---------------------------------------------------------------------------------
select tests.sign_out();
insert into public.placements (building_id, item_id, space_node_id, quantity) values (:'b', :'ethanol', :'lab', 2);
insert into public.archive_images (building_id, space_node_id, object_path, status)
    values (:'b', :'lab', 'b/space/lab/plan.jpg', 'ready') returning id as plan_image \gset
insert into public.floor_plans (space_node_id, building_id, image_id) values (:'lab', :'b', :'plan_image');
insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y, note)
values (:'lab', tests.placement_of(:'ethanol', :'shelf'), :'b', :'plan_image', 0.2, 0.3, '上层');
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('trash_item', :'b', jsonb_build_object(
            'item_id', :'ethanol', 'expected_item_version', 1, 'reason', '过期') || c.change)))
        from (values
            ('empty reason', jsonb_build_object('reason', E'  \u3000')),
            ('501-unit reason', jsonb_build_object('reason', repeat('因', 501))),
            ('stale version', '{"expected_item_version": 2}'::jsonb),
            ('unknown item', jsonb_build_object('item_id', gen_random_uuid()))
        ) as c (label, change)),
    array['empty reason: INVALID_REQUEST', '501-unit reason: INVALID_REQUEST', 'stale version: VERSION_CONFLICT',
          'unknown item: NOT_FOUND'],
    'trash_item refusals');
select tests.submit(tests.request('trash_item', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 1, 'reason', ' 过期 '))) is not null as applied \gset
select results_eq(
    format($$ select item_name, item_version, reason, deleted_by_name, placements from public.item_trash where id = %L $$,
           :'ethanol'),
    format($$ values ('乙醇', 2, '过期', '王芳', jsonb_build_array(
                  jsonb_build_object('space_node_id', %L::uuid, 'path', '实验室', 'quantity', 2),
                  jsonb_build_object('space_node_id', %L::uuid, 'path', '实验室 / 架子', 'quantity', 3))) $$,
           :'lab', :'shelf'),
    'the trashed item appears in the recycle bin with where it lay');
select results_eq(
    format($$ select (select count(*)::int from public.placements where item_id = %1$L and closed_at is null),
                     (select count(*)::int from public.floor_plan_markers),
                     (select version from public.floor_plans where space_node_id = %2$L) $$, :'ethanol', :'lab'),
    $$ values (0, 0, 2) $$,
    'trashing closes every placement and removes its markers');
select results_eq(
    format($$ select kind, after_snapshot ->> 'reason', after_snapshot ->> 'item_name',
                     jsonb_array_length(before_snapshot -> 'placements'), before_snapshot -> 'affected_item_ids'
              from public.history_events where item_id = %L and kind = 'item_trashed' $$, :'ethanol'),
    format($$ values ('item_trashed', '过期', '乙醇', 2, jsonb_build_array(%L::uuid)) $$, :'ethanol'),
    'item_trashed records the reason, the item and its former placements');
select is(
    array(
        select format('%s: %s', c.kind, tests.outcome_of(tests.request(c.kind, :'b', c.fields)))
        from (values
            ('trash_item', jsonb_build_object('item_id', :'ethanol', 'expected_item_version', 2, 'reason', '再删')),
            ('update_item', jsonb_build_object('item_id', :'ethanol', 'expected_item_version', 2, 'name', 'x',
                                               'unit', 'x', 'note', '', 'category_id', null)),
            ('set_item_category', jsonb_build_object('item_id', :'ethanol', 'expected_item_version', 2,
                                                     'category_id', null)),
            ('move_item', jsonb_build_object('source_placement_id',
                (select id from public.placements where item_id = :'ethanol' and space_node_id = :'lab'),
                'expected_source_version', 2, 'source_path_token', tests.token(:'lab'),
                'target_space_id', :'store', 'target_path_token', tests.token(:'store'), 'quantity', 1)),
            ('check_placement', jsonb_build_object(
                'placement_id', (select id from public.placements where item_id = :'ethanol' limit 1),
                'expected_placement_version', 2, 'path_token', tests.token(:'lab'), 'state', 'verified', 'note', ''))
        ) as c (kind, fields)),
    array['trash_item: ITEM_DELETED', 'update_item: ITEM_DELETED', 'set_item_category: ITEM_DELETED',
          'move_item: ITEM_DELETED', 'check_placement: ITEM_DELETED'],
    'an item in the bin can only be restored');

-- restore_item ------------------------------------------------------------------------------
-- Back to where it was: placements reopened unchecked, the marker kept (plan and path unchanged).
select tests.request('restore_item', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 2, 'clear_category', false)) as restore \gset
select tests.submit(:'restore') is not null as applied \gset
select results_eq(
    format($$ select p.space_node_id, p.quantity, p.location_state, p.closed_at is null,
                     (select count(*)::int from public.floor_plan_markers m where m.placement_id = p.id)
              from public.placements p where p.item_id = %L order by p.quantity $$, :'ethanol'),
    format($$ values (%L::uuid, 2, 'pending', true, 0), (%L::uuid, 3, 'pending', true, 1) $$, :'lab', :'shelf'),
    'restore reopens every former placement, unchecked, with its marker');
select results_eq(
    format($$ select i.deleted_at is null, i.category_id, i.version, h.after_snapshot ->> 'reason',
                     jsonb_array_length(h.after_snapshot -> 'placements'), h.after_snapshot -> 'affected_item_ids'
              from public.items i join public.history_events h on h.item_id = i.id and h.kind = 'item_restored'
              where i.id = %L $$, :'ethanol'),
    format($$ values (true, %L::uuid, 3, '过期', 2, jsonb_build_array(%L::uuid)) $$, :'reagents', :'ethanol'),
    'the item is back with its category; item_restored shows the trash reason');

-- Trash again, then the shelf goes out of use and the category is taken out of use.
select tests.submit(tests.request('trash_item', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 3, 'reason', '搬走'))) is not null as applied \gset
select tests.sign_out();
update public.space_nodes set is_active = false where id = :'shelf';
update public.item_categories set is_active = false where id = :'reagents';
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('restore_item', :'b', jsonb_build_object(
            'item_id', :'ethanol', 'expected_item_version', 4, 'clear_category', false) || c.change)))
        from (values
            ('to the former places', '{}'::jsonb),
            ('to a chosen place, keeping the category', jsonb_build_object('target_space_id', :'store',
                'target_path_token', tests.token(:'store'))),
            ('to a chosen place out of use', jsonb_build_object('target_space_id', :'shelf',
                'target_path_token', tests.token(:'shelf'), 'clear_category', true)),
            ('with a stale target token', jsonb_build_object('target_space_id', :'store',
                'target_path_token', 'x', 'clear_category', true)),
            ('with a stale version', '{"expected_item_version": 3, "clear_category": true}'::jsonb)
        ) as c (label, change)),
    array['to the former places: RESTORE_LOCATION_REQUIRED',
          'to a chosen place, keeping the category: RESTORE_CATEGORY_INVALID',
          'to a chosen place out of use: TARGET_INACTIVE', 'with a stale target token: PATH_CHANGED',
          'with a stale version: VERSION_CONFLICT'],
    'restore refuses former places out of use and a category that no longer applies');
select tests.submit(tests.request('restore_item', :'b', jsonb_build_object(
    'item_id', :'ethanol', 'expected_item_version', 4, 'clear_category', true,
    'target_space_id', :'store', 'target_path_token', tests.token(:'store')))) as restored \gset
select results_eq(
    format($$ select p.space_node_id, p.quantity, p.location_state, i.category_id
              from public.placements p join public.items i on i.id = p.item_id
              where p.item_id = %L and p.closed_at is null $$, :'ethanol'),
    format($$ values (%L::uuid, 5, 'pending', null::uuid) $$, :'store'),
    'restore to a chosen location merges all quantities there, unclassified');
select is(tests.outcome_of(tests.request('restore_item', :'b', jsonb_build_object(
        'item_id', :'ethanol', 'expected_item_version', 5, 'clear_category', false))),
    'NOT_FOUND', 'restoring an item that is not in the bin is NOT_FOUND');
select is(tests.submit(:'restore') #>> '{item,version}', '3',
    'a retry of the first restore still answers its first result');

-- update_texts --------------------------------------------------------------------------------
select tests.submit(tests.request('update_texts', :'b', jsonb_build_object('expected_version', 1,
    'labels', jsonb_build_object('保存', '存档', '取消', '取消', '关闭', '关上')))) as texts \gset
select results_eq(
    $$ select t.labels, t.version, h.kind, h.before_snapshot, h.after_snapshot
       from public.app_texts t, public.history_events h where h.kind = 'texts_updated' $$,
    $$ values ('{"保存": "存档", "关闭": "关上"}'::jsonb, 2, 'texts_updated',
               '{"version": 1, "labels": {"保存": null, "关闭": null}}'::jsonb,
               '{"version": 2, "labels": {"保存": "存档", "关闭": "关上"}}'::jsonb) $$,
    'update_texts replaces the normalised overrides and records only the changed keys');
select tests.sign_in_as(:'other_admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('update_texts', :'other',
            jsonb_build_object('expected_version', 2, 'labels', '{}'::jsonb) || c.change)))
        from (values
            ('stale version', '{"expected_version": 1}'::jsonb),
            ('labels not an object', '{"labels": ["保存"]}'),
            ('value not a text', '{"labels": {"保存": 1}}'),
            ('blank value', jsonb_build_object('labels', jsonb_build_object('保存', E'\u3000'))),
            ('2001-unit value', jsonb_build_object('labels', jsonb_build_object('保存', repeat('存', 2001)))),
            ('empty key', '{"labels": {"": "x"}}'),
            ('admin of another building resets all', '{}')
        ) as c (label, change)),
    array['stale version: VERSION_CONFLICT', 'labels not an object: INVALID_REQUEST',
          'value not a text: INVALID_REQUEST', 'blank value: INVALID_REQUEST', '2001-unit value: INVALID_REQUEST',
          'empty key: INVALID_REQUEST', 'admin of another building resets all: applied'],
    'update_texts refusals; the texts are shared, so any building''s administrator may change them');

select * from finish();
rollback;
