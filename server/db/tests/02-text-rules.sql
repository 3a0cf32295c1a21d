-- Text limits count UTF-16 units and names are stored trimmed of Unicode white space.
begin;
select plan(6);

select is(
    array(
        select format('%s: got %s, want %s', c.label, korvane.utf16_length(c.input), c.expected)
        from (values
            ('empty', '', 0),
            ('ascii', 'abc', 3),
            ('han', '储物柜', 3),
            ('emoji (astral)', '😀', 2),
            ('musical symbol (astral)', '𝄞x', 3),
            ('combining sequence', E'e\u0301', 2),
            ('mixed', 'A😀中𠀀', 6)
        ) as c (label, input, expected)
        where korvane.utf16_length(c.input) <> c.expected),
    '{}'::text[],
    'utf16_length counts astral code points twice');

select is(korvane.utf16_length(null), null, 'utf16_length of null is null');

select is(
    array(
        select format('%s: got %s', c.label, to_json(korvane.unicode_trim(c.input)))
        from (values
            ('ascii spaces', '  a b  ', 'a b'),
            ('tabs and newlines', E'\t\n a \r\n', 'a'),
            ('ideographic space', '　名称　', '名称'),
            ('no-break space and BOM', E'\u00a0\ufeffx\u00a0', 'x'),
            ('line and paragraph separators', E'\u2028x\u2029', 'x'),
            ('thin and narrow spaces', E'\u2009\u202fx\u205f', 'x'),
            ('inner space kept', E'a\u3000b', E'a\u3000b'),
            ('NEL is not white space', E'\u0085x', E'\u0085x'),
            ('zero-width space is not white space', E'\u200bx', E'\u200bx'),
            ('only white space', E' \u3000\t', '')
        ) as c (label, input, expected)
        where korvane.unicode_trim(c.input) <> c.expected),
    '{}'::text[],
    'unicode_trim removes exactly the white space the client trims');

-- Constraints on stored names: 120 units is the limit for location names.
create temporary table name_cases (label text, name text, accepted boolean) on commit drop;
insert into name_cases values
    ('120 BMP characters', repeat('柜', 120), true),
    ('121 BMP characters', repeat('柜', 121), false),
    ('60 astral characters (120 units)', repeat('😀', 60), true),
    ('61 astral characters (122 units)', repeat('😀', 61), false),
    ('119 BMP + 1 astral (121 units)', repeat('柜', 119) || '😀', false),
    ('empty', '', false),
    ('ideographic spaces only', '　　', false),
    ('leading space', ' 柜', false),
    ('trailing ideographic space', '柜　', false);

select tests.new_building('Text rules') as building \gset

select is(
    array(
        select format('%s: %s', c.label, case when s is null then 'accepted' else 'refused ' || s end)
        from name_cases c,
             lateral tests.sqlstate_of(format(
                 'insert into public.space_nodes (building_id, name) values (%L, %L)',
                 :'building', c.name)) as s
        where (s is null) <> c.accepted or (s is not null and s <> '23514')),
    '{}'::text[],
    'location names: trimmed, 1 to 120 UTF-16 units, otherwise refused with 23514');

select is(
    array(
        select format('%s: %s', c.label, coalesce(s, 'accepted'))
        from (values
            ('note of 2000 units', repeat('x', 1998) || '😀', true),
            ('note of 2001 units', repeat('x', 1999) || '😀', false),
            ('note with outer spaces', '  kept as typed  ', true)
        ) as c (label, note, accepted),
        lateral tests.sqlstate_of(format(
            'insert into public.items (building_id, name, unit, note, tracking_mode) values (%L, %L, %L, %L, %L)',
            :'building', 'item', '件', c.note, 'quantity')) as s
        where (s is null) <> c.accepted),
    '{}'::text[],
    'item notes: up to 2000 UTF-16 units, stored as typed');

insert into public.space_nodes (building_id, name) values (:'building', 'plan room') returning id as room \gset
select throws_ok(
    format($$ insert into public.floor_plans (space_node_id, building_id, coordinate_unit)
              values (%L, %L, %L) $$, :'room', :'building', repeat('米', 13)),
    '23514', null,
    'a coordinate unit of more than 12 characters is refused');

select * from finish();
rollback;
