-- Location kinds: create_space, insert_parent, move_space, update_space — tree effects,
-- path tokens of descendants, history and refusals.
begin;
select plan(15);

select tests.new_building('Spaces') as b \gset
select tests.new_account('2510250000', :'b', 'admin', '王芳') as admin \gset
select tests.new_account('2510250001', :'b', 'member', '李雷') as member \gset
--   main ─┬─ f1 ── room ── cabinet
--         └─ f2
--   store ── crate (movable)
select tests.new_space(:'b', '主楼') as main \gset
select tests.new_space(:'b', '一层', :'main') as f1 \gset
select tests.new_space(:'b', '101', :'f1') as room \gset
select tests.new_space(:'b', '柜子', :'room') as cabinet \gset
select tests.new_space(:'b', '二层', :'main') as f2 \gset
select tests.new_space(:'b', '库房') as store \gset
select tests.new_space(:'b', '箱子', :'store', true) as crate \gset
select tests.new_item(:'b', :'cabinet', '烧杯') as beaker \gset
select tests.new_item(:'b', :'crate', '试管') as tube \gset

create temporary table seen_tokens (id uuid primary key, path_token text) on commit drop;
create function pg_temp.remember_tokens() returns void language sql as $$
    delete from seen_tokens;
    insert into seen_tokens select id, path_token from public.space_nodes;
$$;
create function pg_temp.changed_tokens() returns text[] language sql as $$
    select coalesce(array_agg(s.name order by s.name), '{}')
    from public.space_nodes s join seen_tokens t on t.id = s.id
    where s.path_token <> t.path_token
$$;

-- create_space ----------------------------------------------------------------------------
select tests.sign_in_as(:'admin');
select tests.submit(tests.request('create_space', :'b', jsonb_build_object(
    'name', ' 102 ', 'direction_text', ' 走廊右侧 ', 'is_movable', false,
    'parent_id', :'f1', 'parent_path_token', tests.token(:'f1')))) as created \gset
select :'created'::jsonb #>> '{node,id}' as r102 \gset
select results_eq(
    format($$ select name, path, depth, direction_text, is_movable, version, path_active
              from public.space_paths where id = %L $$, :'r102'),
    $$ values ('102', '主楼 / 一层 / 102', 2, '走廊右侧', false, 1, true) $$,
    'create_space makes the trimmed location under its parent');
select results_eq(
    format($$ select kind, space_node_id, before_snapshot, after_snapshot ->> 'name', after_snapshot ->> 'path',
                     after_snapshot -> 'path_ids', after_snapshot ->> 'parent_id'
              from public.history_events where space_node_id = %L $$, :'r102'),
    format($$ values ('space_created', %L::uuid, '{}'::jsonb, '102', '主楼 / 一层 / 102',
                      jsonb_build_array(%L::uuid, %L::uuid, %L::uuid), %L) $$,
           :'r102', :'main', :'f1', :'r102', :'f1'),
    'space_created records the new location with its path');
select is(tests.submit(tests.request('create_space', :'b', jsonb_build_object(
        'name', '新楼', 'direction_text', '', 'is_movable', true, 'parent_id', null))) #>> '{node,depth}',
    '0', 'create_space without a parent makes a top-level location');

-- update_space: a rename renews the tokens of the location and its whole subtree -----------
select tests.sign_out();
select pg_temp.remember_tokens();
select tests.sign_in_as(:'admin');
select tests.submit(tests.request('update_space', :'b', jsonb_build_object(
    'node_id', :'f1', 'expected_node_version', 1, 'name', '一楼', 'direction_text', '东侧 ',
    'is_movable', false))) is not null as applied \gset
select tests.sign_out();
select is(pg_temp.changed_tokens(), array['101', '102', '一楼', '柜子'],
    'a rename through update_space renews the tokens of the location and every descendant, and no others');
select results_eq(
    format($$ select kind, before_snapshot ->> 'path', after_snapshot ->> 'path', after_snapshot ->> 'direction_text',
                     before_snapshot -> 'affected_item_ids', after_snapshot -> 'affected_item_ids'
              from public.history_events where space_node_id = %L $$, :'f1'),
    format($$ values ('space_updated', '主楼 / 一层', '主楼 / 一楼', '东侧 ', jsonb_build_array(%1$L::uuid),
                      jsonb_build_array(%1$L::uuid)) $$, :'beaker'),
    'update_space keeps the direction as sent and records paths and the items below');
select pg_temp.remember_tokens();
select tests.sign_in_as(:'admin');
select tests.submit(tests.request('update_space', :'b', jsonb_build_object(
    'node_id', :'f1', 'expected_node_version', 2, 'name', '一层', 'direction_text', '东侧 ',
    'is_movable', false))) is not null as applied \gset
