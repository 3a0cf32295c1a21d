-- Local sign-in platform: claim readers, passwords, refresh-token rotation with reuse
-- detection, sessions.
begin;
select plan(29);

-- Claim readers ----------------------------------------------------------------------
select is(auth.uid(), null, 'without claims there is no user id');
select set_config('request.jwt.claims',
                  '{"sub":"6f1c1d8e-1111-4a4a-9b9b-123456789abc","role":"authenticated","email":"x@y"}', true);
select results_eq(
    $$ select auth.uid(), auth.role(), auth.jwt() ->> 'email' $$,
    $$ values ('6f1c1d8e-1111-4a4a-9b9b-123456789abc'::uuid, 'authenticated', 'x@y') $$,
    'uid, role and jwt read request.jwt.claims');
select set_config('request.jwt.claims', '', true);

-- Accounts and passwords ---------------------------------------------------------------
select auth.create_user(' 2510250100@Test.Invalid ', 'correct horse 1') as u1 \gset
select auth.create_user('2510250101@test.invalid', 'another horse 2') as u2 \gset

select is((select email from auth.users where id = :'u1'), '2510250100@test.invalid',
    'mail addresses are stored trimmed and in lower case');
select ok((select encrypted_password like '$2a$10$%' and encrypted_password !~ 'horse' from auth.users where id = :'u1'),
    'passwords are stored as bcrypt hashes only');

select is(
    array(
        select format('%s: got %s', c.label, coalesce(auth.verify_password(c.email, c.password)::text, 'null'))
        from (values
            ('right password', '2510250100@test.invalid', 'correct horse 1', :'u1'::uuid),
            ('mail in other case, with spaces', ' 2510250100@TEST.invalid', 'correct horse 1', :'u1'::uuid),
            ('wrong password', '2510250100@test.invalid', 'correct horse 2', null),
            ('password of another account', '2510250100@test.invalid', 'another horse 2', null),
            ('password with a trailing space', '2510250100@test.invalid', 'correct horse 1 ', null),
            ('unknown mail address', '2510250199@test.invalid', 'correct horse 1', null),
            ('no password', '2510250100@test.invalid', null, null),
            ('no mail address', null, 'correct horse 1', null)
        ) as c (label, email, password, expected)
        where auth.verify_password(c.email, c.password) is distinct from c.expected),
    '{}'::text[],
    'verify_password accepts exactly the right password');

update auth.users set banned_until = now() + interval '1 hour' where id = :'u2';
select is(auth.verify_password('2510250101@test.invalid', 'another horse 2'), null, 'a banned account cannot sign in');
update auth.users set banned_until = null where id = :'u2';

select is(
    array(
        select format('%s: %s', c.label, coalesce(e, 'accepted'))
        from (values
            ('mail address taken', '2510250100@test.invalid', 'long enough 1', 'ACCOUNT_EXISTS'),
            ('taken in other case', '2510250100@TEST.INVALID', 'long enough 1', 'ACCOUNT_EXISTS'),
            ('no @', '2510250102', 'long enough 1', 'INVALID_EMAIL'),
            ('password of 7 characters', '2510250103@test.invalid', '1234567', 'INVALID_PASSWORD'),
            ('password over 72 bytes', '2510250104@test.invalid', repeat('密', 25), 'INVALID_PASSWORD'),
            ('no password', '2510250105@test.invalid', null, 'INVALID_PASSWORD')
        ) as c (label, email, password, expected),
        lateral tests.error_of(format('select auth.create_user(%L, %L)', c.email, c.password)) as e
        where e is distinct from 'P0001 ' || c.expected),
    '{}'::text[],
    'create_user refuses taken addresses and unusable passwords');

select throws_ok($$ select * from auth.sign_in_with_password('2510250100@test.invalid', 'wrong password') $$,
    'P0001', 'INVALID_CREDENTIALS', 'a failed password sign-in is refused');

select ok(not (auth.get_user(:'u1') ? 'encrypted_password') and auth.get_user(:'u1') ->> 'email' = '2510250100@test.invalid',
    'the user object carries the mail address and never the password hash');

-- Refresh tokens ---------------------------------------------------------------------
select user_id as signed_in, session_id as s1, refresh_token as t1
from auth.sign_in_with_password('2510250100@test.invalid', 'correct horse 1') \gset
select is(:'signed_in'::uuid, :'u1'::uuid, 'a password sign-in returns the user');

select ok(
    not exists (select 1 from auth.refresh_tokens t where row_to_json(t)::text like '%' || :'t1' || '%')
    and exists (select 1 from auth.refresh_tokens where token_hash = encode(sha256(convert_to(:'t1', 'UTF8')), 'hex')),
    'a refresh token is stored only as its SHA-256 hash');

