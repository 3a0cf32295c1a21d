-- Location paths: derived columns, and new path tokens for a location and all its
-- descendants whenever its path changes.
begin;
select plan(15);

select tests.new_building('Paths') as b \gset
select tests.new_building('Elsewhere') as other \gset

--   r ─┬─ c1 ── g1 ── gg
--      └─ c2
--   r2
insert into public.space_nodes (building_id, name) values (:'b', '主楼') returning id as r \gset
insert into public.space_nodes (building_id, parent_id, name) values (:'b', :'r', '一层') returning id as c1 \gset
insert into public.space_nodes (building_id, parent_id, name) values (:'b', :'c1', '101') returning id as g1 \gset
insert into public.space_nodes (building_id, parent_id, name) values (:'b', :'g1', '柜子') returning id as gg \gset
insert into public.space_nodes (building_id, parent_id, name) values (:'b', :'r', '二层') returning id as c2 \gset
insert into public.space_nodes (building_id, name) values (:'b', '仓库') returning id as r2 \gset

-- Token bookkeeping: remember all tokens, then list the names whose token changed.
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

select set_eq(
    $$ select name, path, path_ids, depth, path_active from public.space_paths $$,
    format($$ values
        ('仓库', '仓库', array[%1$L]::uuid[], 0, true),
        ('主楼', '主楼', array[%2$L]::uuid[], 0, true),
        ('一层', '主楼 / 一层', array[%2$L, %3$L]::uuid[], 1, true),
        ('101', '主楼 / 一层 / 101', array[%2$L, %3$L, %4$L]::uuid[], 2, true),
        ('柜子', '主楼 / 一层 / 101 / 柜子', array[%2$L, %3$L, %4$L, %5$L]::uuid[], 3, true),
        ('二层', '主楼 / 二层', array[%2$L, %6$L]::uuid[], 1, true) $$,
        :'r2', :'r', :'c1', :'g1', :'gg', :'c2'),
    'a new location gets its path, path_ids from the root, and depth');

select is(
    (select count(distinct path_token)::int from public.space_nodes where building_id = :'b'),
    6,
    'every location has its own path token');

-- Rename ------------------------------------------------------------------------------
select pg_temp.remember_tokens();
update public.space_nodes set name = '一楼', version = version + 1 where id = :'c1';
select is(pg_temp.changed_tokens(), array['101', '一楼', '柜子'],
    'a rename renews the tokens of the location and every descendant, and no others');
select results_eq(
    $$ select path from public.space_paths where building_id = (select building_id from public.space_nodes where name = '柜子') order by path $$,
    array['主楼', '主楼 / 一楼', '主楼 / 一楼 / 101', '主楼 / 一楼 / 101 / 柜子', '主楼 / 二层', '仓库'],
    'a rename rewrites the paths below it');

select pg_temp.remember_tokens();
update public.space_nodes
set direction_text = '走廊右侧', is_movable = true, version = version + 1, name = name
where id = :'c1';
select is(pg_temp.changed_tokens(), '{}'::text[],
    'changes that leave the path alone keep every token (even when name is set to itself)');

-- Move --------------------------------------------------------------------------------
select pg_temp.remember_tokens();
update public.space_nodes set parent_id = :'c2' where id = :'c1';
select is(pg_temp.changed_tokens(), array['101', '一楼', '柜子'],
    'a move renews the tokens of the moved subtree only');
select results_eq(
    format($$ select path, path_ids, depth from public.space_paths where id = %L $$, :'gg'),
    format($$ values ('主楼 / 二层 / 一楼 / 101 / 柜子', array[%L, %L, %L, %L, %L]::uuid[], 4) $$,
           :'r', :'c2', :'c1', :'g1', :'gg'),
    'a move rewrites path, path_ids and depth of the whole subtree');

-- Out of use ---------------------------------------------------------------------------
select pg_temp.remember_tokens();
update public.space_nodes set is_active = false where id = :'c2';
select is(pg_temp.changed_tokens(), array['101', '一楼', '二层', '柜子'],
    'taking a location out of use renews its subtree''s tokens');
