-- The account service: list, create and update, administrators only, idempotent by
-- operation id, with derived initial passwords that are never stored.
begin;
select plan(14);

select tests.new_building('Accounts') as b \gset
select tests.new_building('Other') as other \gset
select tests.new_account('2510250000', :'b', 'admin', '王芳') as admin \gset
select tests.new_account('2510250001', :'b', 'member', '李雷') as member \gset
select tests.new_account('2510250002', :'other', 'admin', '赵六') as other_admin \gset

create function pg_temp.call(p_request jsonb) returns text language plpgsql as $$
begin
    return korvane.account_admin(p_request)::text;
exception when others then
    return sqlstate || ' ' || sqlerrm;
end;
$$;

create function pg_temp.code(p_request jsonb) returns text language plpgsql as $$
begin
    perform korvane.account_admin(p_request);
    return 'applied';
exception when others then
    return sqlstate || ' ' || sqlerrm;
end;
$$;

select ok(has_function_privilege('authenticated', 'korvane.account_admin(jsonb)', 'execute')
          and not has_function_privilege('anon', 'korvane.account_admin(jsonb)', 'execute')
          and not exists (select 1 from pg_proc where proname = 'account_admin' and pronamespace = 'public'::regnamespace),
    'the account service is callable by signed-in callers and is not a public remote procedure');

select tests.sign_in_as(:'admin');
select jsonb_build_object('action', 'create', 'building_id', :'b', 'operation_id', gen_random_uuid(),
                          'display_name', E' 张\u3000三 ', 'role', 'member') as create_req \gset
select korvane.account_admin(:'create_req') as created \gset
select is(:'created'::jsonb - 'id' - 'initial_password',
    '{"display_name": "张\u3000三", "account_number": "2510250003", "role": "member", "is_active": true}'::jsonb,
    'create answers the new account with the next account number');
select ok((:'created'::jsonb ->> 'initial_password') ~ '^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){3}$',
    'create answers an initial password');
select is(korvane.account_admin(:'create_req'), :'created'::jsonb,
    'a repeated create answers the same account and the same initial password');
select tests.sign_out();
select results_eq(
    format($$ select (select count(*)::int from public.profiles where account_number = '2510250003'),
                     auth.verify_password('2510250003@accounts.korvane.local', %L) is not null,
                     (select count(*)::int from korvane.operation_log l
                      where l.result::text like '%%' || %L || '%%' or l.request::text like '%%' || %L || '%%'),
                     (select count(*)::int from public.history_events h
                      where h.after_snapshot::text like '%%' || %L || '%%'),
                     (select count(*)::int from auth.users u where u.encrypted_password = %L) $$,
           :'created'::jsonb ->> 'initial_password', :'created'::jsonb ->> 'initial_password',
           :'created'::jsonb ->> 'initial_password', :'created'::jsonb ->> 'initial_password',
           :'created'::jsonb ->> 'initial_password'),
    $$ values (1, true, 0, 0, 0) $$,
    'the account is made once, signs in with the password, and the password is stored nowhere in clear');