select tests.submit(tests.request('update_space', :'b', jsonb_build_object(
    'node_id', :'f2', 'expected_node_version', 1, 'name', '二层', 'direction_text', '西侧',
    'is_movable', true))) is not null as applied \gset
select tests.sign_out();
select results_eq(
    $$ select h.kind, s.name from public.history_events h join public.space_nodes s on s.id = h.space_node_id
       where h.kind in ('space_renamed', 'space_updated') order by h.occurred_at, s.name $$,
    $$ values ('space_renamed', '一层'), ('space_updated', '一层'), ('space_updated', '二层') $$,
    'only a change of the name alone is space_renamed');
select is(pg_temp.changed_tokens(), array['101', '102', '一层', '柜子'],
    'changing the direction or the movable flag keeps the tokens');

-- insert_parent -----------------------------------------------------------------------------
select pg_temp.remember_tokens();
select tests.sign_in_as(:'admin');
select tests.submit(tests.request('insert_parent', :'b', jsonb_build_object(
    'name', '东翼', 'direction_text', '', 'is_movable', false, 'node_id', :'room',
    'expected_node_version', 1, 'source_path_token', tests.token(:'room')))) as inserted \gset
select :'inserted'::jsonb ->> 'inserted_parent_id' as wing \gset
select tests.sign_out();
select results_eq(
    format($$ select name, parent_id, path, depth, version from public.space_paths
              where id in (%L, %L, %L) order by depth $$, :'wing', :'room', :'cabinet'),
    format($$ values ('东翼', %L::uuid, '主楼 / 一层 / 东翼', 2, 1),
                     ('101', %L::uuid, '主楼 / 一层 / 东翼 / 101', 3, 2),
                     ('柜子', %L::uuid, '主楼 / 一层 / 东翼 / 101 / 柜子', 4, 1) $$,
           :'f1', :'wing', :'room'),
    'insert_parent puts the new location in the node''s place and moves the subtree down');
select is(pg_temp.changed_tokens(), array['101', '柜子'],
    'insert_parent renews the tokens of the moved subtree');
select results_eq(
    format($$ select kind, space_node_id, before_snapshot ->> 'path', after_snapshot ->> 'path',
                     after_snapshot ->> 'name', before_snapshot -> 'affected_item_ids'
              from public.history_events where kind = 'space_parent_inserted' $$),
    format($$ values ('space_parent_inserted', %L::uuid, '主楼 / 一层 / 101', '主楼 / 一层 / 东翼 / 101', '东翼',
                      jsonb_build_array(%L::uuid)) $$, :'wing', :'beaker'),
    'space_parent_inserted records the node''s old and new path and the items below');

-- move_space ------------------------------------------------------------------------------
select pg_temp.remember_tokens();
select tests.sign_in_as(:'member');
select tests.submit(tests.request('move_space', :'b', jsonb_build_object(
    'node_id', :'crate', 'expected_node_version', 1, 'source_path_token', tests.token(:'crate'),
    'target_parent_id', :'f2', 'target_path_token', tests.token(:'f2')))) is not null as applied \gset
select tests.sign_out();
select results_eq(
    format($$ select s.path, h.kind, h.before_snapshot ->> 'path', h.after_snapshot ->> 'path',
                     h.before_snapshot -> 'affected_item_ids'
              from public.space_paths s join public.history_events h on h.space_node_id = s.id
              where s.id = %L and h.kind like 'space_mov%%' $$, :'crate'),
    format($$ values ('主楼 / 二层 / 箱子', 'space_moved', '库房 / 箱子', '主楼 / 二层 / 箱子',
                      jsonb_build_array(%L::uuid)) $$, :'tube'),
    'a member moves a movable container; space_moved records both paths');
select is(pg_temp.changed_tokens(), array['箱子'], 'move_space renews the tokens of the moved subtree only');

-- Depth limit: a chain of 120 locations under store (depths 1..120).
select tests.new_space(:'b', 'd1', :'store') as deep \gset
do $$
declare
    v_parent uuid := (select id from public.space_nodes where name = 'd1');
begin
    for i in 2..120 loop
        insert into public.space_nodes (building_id, parent_id, name)
        select building_id, v_parent, 'd' || i from public.space_nodes where id = v_parent
        returning id into v_parent;
    end loop;
end
$$;
select id as d117 from public.space_nodes where name = 'd117' \gset
select id as d120 from public.space_nodes where name = 'd120' \gset
-- room's subtree (room at depth 3, cabinet at 4) is 1 level deep.
insert into public.item_categories (building_id, name, scope_space_id) values (:'b', '一层专用', :'f1')
    returning id as f1_cat \gset
update public.items set category_id = :'f1_cat' where id = :'beaker';
select tests.new_space(:'b', '空房', :'f1') as empty_room \gset

