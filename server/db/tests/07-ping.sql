-- The ping procedure: answers signed-in callers and refuses on request, as the
-- archive procedures refuse.
begin;
select plan(4);

select tests.new_building('Ping') as b \gset
select tests.new_account('2510250300', :'b', 'member') as caller \gset
select tests.sign_in_as(:'caller');

select is(
    public.ping('{"hello": "世界"}'),
    jsonb_build_object('pong', true, 'uid', tests.user_of(:'caller'), 'role', 'authenticated',
                       'echo', '{"hello": "世界"}'::jsonb),
    'ping answers with the caller''s identity and echoes the request');

select is(
    array(
        select format('%s: %s', c.request, coalesce(e, 'accepted'))
        from (values
            ('{"fail": "SOME_CODE"}', 'P0001 SOME_CODE'),
            ('{"fail": "VERSION_CONFLICT", "sqlstate": "P0001"}', 'P0001 VERSION_CONFLICT'),
            ('{"fail": "FORBIDDEN", "sqlstate": "42501"}', '42501 FORBIDDEN'),
            ('{"fail": "DUPLICATE", "sqlstate": "23505"}', '23505 DUPLICATE'),
            ('{"fail": "BAD_VALUE", "sqlstate": "22P02"}', '22P02 BAD_VALUE')
        ) as c (request, expected),
        lateral tests.error_of(format('select public.ping(%L)', c.request)) as e
        where e is distinct from c.expected),
    '{}'::text[],
    'ping refuses with the requested code and SQLSTATE');

select is(
    array(
        select format('%s: %s', c.request, coalesce(e, 'accepted'))
        from (values
            ('{"fail": "lower_case"}'),
            ('{"fail": ""}'),
            ('{"fail": null}'),
            ('{"fail": "X", "sqlstate": "XX000"}'),
            ('[1, 2]'),
            ('"text"')
        ) as c (request),
        lateral tests.error_of(format('select public.ping(%L)', c.request)) as e
        where e is distinct from 'P0001 INVALID_REQUEST'),
    '{}'::text[],
    'a malformed ping request is refused with INVALID_REQUEST');

select tests.sign_out();
set local role authenticated;
select is(public.ping('{}') -> 'uid', 'null'::jsonb, 'without a user id ping still answers, with a null uid');

select * from finish();
rollback;