select results_eq(
    $$ select kind, actor_profile_id::text, after_snapshot - 'profile_id' from public.history_events
       where kind = 'account_create' and actor_profile_id is not null $$,
    format($$ values ('account_create', %L, '{"name": "张\u3000三", "role": "member", "is_active": true,
                                            "account_number": "2510250003"}'::jsonb) $$, :'admin'),
    'account_create is recorded without a password');

select tests.sign_in_as(:'admin');
select is(
    (korvane.account_admin(jsonb_build_object('action', 'list', 'building_id', :'b')) -> 'accounts'),
    jsonb_build_array(
        jsonb_build_object('id', :'admin'::uuid, 'display_name', '王芳', 'account_number', '2510250000',
                           'role', 'admin', 'is_active', true),
        jsonb_build_object('id', :'member'::uuid, 'display_name', '李雷', 'account_number', '2510250001',
                           'role', 'member', 'is_active', true),
        jsonb_build_object('id', (:'created'::jsonb ->> 'id')::uuid, 'display_name', E'张\u3000三',
                           'account_number', '2510250003', 'role', 'member', 'is_active', true)),
    'list answers the building''s accounts in account-number order');

-- update ------------------------------------------------------------------------------------
select jsonb_build_object('action', 'update', 'building_id', :'b', 'operation_id', gen_random_uuid(),
                          'profile_id', :'member', 'display_name', '李雷雷', 'role', 'member',
                          'is_active', false) as update_req \gset
select korvane.account_admin(:'update_req') as updated \gset
select is(:'updated'::jsonb,
    jsonb_build_object('id', :'member'::uuid, 'display_name', '李雷雷', 'account_number', '2510250001',
                       'role', 'member', 'is_active', false),
    'update answers the changed account, without a password');
select is(korvane.account_admin(:'update_req'), :'updated'::jsonb, 'a repeated update answers the first result');
select tests.sign_out();
select results_eq(
    format($$ select (select version from public.memberships where profile_id = %1$L),
                     (select count(*)::int from public.history_events where kind = 'account_update'),
                     (select before_snapshot ->> 'name' || ' → ' || (after_snapshot ->> 'name')
                      from public.history_events where kind = 'account_update') $$, :'member'),
    $$ values (2, 1, '李雷 → 李雷雷') $$,
    'a repeated update is applied and recorded once');

select tests.sign_in_as(:'admin');
select is(
    array(
        select format('%s: %s', c.label, pg_temp.code(c.request || jsonb_build_object(
            'building_id', coalesce(c.request ->> 'building_id', :'b'), 'operation_id', gen_random_uuid())))
        from (values
            ('unknown action', '{"action": "delete"}'::jsonb),
            ('blank display name', jsonb_build_object('action', 'create', 'display_name', E'\u3000', 'role', 'member')),
            ('121-unit display name', jsonb_build_object('action', 'create', 'display_name', repeat('名', 121),
                                                          'role', 'member')),
            ('role owner', '{"action": "create", "display_name": "x", "role": "owner"}'),
            ('is_active as text', jsonb_build_object('action', 'update', 'profile_id', :'member',
                'display_name', 'x', 'role', 'member', 'is_active', 'false')),
            ('profile of another building', jsonb_build_object('action', 'update', 'profile_id', :'other_admin',
                'display_name', 'x', 'role', 'member', 'is_active', true)),
            ('demote oneself', jsonb_build_object('action', 'update', 'profile_id', :'admin',
                'display_name', '王芳', 'role', 'member', 'is_active', true)),
            ('deactivate oneself', jsonb_build_object('action', 'update', 'profile_id', :'admin',
                'display_name', '王芳', 'role', 'admin', 'is_active', false)),
            ('rename oneself', jsonb_build_object('action', 'update', 'profile_id', :'admin',
                'display_name', '王芳芳', 'role', 'admin', 'is_active', true)),
            ('another building', jsonb_build_object('action', 'create', 'building_id', :'other',
                'display_name', 'x', 'role', 'member'))
        ) as c (label, request)),
    array['unknown action: P0001 INVALID_REQUEST', 'blank display name: P0001 INVALID_REQUEST',
          '121-unit display name: P0001 INVALID_REQUEST', 'role owner: P0001 INVALID_REQUEST',
          'is_active as text: P0001 INVALID_REQUEST', 'profile of another building: P0001 NOT_FOUND',
          'demote oneself: P0001 SELF_ADMIN_REQUIRED', 'deactivate oneself: P0001 SELF_ADMIN_REQUIRED',
          'rename oneself: applied',
          'another building: P0001 FORBIDDEN'],
    'account-service refusals');

select is(
    array[
        pg_temp.call(:'create_req'::jsonb || '{"display_name": "李四"}'),
        pg_temp.call(:'update_req'::jsonb || '{"action": "create"}')],
    array['P0001 IDEMPOTENCY_CONFLICT', 'P0001 IDEMPOTENCY_CONFLICT'],
    'a used operation id with other content is IDEMPOTENCY_CONFLICT');

select tests.sign_in_as(:'member');
select is(
    array[pg_temp.call(jsonb_build_object('action', 'list', 'building_id', :'b')),
          pg_temp.call(:'create_req'),
          pg_temp.call(jsonb_build_object('action', 'create', 'building_id', :'b', 'operation_id', gen_random_uuid(),
                                          'display_name', 'x', 'role', 'admin'))],
    array['P0001 FORBIDDEN', 'P0001 IDEMPOTENCY_CONFLICT', 'P0001 FORBIDDEN'],
    'members (here: a deactivated one) cannot use the account service, nor replay another''s request');

select tests.sign_out();
select tests.new_account('2510250999', :'other', 'member') as last_number \gset
select tests.sign_in_as(:'admin');
select is(pg_temp.call(jsonb_build_object('action', 'create', 'building_id', :'b', 'operation_id', gen_random_uuid(),
                                          'display_name', 'x', 'role', 'member')),
    'P0001 ACCOUNT_NUMBER_EXHAUSTED', 'account numbers end at 2510250999');

select * from finish();
rollback;
