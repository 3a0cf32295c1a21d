-- The frame shared by every operation: sign-in, idempotency by operation id, client
-- version, envelope shape, membership and the role each kind needs.
begin;
select plan(18);

select tests.new_building('Frame') as b \gset
select tests.new_building('Other') as other \gset
select tests.new_account('2510250000', :'b', 'admin', '管理员') as admin \gset
select tests.new_account('2510250001', :'b', 'member', '成员') as member \gset
select tests.new_account('2510250002', :'other', 'admin', '外人') as outsider \gset
select tests.new_account('2510250003', :'b', 'admin', '停用') as retired \gset
update public.memberships set is_active = false where profile_id = :'retired';
select tests.new_space(:'b', '主楼') as root \gset
select tests.new_space(:'b', '一层', :'root') as floor1 \gset
select tests.new_space(:'b', '二层', :'root') as floor2 \gset

-- The request that most cases below reuse: a new location under the root.
select tests.request('create_space', :'b', jsonb_build_object(
    'name', '三层', 'direction_text', '', 'is_movable', false,
    'parent_id', :'root', 'parent_path_token', tests.token(:'root'))) as req \gset

-- Access -------------------------------------------------------------------------------
select ok(
    has_function_privilege('authenticated', 'public.run_operation(jsonb)', 'execute')
    and has_function_privilege('authenticated', 'public.run_item_trash(jsonb)', 'execute')
    and has_function_privilege('authenticated', 'public.run_item_entry(jsonb)', 'execute')
    and not has_function_privilege('anon', 'public.run_operation(jsonb)', 'execute')
    and not has_function_privilege('anon', 'public.run_item_trash(jsonb)', 'execute')
    and not has_function_privilege('anon', 'public.run_item_entry(jsonb)', 'execute'),
    'the operation procedures are executable by signed-in callers only');

select tests.sign_in_anon();
select is(tests.sqlstate_of(format('select public.run_operation(%L)', :'req')), '42501',
    'an anonymous request cannot run an operation');
select tests.sign_out();

-- authenticated without a user id in the claims (an expired or missing token).
select set_config('request.jwt.claims', '{"role":"authenticated"}', true);
set local role authenticated;
select is(tests.outcome_of(:'req'), 'UNAUTHENTICATED', 'a caller without a user id is UNAUTHENTICATED');
reset role;

-- Idempotency ----------------------------------------------------------------------------
select tests.sign_in_as(:'admin');
select tests.submit(:'req') as first \gset
-- The same request again, with its keys in another order and other spacing.
select is(
    tests.submit((select jsonb_object_agg(key, value) from (
        select key, value from jsonb_each(:'req'::jsonb) order by key desc) k)),
    :'first'::jsonb,
    'a repeated request returns the first result');
select tests.sign_out();
select results_eq(
    format($$ select (select count(*)::int from public.space_nodes where name = '三层'),
                     (select count(*)::int from public.history_events where operation_id = %L),
                     (select count(*)::int from korvane.operation_log where operation_id = %L) $$,
           :'req'::jsonb ->> 'operation_id', :'req'::jsonb ->> 'operation_id'),
    $$ values (1, 1, 1) $$,
    'a repeated request is applied and recorded once');

-- The retry still returns the first result after the parent's token changed and after
-- the caller lost the administrator role.
update public.space_nodes set name = '主楼A', version = version + 1 where id = :'root';
update public.memberships set role = 'member' where profile_id = :'admin';
select tests.sign_in_as(:'admin');
select is(tests.submit(:'req'), :'first'::jsonb,
    'a retry after the path changed and the role was lost still returns the first result');
select tests.sign_out();
update public.memberships set role = 'admin' where profile_id = :'admin';

select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(c.request))
        from (values
            ('other content', :'req'::jsonb || '{"name": "四层"}'),
            ('other client version', :'req'::jsonb || '{"client_version": "0.4.1"}'),
            ('other kind', :'req'::jsonb || '{"kind": "update_space"}')
        ) as c (label, request)),
    array['other content: IDEMPOTENCY_CONFLICT', 'other client version: IDEMPOTENCY_CONFLICT',
          'other kind: IDEMPOTENCY_CONFLICT'],
    'a used operation id with other content is IDEMPOTENCY_CONFLICT');
select is(tests.error_of(format('select public.run_item_trash(%L)', :'req')),
    'P0001 IDEMPOTENCY_CONFLICT',
    'the same request through another procedure is IDEMPOTENCY_CONFLICT');
select tests.sign_in_as(:'member');
select is(tests.outcome_of(:'req'), 'IDEMPOTENCY_CONFLICT',
    'the same request from another actor is IDEMPOTENCY_CONFLICT');