select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(tests.request('move_space', :'b', jsonb_build_object(
            'node_id', c.node, 'expected_node_version', c.version, 'source_path_token', tests.token(c.node),
            'target_parent_id', c.target, 'target_path_token', tests.token(c.target)) || c.extra)))
        from (values
            ('into itself', :'room'::uuid, 2, :'room'::uuid, '{}'::jsonb),
            ('into its own descendant', :'wing', 1, :'cabinet', '{}'),
            ('to its current parent', :'room', 2, :'wing', '{}'),
            ('out of the scope of an item''s category', :'room', 2, :'store', '{}'),
            ('stale node version', :'empty_room', 5, :'f2', '{}'),
            ('stale source token', :'empty_room', 1, :'f2', '{"source_path_token": "x"}'),
            ('stale target token', :'empty_room', 1, :'f2', '{"target_path_token": "x"}'),
            ('no target', :'empty_room', 1, :'f2', '{"target_parent_id": null}'),
            ('leaf to depth 121', :'empty_room', 1, :'d120', '{}')
        ) as c (label, node, version, target, extra)),
    array['into itself: SPACE_CYCLE', 'into its own descendant: SPACE_CYCLE',
          'to its current parent: SAME_LOCATION',
          'out of the scope of an item''s category: CATEGORY_SCOPE_CONFLICT',
          'stale node version: VERSION_CONFLICT', 'stale source token: PATH_CHANGED',
          'stale target token: PATH_CHANGED', 'no target: INVALID_REQUEST', 'leaf to depth 121: applied'],
    'move_space refusals, including cycles and the depth limit of 127');

select tests.sign_out();
select tests.new_space(:'b', 'd121', :'d120') as d121 \gset
do $$
declare
    v_parent uuid := (select id from public.space_nodes where name = 'd121');
begin
    for i in 122..126 loop
        insert into public.space_nodes (building_id, parent_id, name)
        select building_id, v_parent, 'd' || i from public.space_nodes where id = v_parent
        returning id into v_parent;
    end loop;
end
$$;
select id as d126 from public.space_nodes where name = 'd126' \gset
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(c.request))
        from (values
            ('create at depth 127', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'd127', 'direction_text', '', 'is_movable', false,
                'parent_id', :'d126', 'parent_path_token', tests.token(:'d126')))),
            ('insert a parent above depth 126', tests.request('insert_parent', :'b', jsonb_build_object(
                'name', 'p', 'direction_text', '', 'is_movable', false, 'node_id', :'d126',
                'expected_node_version', 1, 'source_path_token', tests.token(:'d126')))),
            ('stale parent token', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', false,
                'parent_id', :'f2', 'parent_path_token', 'old'))),
            ('parent key missing', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', false))),
            ('501-unit direction', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', repeat('向', 501), 'is_movable', false, 'parent_id', null))),
            ('movable as text', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'x', 'direction_text', '', 'is_movable', 'yes', 'parent_id', null)))
        ) as c (label, request)),
    array['create at depth 127: applied', 'insert a parent above depth 126: applied',
          'stale parent token: PATH_CHANGED', 'parent key missing: INVALID_REQUEST',
          '501-unit direction: INVALID_REQUEST', 'movable as text: INVALID_REQUEST'],
    'create_space and insert_parent stop at depth 127');

select tests.sign_out();
select tests.new_space(:'b', 'd127', :'d126') as d127 \gset
select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, tests.outcome_of(c.request))
        from (values
            ('create at depth 128', tests.request('create_space', :'b', jsonb_build_object(
                'name', 'd128', 'direction_text', '', 'is_movable', false,
                'parent_id', :'d127', 'parent_path_token', tests.token(:'d127')))),
            ('insert a parent above a subtree reaching 127', tests.request('insert_parent', :'b', jsonb_build_object(
                'name', 'p', 'direction_text', '', 'is_movable', false, 'node_id', :'d126',
                'expected_node_version', 1, 'source_path_token', tests.token(:'d126')))),
            ('move a one-level subtree under depth 126', tests.request('move_space', :'b', jsonb_build_object(
                'node_id', :'room', 'expected_node_version', 2, 'source_path_token', tests.token(:'room'),
                'target_parent_id', :'d126', 'target_path_token', tests.token(:'d126')))),
            ('move a leaf under depth 126', tests.request('move_space', :'b', jsonb_build_object(
                'node_id', :'empty_room', 'expected_node_version', 1, 'source_path_token', tests.token(:'empty_room'),
                'target_parent_id', :'d126', 'target_path_token', tests.token(:'d126'))))
        ) as c (label, request)),
    array['create at depth 128: SPACE_DEPTH_LIMIT', 'insert a parent above a subtree reaching 127: SPACE_DEPTH_LIMIT',
          'move a one-level subtree under depth 126: SPACE_DEPTH_LIMIT', 'move a leaf under depth 126: applied'],
    'no operation puts a location deeper than 127');

select * from finish();
rollback;
