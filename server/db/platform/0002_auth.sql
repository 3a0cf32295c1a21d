-- Local platform bootstrap, part 2: the auth schema a hosted project provides
-- (users, sessions, refresh tokens, and the claim readers used by row security),
-- plus the password and refresh-token primitives the local gateway calls.
--
-- Secrets: passwords are stored only as bcrypt hashes; refresh tokens only as
-- SHA-256 hashes. Every function that touches them is executable by service_role
-- alone (and the superuser), never by anon or authenticated.

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

/**
 * Claim readers, defined as the hosted platform defines them: the gateway stores the
 * verified access-token claims with set_config('request.jwt.claims', …, true) at the
 * start of every request transaction.
 */
create or replace function auth.jwt()
returns jsonb
language sql
stable
as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')
    )::jsonb
$$;

create or replace function auth.uid()
returns uuid
language sql
stable
as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.sub', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
    )::uuid
$$;

create or replace function auth.role()
returns text
language sql
stable
as $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.role', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
    )::text
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role() to anon, authenticated, service_role;

create table if not exists auth.users (
    id                 uuid primary key default gen_random_uuid(),
    email              text not null unique check (email = lower(email) and email ~ '^[^@\s]+@[^@\s]+$'),
    encrypted_password text check (encrypted_password ~ '^\$2[abxy]\$'),
    role               text not null default 'authenticated',
    aud                text not null default 'authenticated',
    raw_app_meta_data  jsonb not null default '{}'::jsonb,
    raw_user_meta_data jsonb not null default '{}'::jsonb,
    banned_until       timestamptz(3),
    last_sign_in_at    timestamptz(3),
    created_at         timestamptz(3) not null default now(),
    updated_at         timestamptz(3) not null default now()
);
comment on table auth.users is 'Sign-in accounts: one mail address and a bcrypt password hash each.';

create table if not exists auth.sessions (
    id           uuid primary key default gen_random_uuid(),
    user_id      uuid not null references auth.users (id) on delete cascade,
    created_at   timestamptz(3) not null default now(),
    refreshed_at timestamptz(3),
    ended_at     timestamptz(3),
    end_reason   text check (end_reason in ('logout', 'reuse_detected', 'revoked')),
    check ((ended_at is null) = (end_reason is null))
);
comment on table auth.sessions is
    'One sign-in session; its refresh tokens form one rotation family. An ended session accepts no refresh.';
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

create table if not exists auth.refresh_tokens (
    id         bigint generated always as identity primary key,
    token_hash text not null unique check (token_hash ~ '^[0-9a-f]{64}$'),
    user_id    uuid not null references auth.users (id) on delete cascade,
    session_id uuid not null references auth.sessions (id) on delete cascade,
    parent_id  bigint references auth.refresh_tokens (id) on delete cascade,
    revoked    boolean not null default false,
    rotated_at timestamptz(3),
    created_at timestamptz(3) not null default now(),
    updated_at timestamptz(3) not null default now(),
    check (rotated_at is null or revoked)
);
comment on table auth.refresh_tokens is
    'Refresh tokens, stored as SHA-256 hex of the token text. A token is used once: rotation revokes it '
    '(rotated_at) and issues a child in the same session.';
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

revoke all on auth.users, auth.sessions, auth.refresh_tokens from public, anon, authenticated;
grant select on auth.users, auth.sessions, auth.refresh_tokens to service_role;

/**
 * SHA-256 hex of a refresh token: the only form in which tokens are stored.
 */
create or replace function auth.hash_token(p_token text)
returns text
language sql
immutable
strict
set search_path = ''
as $$
    select encode(sha256(convert_to(p_token, 'UTF8')), 'hex')
$$;

/**
 * A fresh refresh token: 24 random bytes as URL-safe base64 (32 characters).
 */
create or replace function auth.new_token_text()
returns text
language sql
volatile
set search_path = ''
as $$
    select translate(encode(extensions.gen_random_bytes(24), 'base64'), '+/', '-_')
$$;

/**
 * bcrypt hash of a password. Raises INVALID_PASSWORD for fewer than 8 characters or
 * more than 72 bytes (bcrypt would silently ignore the rest).
 */
create or replace function auth.hash_password(p_password text)
returns text
language plpgsql
volatile
set search_path = ''
as $$
begin
    if p_password is null or char_length(p_password) < 8 or octet_length(p_password) > 72 then
        raise exception using errcode = 'P0001', message = 'INVALID_PASSWORD';
    end if;
    return extensions.crypt(p_password, extensions.gen_salt('bf', 10));
end;
$$;