-- A refused request leaves nothing behind, and its retry is judged afresh.
select tests.sign_in_as(:'admin');
select tests.request('update_space', :'b', jsonb_build_object(
    'node_id', :'floor1', 'expected_node_version', 2, 'name', '一楼', 'direction_text', '',
    'is_movable', false)) as stale \gset
select is(tests.outcome_of(:'stale'), 'VERSION_CONFLICT', 'a stale version is VERSION_CONFLICT');
select tests.sign_out();
select results_eq(
    format($$ select (select count(*)::int from korvane.operation_log where operation_id = %1$L),
                     (select count(*)::int from public.history_events where operation_id = %1$L),
                     (select name from public.space_nodes where id = %2$L) $$,
           :'stale'::jsonb ->> 'operation_id', :'floor1'),
    $$ values (0, 0, '一层') $$,
    'a refused operation keeps neither its change, its history nor its log row');
update public.space_nodes set version = 2 where id = :'floor1';
select tests.sign_in_as(:'admin');
select ok(tests.submit(:'stale') ? 'node', 'the retry of a refused request is applied once it holds');

-- Client version -------------------------------------------------------------------------
select is(
    array(
        select format('%s: %s', coalesce(c.version::text, 'absent'), tests.outcome_of(
            tests.request('create_space', :'b', jsonb_build_object(
                'name', 'v', 'direction_text', '', 'is_movable', false, 'parent_id', null))
            - 'client_version'
            || case when c.version is null then '{}' else jsonb_build_object('client_version', c.version) end))
        from (values ('"0.3.9"'::jsonb), ('"0.4.0-beta.1"'), ('"0.4"'), ('"abc"'), ('0.5'), (null),
                     ('"0.4.0"'), ('"0.4.0+build.7"'), ('"0.10.0"'), ('"1.0.0"')) as c (version)),
    array['"0.3.9": CLIENT_UPGRADE_REQUIRED', '"0.4.0-beta.1": CLIENT_UPGRADE_REQUIRED',
          '"0.4": CLIENT_UPGRADE_REQUIRED', '"abc": CLIENT_UPGRADE_REQUIRED', '0.5: CLIENT_UPGRADE_REQUIRED',
          'absent: CLIENT_UPGRADE_REQUIRED', '"0.4.0": applied', '"0.4.0+build.7": applied',
          '"0.10.0": applied', '"1.0.0": applied'],
    'client versions are compared as numbers against the minimum 0.4.0');
select tests.sign_out();
update korvane.service_settings set value = '0.5.0' where key = 'min_client_version';
select tests.sign_in_as(:'admin');
select is(tests.outcome_of(tests.request('create_space', :'b', jsonb_build_object(
        'name', 'v', 'direction_text', '', 'is_movable', false, 'parent_id', null))),
    'CLIENT_UPGRADE_REQUIRED', 'the minimum version comes from the service settings');
select tests.sign_out();
update korvane.service_settings set value = '0.4.0' where key = 'min_client_version';

-- Envelope shape and membership ----------------------------------------------------------
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(c.request))
        from (values
            ('not an object', '[]'::jsonb),
            ('operation id not a uuid', :'req'::jsonb || '{"operation_id": "op-1"}'),
            ('operation id a number', :'req'::jsonb || '{"operation_id": 7}'),
            ('building id missing', tests.request('create_space', :'b') - 'building_id'),
            ('building id not a uuid', tests.request('create_space', :'b') || '{"building_id": "B"}'),
            ('unknown kind', tests.request('delete_everything', :'b')),
            ('kind not a text', tests.request('create_space', :'b') || '{"kind": ["create_space"]}'),
            ('entry kind with marker through run_operation',
             tests.request('create_item', :'b', '{"floor_marker": {}}'))
        ) as c (label, request)
        union all
        select format('%s through %s: %s', c.kind, c.procedure,
                      tests.error_of(format('select public.%s(%L)', c.procedure, tests.request(c.kind, :'b'))))
        from (values ('run_operation', 'trash_item'), ('run_operation', 'restore_item'),
                     ('run_item_trash', 'move_item'), ('run_item_entry', 'create_space')) as c (procedure, kind)),
    array['not an object: INVALID_REQUEST', 'operation id not a uuid: INVALID_REQUEST',
          'operation id a number: INVALID_REQUEST', 'building id missing: INVALID_REQUEST',
          'building id not a uuid: INVALID_REQUEST', 'unknown kind: INVALID_REQUEST',
          'kind not a text: INVALID_REQUEST', 'entry kind with marker through run_operation: INVALID_REQUEST',
          'trash_item through run_operation: P0001 INVALID_REQUEST',
          'restore_item through run_operation: P0001 INVALID_REQUEST',
          'move_item through run_item_trash: P0001 INVALID_REQUEST',
          'create_space through run_item_entry: P0001 INVALID_REQUEST'],
    'malformed envelopes and kinds of another procedure are INVALID_REQUEST');

