-- Rules that keep records consistent whatever procedure writes them.
begin;
select plan(9);

select tests.new_building('Rules') as b \gset
select tests.new_building('Other') as other \gset
insert into public.space_nodes (building_id, name) values (:'b', 'room') returning id as room \gset
insert into public.space_nodes (building_id, parent_id, name) values (:'b', :'room', 'shelf') returning id as shelf \gset
insert into public.space_nodes (building_id, name) values (:'other', 'far room') returning id as far_room \gset
insert into public.items (building_id, name, unit, tracking_mode) values (:'b', 'scope', '台', 'individual')
    returning id as single \gset
insert into public.items (building_id, name, unit, tracking_mode) values (:'b', 'tips', '盒', 'quantity')
    returning id as stock \gset

select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('individual item, 1 piece', :'single', :'room', 1, 'accepted'),
            ('individual item, 2 pieces', :'single', :'shelf', 2, 'P0001 INVALID_QUANTITY'),
            ('counted item, 1000000000', :'stock', :'room', 1000000000, 'accepted'),
            ('counted item, 0', :'stock', :'shelf', 0, '23514'),
            ('counted item, 1000000001', :'stock', :'shelf', 1000000001, '23514')
        ) as c (label, item, space, quantity, expected),
        lateral tests.error_of(format(
            'insert into public.placements (building_id, item_id, space_node_id, quantity) values (%L, %L, %L, %s)',
            :'b', c.item, c.space, c.quantity)) as e
        where coalesce(e, 'accepted') not like c.expected || '%'),
    '{}'::text[],
    'placement quantities: 1 for individual items, 1 to 1000000000 otherwise');

select throws_ok(
    format($$ update public.placements set quantity = 3 where item_id = %L $$, :'single'),
    'P0001', 'INVALID_QUANTITY', 'an individual item''s placement cannot be raised above 1');

select throws_ok(
    format($$ insert into public.placements (building_id, item_id, space_node_id, quantity) values (%L, %L, %L, 1) $$,
           :'b', :'single', :'room'),
    '23505', null, 'an item has at most one open placement per location');
select lives_ok(
    format($$ update public.placements set closed_at = now() where item_id = %L;
              insert into public.placements (building_id, item_id, space_node_id, quantity) values (%L, %L, %L, 1) $$,
           :'single', :'b', :'single', :'room'),
    'a closed placement does not block a new one at the same location');

select throws_ok(
    format($$ insert into public.placements (building_id, item_id, space_node_id, quantity) values (%L, %L, %L, 1) $$,
           :'b', :'stock', :'far_room'),
    '23503', null, 'a placement cannot point at a location of another building');

-- Category names are unique among the active categories of one scope.
insert into public.item_categories (building_id, name) values (:'b', '试剂');
insert into public.item_categories (building_id, name, scope_space_id) values (:'b', '试剂', :'room');
select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('same global name', format('insert into public.item_categories (building_id, name) values (%L, ''试剂'')', :'b'), '23505'),
            ('same name, same scope', format('insert into public.item_categories (building_id, name, scope_space_id) values (%L, ''试剂'', %L)', :'b', :'room'), '23505'),
            ('same name, other scope', format('insert into public.item_categories (building_id, name, scope_space_id) values (%L, ''试剂'', %L)', :'b', :'shelf'), null),
            ('same name, inactive', format('insert into public.item_categories (building_id, name, is_active) values (%L, ''试剂'', false)', :'b'), null),
            ('same name, other building', format('insert into public.item_categories (building_id, name) values (%L, ''试剂'')', :'other'), null),
            ('scope in other building', format('insert into public.item_categories (building_id, name, scope_space_id) values (%L, ''x'', %L)', :'b', :'far_room'), '23503')
        ) as c (label, statement, expected),
        lateral tests.error_of(c.statement) as e
        where coalesce(left(e, 5), 'none') <> coalesce(c.expected, 'none')),
    '{}'::text[],
    'category names are unique per scope among active categories');

-- History is append-only; only the correction bookkeeping may change.
insert into public.history_events (building_id, kind, item_id, before_snapshot, after_snapshot)
values (:'b', 'item_created', :'stock', '{}', '{"item_name": "tips"}') returning id as event \gset
insert into public.event_corrections (building_id, target_event_id, mode, reason) values (:'b', :'event', 'note', 'typo');
select lives_ok(
    format($$ update public.history_events
              set correction_count = correction_count + 1, correction_note = 'checked', correction_mode = 'details'
              where id = %L $$, :'event'),
    'the correction columns of an event can be updated');
select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('rewrite snapshot', format('update public.history_events set after_snapshot = ''{}'' where id = %L', :'event')),
            ('change kind', format('update public.history_events set kind = ''item_updated'' where id = %L', :'event')),
            ('move in time', format('update public.history_events set occurred_at = now() - interval ''1 day'' where id = %L', :'event')),
            ('delete', format('delete from public.history_events where id = %L', :'event')),
            ('rewrite correction', 'update public.event_corrections set reason = ''x''')
        ) as c (label, statement),
        lateral tests.error_of(c.statement) as e
        where e is distinct from 'P0001 HISTORY_IMMUTABLE'),
    '{}'::text[],
    'recorded history cannot be rewritten or deleted');
select throws_ok(
    format($$ insert into public.history_events (building_id, kind, before_snapshot) values (%L, 'item_created', 'null') $$, :'b'),
    '23514', null, 'history snapshots are JSON objects, never null');

select * from finish();
rollback;