/**
 * Creates a sign-in account. Raises INVALID_EMAIL, INVALID_PASSWORD or ACCOUNT_EXISTS.
 */
create or replace function auth.create_user(p_email text, p_password text)
returns uuid
language plpgsql
volatile
security definer -- writes auth.users, which callers cannot touch directly
set search_path = ''
as $$
declare
    v_email text := lower(btrim(p_email));
    v_id    uuid;
begin
    if v_email is null or v_email !~ '^[^@\s]+@[^@\s]+$' then
        raise exception using errcode = 'P0001', message = 'INVALID_EMAIL';
    end if;
    insert into auth.users (email, encrypted_password)
    values (v_email, auth.hash_password(p_password))
    on conflict (email) do nothing
    returning id into v_id;
    if v_id is null then
        raise exception using errcode = 'P0001', message = 'ACCOUNT_EXISTS';
    end if;
    return v_id;
end;
$$;

/**
 * Checks a password sign-in. Returns the user id, or null when the mail address is
 * unknown, the password is wrong or the account is banned. An unknown address costs
 * one bcrypt round as well, so timing does not tell which addresses exist.
 */
create or replace function auth.verify_password(p_email text, p_password text)
returns uuid
language plpgsql
volatile
security definer -- reads password hashes
set search_path = ''
as $$
declare
    v_user auth.users;
begin
    select u.* into v_user from auth.users u where u.email = lower(btrim(p_email));
    if v_user.id is null or v_user.encrypted_password is null or p_password is null then
        perform extensions.crypt(coalesce(p_password, ''), extensions.gen_salt('bf', 10));
        return null;
    end if;
    if extensions.crypt(p_password, v_user.encrypted_password) <> v_user.encrypted_password then
        return null;
    end if;
    if v_user.banned_until is not null and v_user.banned_until > now() then
        return null;
    end if;
    return v_user.id;
end;
$$;

/**
 * Starts a session for a user whose credentials the caller has checked, and returns
 * its first refresh token (plain text, returned exactly once). Raises USER_NOT_FOUND.
 */
create or replace function auth.issue_refresh_token(
    p_user_id         uuid,
    out refresh_token text,
    out session_id    uuid
)
language plpgsql
volatile
security definer -- writes sessions and token hashes
set search_path = ''
as $$
begin
    update auth.users set last_sign_in_at = now(), updated_at = now() where id = p_user_id;
    if not found then
        raise exception using errcode = 'P0001', message = 'USER_NOT_FOUND';
    end if;
    insert into auth.sessions (user_id) values (p_user_id) returning id into session_id;
    refresh_token := auth.new_token_text();
    insert into auth.refresh_tokens (token_hash, user_id, session_id)
    values (auth.hash_token(refresh_token), p_user_id, session_id);
end;
$$;

/**
 * Password sign-in in one call: verify, then start a session. Raises
 * INVALID_CREDENTIALS when verify_password gives no user.
 */
create or replace function auth.sign_in_with_password(
    p_email           text,
    p_password        text,
    out user_id       uuid,
    out session_id    uuid,
    out refresh_token text
)
language plpgsql
volatile
security definer -- see verify_password and issue_refresh_token
set search_path = ''
as $$
begin
    user_id := auth.verify_password(p_email, p_password);
    if user_id is null then
        raise exception using errcode = 'P0001', message = 'INVALID_CREDENTIALS';
    end if;
    select t.refresh_token, t.session_id into refresh_token, session_id
    from auth.issue_refresh_token(user_id) t;
end;
$$;

/**
 * Exchanges a refresh token for a new one (rotation on every use).
 *
 * Outcomes, as one row (error is null on success):
 *   - a live token: it is revoked (rotated_at = now) and a child token is returned;
 *   - a token rotated within p_reuse_window: two windows of one account refreshed with
 *     the same token at once; the late one gets a sibling token in the same session;
 *   - a token rotated longer ago (a replayed, possibly stolen token): the whole session
 *     is ended and all its tokens revoked; error REFRESH_TOKEN_REUSED;
 *   - an unknown token, or one whose session has ended: error INVALID_REFRESH_TOKEN.
 * Refusals are returned rather than raised, so that the revocation on reuse commits.
 * The token row is locked, so concurrent exchanges of one token are serialised.
 */
create or replace function auth.rotate_refresh_token(
    p_refresh_token   text,
    p_reuse_window    interval default interval '10 seconds',
    out user_id       uuid,
    out session_id    uuid,
    out refresh_token text,
    out error         text
)
language plpgsql
volatile
security definer -- reads and writes token hashes and sessions
set search_path = ''
as $$
declare
    v_token   auth.refresh_tokens;
    v_session auth.sessions;
