-- Local platform bootstrap, part 1: the roles, schemas and extensions that a hosted
-- project provides before any application migration runs. Applied once, on the local
-- cluster only, as the cluster superuser. Safe to apply again.

/**
 * Request roles. The gateway switches to one of them per request:
 *   anon          – no valid access token,
 *   authenticated – a valid access token (claims in request.jwt.claims),
 *   service_role  – trusted server-side work; bypasses row security.
 * authenticator is the login role a gateway may connect as; it holds no rights of
 * its own and can only switch into the three request roles.
 */
do $$
begin
    if not exists (select from pg_catalog.pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select from pg_catalog.pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select from pg_catalog.pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    if not exists (select from pg_catalog.pg_roles where rolname = 'authenticator') then
        create role authenticator login noinherit;
    end if;
end
$$;

grant anon, authenticated, service_role to authenticator;

/**
 * Extensions live in their own schema so that application schemas stay clean.
 */
create schema if not exists extensions;
grant usage on schema extensions to anon, authenticated, service_role;
create extension if not exists pgcrypto with schema extensions;

/**
 * A hosted project grants new objects in the public schema to the request roles by
 * default. The same defaults apply here, so a migration that forgets to narrow its
 * grants is caught by the local tests rather than in production.
 */
grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;

/**
 * Local administration: the migration ledger and the functions behind the service's
 * command-line tools. Never reachable by request roles other than service_role.
 */
create schema if not exists korvane_admin;
revoke all on schema korvane_admin from public;
grant usage on schema korvane_admin to service_role;

create table if not exists korvane_admin.schema_migrations (
    name       text primary key check (name ~ '^[0-9]{14}_[a-z0-9_]+\.sql$'),
    applied_at timestamptz(3) not null default now()
);
comment on table korvane_admin.schema_migrations is
    'One row per applied migration file (file name); the service applies files in name order and skips recorded ones.';
revoke all on korvane_admin.schema_migrations from public;
