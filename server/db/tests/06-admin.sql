-- Functions behind the service's create-building and create-account tools.
begin;
select plan(10);

select korvane_admin.create_building(E'\u3000化学楼 ') as b \gset
select is((select name from public.buildings where id = :'b'), '化学楼', 'a building is created with its trimmed name');

select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values ('empty', ''), ('white space only', E' \u3000'), ('121 units', repeat('楼', 121)), ('null', null))
            as c (label, name),
        lateral tests.error_of(format('select korvane_admin.create_building(%L)', c.name)) as e
        where e is distinct from 'P0001 INVALID_NAME'),
    '{}'::text[],
    'a building name must have 1 to 120 units after trimming');

select korvane_admin.create_account('2510250000@lab.example', 'first password', E' 王\u3000芳 ', '2510250000', :'b', 'admin')
    as profile \gset
select results_eq(
    format($$ select p.display_name, p.account_number, u.email, m.building_id, m.role, m.is_active
              from public.profiles p
              join auth.users u on u.id = p.auth_user_id
              join public.memberships m on m.profile_id = p.id
              where p.id = %L $$, :'profile'),
    format($$ values (E'王\u3000芳', '2510250000', '2510250000@lab.example', %L::uuid, 'admin', true) $$, :'b'),
    'create_account makes the sign-in account, the profile and an active membership');
select is(
    auth.verify_password('2510250000@lab.example', 'first password'),
    (select auth_user_id from public.profiles where id = :'profile'),
    'the new account can sign in with its password');
select results_eq(
    $$ select kind, actor_profile_id, after_snapshot - 'profile_id' from public.history_events $$,
    $$ values ('account_create', null::uuid,
               '{"name": "王\u3000芳", "role": "admin", "is_active": true, "account_number": "2510250000"}'::jsonb) $$,
    'account creation is recorded in the building''s history, without the password');

select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('nine digits', '251025000@lab.example', '251025000', 'name', 'member', 'INVALID_ACCOUNT_NUMBER'),
            ('eleven digits', '25102500011@lab.example', '25102500011', 'name', 'member', 'INVALID_ACCOUNT_NUMBER'),
            ('full-width digits', '２５１０２５０００１@lab.example', '２５１０２５０００１', 'name', 'member', 'INVALID_ACCOUNT_NUMBER'),
            ('Arabic-Indic digits', '٢٥١٠٢٥٠٠٠١@lab.example', '٢٥١٠٢٥٠٠٠١', 'name', 'member', 'INVALID_ACCOUNT_NUMBER'),
            ('letters', '25102500a1@lab.example', '25102500a1', 'name', 'member', 'INVALID_ACCOUNT_NUMBER'),
            ('mail of another number', '2510250002@lab.example', '2510250001', 'name', 'member', 'INVALID_EMAIL'),
            ('mail without domain', '2510250001@', '2510250001', 'name', 'member', 'INVALID_EMAIL'),
            ('mail with two @', '2510250001@a@b', '2510250001', 'name', 'member', 'INVALID_EMAIL'),
            ('blank display name', '2510250001@lab.example', '2510250001', E'\u3000 ', 'member', 'INVALID_DISPLAY_NAME'),
            ('display name of 121 units', '2510250001@lab.example', '2510250001', repeat('名', 121), 'member', 'INVALID_DISPLAY_NAME'),
            ('role owner', '2510250001@lab.example', '2510250001', 'name', 'owner', 'INVALID_ROLE'),
            ('role in capitals', '2510250001@lab.example', '2510250001', 'name', 'ADMIN', 'INVALID_ROLE'),
            ('account number taken', '2510250000@other.example', '2510250000', 'name', 'member', 'ACCOUNT_EXISTS')
        ) as c (label, email, account, display_name, role, expected),
        lateral tests.error_of(format('select korvane_admin.create_account(%L, %L, %L, %L, %L, %L)',
                                      c.email, 'long enough 1', c.display_name, c.account, :'b', c.role)) as e
        where e is distinct from 'P0001 ' || c.expected),
    '{}'::text[],
    'create_account refuses bad account numbers, mail addresses, names, roles and taken numbers');

select results_eq(
    $$ select tests.error_of(format('select korvane_admin.create_account(%L, %L, %L, %L, %L, %L)',
           '2510250001@lab.example', 'long enough 1', 'name', '2510250001', gen_random_uuid(), 'member')),
              tests.error_of(format('select korvane_admin.create_account(%L, %L, %L, %L, %L, %L)',
           '2510250001@lab.example', 'short', 'name', '2510250001', (select id from public.buildings limit 1), 'member')) $$,
    $$ values ('P0001 NOT_FOUND', 'P0001 INVALID_PASSWORD') $$,
    'create_account refuses an unknown building and a short password');

select is(
    (select count(*)::int from public.profiles) + (select count(*)::int from auth.users),
    2,
    'refused account requests leave nothing behind');

-- An existing profile joins a second building; a repeated call changes nothing.
select korvane_admin.create_building('物理楼') as b2 \gset
select korvane_admin.set_membership(:'profile', :'b2', 'member');
select korvane_admin.set_membership(:'profile', :'b2', 'member');
select results_eq(
    format($$ select building_id, role, version from public.memberships where profile_id = %L order by role $$, :'profile'),
    format($$ values (%L::uuid, 'admin', 1), (%L::uuid, 'member', 1) $$, :'b', :'b2'),
    'set_membership adds a membership once');

select tests.new_account('2510250009', :'b', 'admin') as admin_profile \gset
select tests.sign_in_as(:'admin_profile');
select is(
    array(select f from unnest(array[
              'select korvane_admin.create_building(''x'')',
              'select korvane_admin.create_account(''2510250008@x.y'', ''long enough 1'', ''n'', ''2510250008'', gen_random_uuid(), ''member'')',
              'select korvane_admin.set_membership(gen_random_uuid(), gen_random_uuid(), ''admin'')',
              'select * from korvane_admin.schema_migrations'
          ]) as f
          where tests.sqlstate_of(f) is distinct from '42501'),
    '{}'::text[],
    'even a signed-in administrator cannot reach the admin functions');
select tests.sign_out();

select * from finish();
rollback;