begin
    if p_refresh_token is null or char_length(p_refresh_token) not between 16 and 512 then
        error := 'INVALID_REFRESH_TOKEN';
        return;
    end if;

    select t.* into v_token
    from auth.refresh_tokens t
    where t.token_hash = auth.hash_token(p_refresh_token)
    for update;
    if v_token.id is null then
        error := 'INVALID_REFRESH_TOKEN';
        return;
    end if;

    select s.* into v_session from auth.sessions s where s.id = v_token.session_id for update;
    if v_session.ended_at is not null then
        error := 'INVALID_REFRESH_TOKEN';
        return;
    end if;

    if v_token.revoked then
        if v_token.rotated_at is null or v_token.rotated_at < now() - p_reuse_window then
            update auth.sessions
            set ended_at = now(), end_reason = 'reuse_detected'
            where id = v_session.id;
            update auth.refresh_tokens
            set revoked = true, updated_at = now()
            where refresh_tokens.session_id = v_session.id and not revoked;
            error := 'REFRESH_TOKEN_REUSED';
            return;
        end if;
    else
        update auth.refresh_tokens
        set revoked = true, rotated_at = now(), updated_at = now()
        where id = v_token.id;
    end if;

    refresh_token := auth.new_token_text();
    insert into auth.refresh_tokens (token_hash, user_id, session_id, parent_id)
    values (auth.hash_token(refresh_token), v_token.user_id, v_token.session_id, v_token.id);
    update auth.sessions set refreshed_at = now() where id = v_session.id;
    user_id := v_token.user_id;
    session_id := v_token.session_id;
end;
$$;

/**
 * Ends one session (local sign-out) and revokes its refresh tokens.
 * Returns false when the session was unknown or already ended.
 */
create or replace function auth.end_session(p_session_id uuid)
returns boolean
language plpgsql
volatile
security definer -- writes sessions and token hashes
set search_path = ''
as $$
begin
    update auth.sessions
    set ended_at = now(), end_reason = 'logout'
    where id = p_session_id and ended_at is null;
    if not found then
        return false;
    end if;
    update auth.refresh_tokens
    set revoked = true, updated_at = now()
    where session_id = p_session_id and not revoked;
    return true;
end;
$$;

/**
 * Ends every open session of a user (an account taken out of use).
 * Returns the number of sessions ended.
 */
create or replace function auth.end_user_sessions(p_user_id uuid)
returns integer
language plpgsql
volatile
security definer -- writes sessions and token hashes
set search_path = ''
as $$
declare
    v_count integer;
begin
    update auth.sessions
    set ended_at = now(), end_reason = 'revoked'
    where user_id = p_user_id and ended_at is null;
    get diagnostics v_count = row_count;
    update auth.refresh_tokens
    set revoked = true, updated_at = now()
    where user_id = p_user_id and not revoked;
    return v_count;
end;
$$;

/**
 * Whether an access token's session (claim session_id) may still be used.
 */
create or replace function auth.session_is_active(p_session_id uuid)
returns boolean
language sql
stable
security definer -- reads sessions
set search_path = ''
as $$
    select exists (select 1 from auth.sessions s where s.id = p_session_id and s.ended_at is null)
$$;

/**
 * The public user object of the sign-in API (no password hash), or null.
 */
create or replace function auth.get_user(p_user_id uuid)
returns jsonb
language sql
stable
security definer -- reads auth.users
set search_path = ''
as $$
    select jsonb_build_object(
        'id', u.id,
        'aud', u.aud,
        'role', u.role,
        'email', u.email,
        'app_metadata', u.raw_app_meta_data,
        'user_metadata', u.raw_user_meta_data,
        'last_sign_in_at', u.last_sign_in_at,
        'created_at', u.created_at,
        'updated_at', u.updated_at
    )
    from auth.users u
    where u.id = p_user_id
$$;

do $$
declare
    v_signature text;
begin
    foreach v_signature in array array[
        'auth.hash_token(text)',
        'auth.new_token_text()',
        'auth.hash_password(text)',
        'auth.create_user(text, text)',
        'auth.verify_password(text, text)',
        'auth.issue_refresh_token(uuid)',
        'auth.sign_in_with_password(text, text)',
        'auth.rotate_refresh_token(text, interval)',
        'auth.end_session(uuid)',
        'auth.end_user_sessions(uuid)',
        'auth.session_is_active(uuid)',
        'auth.get_user(uuid)'
    ] loop
        execute format('revoke all on function %s from public, anon, authenticated', v_signature);
        execute format('grant execute on function %s to service_role', v_signature);
    end loop;
end
$$;