select user_id as r_user, session_id as r_session, refresh_token as t2, coalesce(error, 'none') as r_error
from auth.rotate_refresh_token(:'t1') \gset
select results_eq(
    format($$ select %L::uuid, %L::uuid, %L = 'none', %L <> %L $$, :'r_user', :'r_session', :'r_error', :'t2', :'t1'),
    format($$ values (%L::uuid, %L::uuid, true, true) $$, :'u1', :'s1'),
    'rotation returns a new token for the same user and session');
select results_eq(
    format($$ select revoked, rotated_at is not null from auth.refresh_tokens where token_hash = auth.hash_token(%L) $$, :'t1'),
    $$ values (true, true) $$,
    'the used token is revoked by the rotation');

-- Two windows refreshing with the same token at once: the late one gets a sibling.
select coalesce(refresh_token, 'none') as t2b, coalesce(error, 'none') as late_error
from auth.rotate_refresh_token(:'t1') \gset
select ok(:'late_error' = 'none' and :'t2b' <> :'t2' and auth.session_is_active(:'s1'),
    'reusing a token within the reuse window gives a new token and keeps the session');
select is((select error from auth.rotate_refresh_token(:'t2b')), null, 'the sibling token can be rotated');

-- The same token replayed later: the whole session is revoked.
select session_id as s2, refresh_token as other_token
from auth.issue_refresh_token(:'u1') \gset
update auth.refresh_tokens set rotated_at = now() - interval '11 seconds' where token_hash = auth.hash_token(:'t1');
select results_eq(
    format($$ select user_id, session_id, refresh_token, error from auth.rotate_refresh_token(%L) $$, :'t1'),
    $$ values (null::uuid, null::uuid, null::text, 'REFRESH_TOKEN_REUSED') $$,
    'a token replayed after the reuse window is refused as reused');
select results_eq(
    format($$ select ended_at is not null, end_reason from auth.sessions where id = %L $$, :'s1'),
    $$ values (true, 'reuse_detected') $$,
    'reuse ends the session');
select is(
    (select count(*)::int from auth.refresh_tokens where session_id = :'s1' and not revoked), 0,
    'reuse revokes every token of the session');
select is((select error from auth.rotate_refresh_token(:'t2')), 'INVALID_REFRESH_TOKEN',
    'a token that was still valid in that session no longer works');
select is((select error from auth.rotate_refresh_token(:'other_token')), null,
    'the user''s other sessions are not affected');

select is(
    array(
        select format('%s: %s', c.label, coalesce(r.error, 'accepted'))
        from (values
            ('unknown token', 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'),
            ('too short', 'abc'),
            ('empty', ''),
            ('null', null)
        ) as c (label, token),
        lateral auth.rotate_refresh_token(c.token) as r
        where r.error is distinct from 'INVALID_REFRESH_TOKEN'),
    '{}'::text[],
    'unknown or malformed refresh tokens are refused');

-- Sign-out -----------------------------------------------------------------------------
select session_id as s3, refresh_token as t3 from auth.issue_refresh_token(:'u2') \gset
select is(auth.end_session(:'s3'), true, 'sign-out reports the ended session');
select is(auth.session_is_active(:'s3'), false, 'a signed-out session is no longer active');
select is((select error from auth.rotate_refresh_token(:'t3')), 'INVALID_REFRESH_TOKEN',
    'a signed-out session''s token is refused');
select is(auth.end_session(:'s3'), false, 'ending an ended session reports false');

select session_id as s4 from auth.issue_refresh_token(:'u2') \gset
select session_id as s5 from auth.issue_refresh_token(:'u2') \gset
select is(auth.end_user_sessions(:'u2'), 2, 'end_user_sessions reports the sessions it ended');
select ok(not auth.session_is_active(:'s4') and not auth.session_is_active(:'s5'),
    'end_user_sessions ends every open session of the user');

-- Rights -------------------------------------------------------------------------------
set local role service_role;
select is((select error from auth.rotate_refresh_token('AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA')), 'INVALID_REFRESH_TOKEN',
    'service_role may call the token functions');
reset role;
select tests.sign_in_anon();
select is(
    array(select f from unnest(array[
              'select auth.verify_password(''2510250100@test.invalid'', ''correct horse 1'')',
              'select * from auth.sign_in_with_password(''2510250100@test.invalid'', ''correct horse 1'')',
              'select * from auth.issue_refresh_token(gen_random_uuid())',
              'select * from auth.rotate_refresh_token(''AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'')',
              'select auth.end_session(gen_random_uuid())',
              'select auth.get_user(gen_random_uuid())',
              'select auth.create_user(''a@b'', ''12345678'')'
          ]) as f
          where tests.sqlstate_of(f) is distinct from '42501'),
    '{}'::text[],
    'anon cannot call any sign-in primitive');
select tests.sign_out();

select * from finish();
rollback;
