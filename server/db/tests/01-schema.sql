-- Shape of the archive: the relations and columns the client reads, and the
-- catalogue-wide rules (row security, grants, time precision, definer functions).
begin;
select plan(17);

-- Every column the client relies on, per relation. Missing ones are listed.
with expected (relation, columns) as (
    values
        ('buildings', array['id', 'name', 'version']),
        ('profiles', array['id', 'auth_user_id', 'display_name', 'account_number']),
        ('memberships', array['building_id', 'profile_id', 'role', 'is_active']),
        ('space_paths', array['id', 'building_id', 'parent_id', 'name', 'path', 'path_ids', 'path_token',
                              'path_active', 'depth', 'version', 'direction_text', 'is_movable']),
        ('items', array['id', 'building_id', 'name', 'unit', 'note', 'category_id', 'tracking_mode',
                        'version', 'created_at', 'deleted_at']),
        ('placements', array['id', 'building_id', 'item_id', 'space_node_id', 'quantity', 'location_state',
                             'checked_at', 'checker_name_snapshot', 'check_note', 'closed_at', 'version']),
        ('item_categories', array['id', 'building_id', 'name', 'scope_space_id', 'is_active', 'version']),
        ('item_trash', array['id', 'building_id', 'item_name', 'item_version', 'reason', 'deleted_at',
                             'deleted_by_name', 'placements']),
        ('history_events', array['id', 'building_id', 'kind', 'occurred_at', 'actor_profile_id',
                                 'actor_name_snapshot', 'item_id', 'space_node_id', 'quantity',
                                 'before_snapshot', 'after_snapshot', 'correction_count', 'correction_note',
                                 'correction_parent_id', 'correction_mode']),
        ('event_corrections', array['id', 'target_event_id', 'actor_name_snapshot', 'created_at', 'mode',
                                    'reason', 'note', 'replacement']),
        ('archive_images', array['id', 'building_id', 'item_id', 'space_node_id', 'caption', 'object_path',
                                 'created_by', 'creator_name_snapshot', 'version', 'status', 'created_at']),
        ('floor_plans', array['building_id', 'space_node_id', 'image_id', 'version', 'origin_x', 'origin_y',
                              'axis_width', 'axis_height', 'coordinate_unit']),
        ('app_texts', array['id', 'labels', 'version'])
)
select is(
    array(
        select e.relation || '.' || c.column_name
        from expected e, unnest(e.columns) as c (column_name)
        where not exists (
            select 1 from information_schema.columns ic
            where ic.table_schema = 'public' and ic.table_name = e.relation and ic.column_name = c.column_name)
        order by 1),
    '{}'::text[],
    'every relation the client reads has the columns it relies on');

select is(
    array(
        select ic.table_name || '.' || ic.column_name
        from information_schema.columns ic
        where ic.table_schema = 'public'
          and (ic.column_name in ('id', 'building_id', 'profile_id', 'item_id', 'space_node_id')
               or ic.column_name like '%\_profile\_id' or ic.column_name like '%\_event\_id')
          and ic.data_type <> 'uuid'
          and not (ic.table_name = 'app_texts' and ic.column_name = 'id')
        order by 1),
    '{}'::text[],
    'identifier columns are uuid');

select is(
    array(
        select n.nspname || '.' || c.relname || '.' || a.attname
        from pg_attribute a
        join pg_class c on c.oid = a.attrelid
        join pg_namespace n on n.oid = c.relnamespace
        where n.nspname in ('public', 'korvane', 'auth', 'korvane_admin')
          and c.relkind in ('r', 'v')
          and a.attnum > 0 and not a.attisdropped
          and a.atttypid = 'timestamptz'::regtype
          and a.atttypmod <> 3
        order by 1),
    '{}'::text[],
    'every time column keeps millisecond precision');

select is(
    array(
        select n.nspname || '.' || c.relname
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname in ('public', 'korvane') and c.relkind = 'r' and not c.relrowsecurity
        order by 1),
    '{}'::text[],
    'row security is on for every table');

select is(
    array(
        select c.relname::text
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname = 'public' and c.relkind = 'v'
          and not coalesce('security_invoker=true' = any (c.reloptions), false)
        order by 1),
    '{}'::text[],
    'every view runs with the caller''s rights (security_invoker)');

select is(
    array(
        select c.relname::text
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname = 'public' and c.relkind = 'r' and obj_description(c.oid, 'pg_class') is null
        order by 1),
    '{}'::text[],
    'every table is documented');

select is(
    array(
        select n.nspname || '.' || c.relname
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname in ('public', 'korvane', 'auth', 'korvane_admin', 'extensions')
          and c.relkind in ('r', 'v', 'm', 'S')
          and has_table_privilege('anon', c.oid, 'select, insert, update, delete, truncate, references, trigger')
        order by 1),
    '{}'::text[],
    'anon holds no privilege on any relation');

select is(
    array(
        select n.nspname || '.' || c.relname
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname in ('public', 'korvane', 'auth', 'korvane_admin')
          and c.relkind in ('r', 'v', 'm', 'S')
          and has_table_privilege('authenticated', c.oid, 'insert, update, delete, truncate, references, trigger')
        order by 1),
    '{}'::text[],
    'authenticated may not write any relation');

select is(
    array(
        select n.nspname || '.' || c.relname
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname in ('korvane', 'auth', 'korvane_admin')
          and c.relkind in ('r', 'v')
          and has_table_privilege('authenticated', c.oid, 'select')
        order by 1),
    '{}'::text[],
    'authenticated cannot read auth, admin or internal tables');

select is(
    array(
        select p.oid::regprocedure::text
        from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where n.nspname in ('public', 'korvane', 'auth', 'korvane_admin')
          and p.prosecdef
          and not exists (select 1 from unnest(p.proconfig) cfg where cfg like 'search\_path=%')
        order by 1),
    '{}'::text[],
    'every security definer function pins its search_path');

select is(
    array(
        select p.oid::regprocedure::text
        from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where (n.nspname in ('korvane_admin', 'auth')
               and p.proname not in ('uid', 'role', 'jwt'))
          and (has_function_privilege('anon', p.oid, 'execute')
               or has_function_privilege('authenticated', p.oid, 'execute'))
        order by 1),
    '{}'::text[],
    'no auth or admin function is executable by anon or authenticated');

select is(
    array(
        select p.oid::regprocedure::text
        from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where n.nspname in ('public', 'korvane')
          and has_function_privilege('anon', p.oid, 'execute')
        order by 1),
    '{}'::text[],
    'anon may execute no application function');

select ok(
    not has_schema_privilege('anon', 'korvane', 'usage')
    and not has_schema_privilege('authenticated', 'korvane_admin', 'usage'),
    'the internal schemas are closed to requests');

select results_eq(
    $$ select id, labels, version from public.app_texts $$,
    $$ values (true, '{}'::jsonb, 1) $$,
    'interface texts start as one row with no overrides at version 1');

select throws_ok(
    $$ insert into public.app_texts (id) values (false) $$,
    '23514', null,
    'a second interface-text row cannot be added');

select throws_ok(
    $$ insert into public.app_texts (labels) values ('[]') $$,
    '23514', null,
    'labels must be an object');

select has_table('korvane_admin', 'schema_migrations', 'the migration ledger exists');

select * from finish();
rollback;
