-- Local platform bootstrap, part 4: service settings that only trusted server-side
-- code may read. Safe to apply again: existing values are kept.
--
-- account_password_secret: key from which the account service derives the initial
-- password of a new account (an HMAC of the creating operation's id), so that a
-- repeated create answers the same password without the password ever being stored.
-- It is generated here from the cluster's random source on first application and
-- never leaves the database. Replacing it changes the password a replayed create
-- would answer, so it must not be rotated while account requests may be retried.
--
-- signin_domain: mail domain of sign-in addresses (<account number>@<domain>). The
-- service writes its configured domain with korvane_admin.set_setting at start-up.

create table if not exists korvane_admin.settings (
    key        text primary key check (key ~ '^[a-z][a-z0-9_]{0,62}$'),
    value      text not null,
    updated_at timestamptz(3) not null default now()
);
comment on table korvane_admin.settings is
    'Server-side settings and secrets; readable only by security definer functions and service_role.';
revoke all on korvane_admin.settings from public;
alter table korvane_admin.settings enable row level security;

insert into korvane_admin.settings (key, value)
values ('account_password_secret', encode(extensions.gen_random_bytes(32), 'hex'))
on conflict (key) do nothing;
insert into korvane_admin.settings (key, value)
values ('signin_domain', 'accounts.korvane.local')
on conflict (key) do nothing;

/**
 * Sets one server setting. The sign-in domain must be a lower-case host name.
 * Raises INVALID_SETTING otherwise.
 */
create or replace function korvane_admin.set_setting(p_key text, p_value text)
returns void
language plpgsql
volatile
security definer -- service_role holds no privilege on the settings table itself
set search_path = ''
as $$
begin
    if p_key is null or p_key !~ '^[a-z][a-z0-9_]{0,62}$' or p_value is null
       or (p_key = 'signin_domain' and p_value !~ '^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$')
       or (p_key = 'account_password_secret' and p_value !~ '^[0-9a-f]{64,}$') then
        raise exception using errcode = 'P0001', message = 'INVALID_SETTING';
    end if;
    insert into korvane_admin.settings (key, value) values (p_key, p_value)
    on conflict (key) do update set value = excluded.value, updated_at = now();
end;
$$;

revoke all on function korvane_admin.set_setting(text, text) from public, anon, authenticated;
grant execute on function korvane_admin.set_setting(text, text) to service_role;