select results_eq(
    $$ select name, path_active from public.space_paths order by path $$,
    $$ values ('主楼', true), ('二层', false), ('一楼', false), ('101', false), ('柜子', false), ('仓库', true) $$,
    'path_active is false for the location out of use and everything below it');

update public.space_nodes set is_active = true where id = :'c2';
update public.space_nodes set is_active = false where id = :'gg';
select results_eq(
    $$ select name, path_active from public.space_paths order by path $$,
    $$ values ('主楼', true), ('二层', true), ('一楼', true), ('101', true), ('柜子', false), ('仓库', true) $$,
    'back in use, the subtree is active again, except a location itself out of use');

-- One statement renaming an ancestor and its descendant --------------------------------
update public.space_nodes
set name = case id when :'r' then '实验楼' when :'g1' then '102' end
where id in (:'g1', :'r');
select results_eq(
    format($$ select path from public.space_paths where id = %L $$, :'gg'),
    array['实验楼 / 二层 / 一楼 / 102 / 柜子'],
    'renaming an ancestor and a descendant in one statement leaves consistent paths');

-- Refusals -----------------------------------------------------------------------------
select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('under itself', format('update public.space_nodes set parent_id = id where id = %L', :'c1'), 'SPACE_CYCLE'),
            ('under its grandchild', format('update public.space_nodes set parent_id = %L where id = %L', :'gg', :'c1'), 'SPACE_CYCLE'),
            ('root under a leaf', format('update public.space_nodes set parent_id = %L where id = %L', :'gg', :'r'), 'SPACE_CYCLE'),
            ('parent in another building', format(
                'insert into public.space_nodes (building_id, parent_id, name) values (%L, %L, ''x'')', :'other', :'r'), 'NOT_FOUND'),
            ('unknown parent', format(
                'insert into public.space_nodes (building_id, parent_id, name) values (%L, gen_random_uuid(), ''x'')', :'b'), 'NOT_FOUND'),
            ('change of building', format('update public.space_nodes set building_id = %L where id = %L', :'other', :'r2'), 'INVALID_REQUEST')
        ) as c (label, statement, expected),
        lateral tests.error_of(c.statement) as e
        where e is distinct from 'P0001 ' || c.expected),
    '{}'::text[],
    'cycles, foreign or unknown parents and building changes are refused with their codes');

-- Depth limit: 127 levels below a root at most ------------------------------------------
create function pg_temp.chain(p_parent uuid, p_levels integer) returns uuid language plpgsql as $$
declare
    v_node uuid := p_parent;
begin
    for i in 1 .. p_levels loop
        insert into public.space_nodes (building_id, parent_id, name)
        select building_id, v_node, 'level ' || i from public.space_nodes where id = v_node
        returning id into v_node;
    end loop;
    return v_node;
end;
$$;
select pg_temp.chain(:'r2', 127) as deepest \gset
select throws_ok(format('insert into public.space_nodes (building_id, parent_id, name) values (%L, %L, ''too deep'')', :'b', :'deepest'),
    'P0001', 'SPACE_DEPTH_LIMIT', 'no location may lie deeper than 127');

-- Subtree of depth 10 below c1's child g1 …; move it under a location at depth 117.
select pg_temp.chain(:'g1', 9) as g1_bottom \gset
select id as at_117 from public.space_nodes where building_id = :'b' and depth = 117 and name like 'level%' \gset
select id as at_116 from public.space_nodes where building_id = :'b' and depth = 116 and name like 'level%' \gset
-- c1's subtree: c1 (depth d) down to g1_bottom, 11 levels including c1 → 10 below c1.
select throws_ok(format('update public.space_nodes set parent_id = %L where id = %L', :'at_117', :'c1'),
    'P0001', 'SPACE_DEPTH_LIMIT', 'moving a subtree 10 deep under depth 117 is refused (117 + 1 + 10 = 128)');
select lives_ok(format('update public.space_nodes set parent_id = %L where id = %L', :'at_116', :'c1'),
    'the same subtree fits under depth 116');

select * from finish();
rollback;