select is(
    array(
        select format('%s: %s', c.label, tests.outcome_as(c.actor, c.request))
        from (values
            ('outsider', :'outsider'::uuid, tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', false, 'parent_id', null))),
            ('inactive membership', :'retired', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', false, 'parent_id', null))),
            ('unknown building', :'admin', tests.request('create_space', gen_random_uuid(), jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', false, 'parent_id', null)))
        ) as c (label, actor, request)),
    array['outsider: FORBIDDEN', 'inactive membership: FORBIDDEN', 'unknown building: FORBIDDEN'],
    'only active members of the building may run operations in it');

-- Role matrix: what a member may not do, even though the client only hides it.
select tests.sign_out();
select tests.new_item(:'b', :'floor1', '烧杯') as item \gset
insert into public.item_categories (building_id, name) values (:'b', '玻璃器皿') returning id as cat \gset
select tests.sign_in_as(:'member');
select is(
    array(
        select format('%s: %s', c.kind, tests.outcome_of(tests.request(c.kind, :'b', c.fields)))
        from (values
            ('create_space', jsonb_build_object('name', 'x', 'direction_text', '', 'is_movable', false,
                                                'parent_id', null)),
            ('insert_parent', jsonb_build_object('name', 'x', 'direction_text', '', 'is_movable', false,
                                                 'node_id', :'floor1', 'expected_node_version', 3,
                                                 'source_path_token', tests.token(:'floor1'))),
            ('update_space', jsonb_build_object('node_id', :'floor1', 'expected_node_version', 3, 'name', 'x',
                                                'direction_text', '', 'is_movable', false)),
            ('move_space', jsonb_build_object('node_id', :'floor1', 'expected_node_version', 3,
                                              'source_path_token', tests.token(:'floor1'),
                                              'target_parent_id', :'floor2',
                                              'target_path_token', tests.token(:'floor2'))),
            ('update_item', jsonb_build_object('item_id', :'item', 'expected_item_version', 1, 'name', 'x',
                                               'unit', '个', 'note', '', 'category_id', null)),
            ('save_category', jsonb_build_object('name', 'x', 'scope_space_id', null)),
            ('delete_category', jsonb_build_object('category_id', :'cat', 'expected_category_version', 1)),
            ('trash_item', jsonb_build_object('item_id', :'item', 'expected_item_version', 1, 'reason', '坏了')),
            ('restore_item', jsonb_build_object('item_id', :'item', 'expected_item_version', 1,
                                                'clear_category', false)),
            ('update_texts', jsonb_build_object('expected_version', 1, 'labels', '{}'::jsonb))
        ) as c (kind, fields)),
    array['create_space: FORBIDDEN', 'insert_parent: FORBIDDEN', 'update_space: FORBIDDEN',
          'move_space: FORBIDDEN', 'update_item: FORBIDDEN', 'save_category: FORBIDDEN',
          'delete_category: FORBIDDEN', 'trash_item: FORBIDDEN', 'restore_item: FORBIDDEN',
          'update_texts: FORBIDDEN'],
    'members cannot run administrator kinds (nor move a location that is not movable)');

select is(
    array(
        select format('%s: %s', c.kind, tests.outcome_of(tests.request(c.kind, :'b', c.fields)))
        from (values
            ('create_item', jsonb_build_object('name', '试管', 'space_id', :'floor1',
                                               'target_path_token', tests.token(:'floor1'),
                                               'tracking_mode', 'quantity', 'quantity', 3, 'unit', '支',
                                               'category_id', null, 'note', '')),
            ('set_item_category', jsonb_build_object('item_id', :'item', 'expected_item_version', 1,
                                                     'category_id', :'cat')),
            ('move_item', jsonb_build_object('source_placement_id', tests.placement_of(:'item', :'floor1'),
                                             'expected_source_version', 1,
                                             'source_path_token', tests.token(:'floor1'),
                                             'target_space_id', :'floor2',
                                             'target_path_token', tests.token(:'floor2'), 'quantity', 1)),
            ('check_placement', jsonb_build_object('placement_id', tests.placement_of(:'item', :'floor1'),
                                                   'expected_placement_version', 1,
                                                   'path_token', tests.token(:'floor1'),
                                                   'state', 'verified', 'note', ''))
        ) as c (kind, fields)),
    array['create_item: applied', 'set_item_category: applied', 'move_item: applied', 'check_placement: applied'],
    'members may enter items, classify, move and check them');

select * from finish();
rollback;
