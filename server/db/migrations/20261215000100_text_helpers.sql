-- Private helper schema and the text rules shared by every table.
--
-- The schema korvane is not exposed through the HTTP API. It holds helpers used by
-- constraints, row security and procedures, and internal tables such as the
-- operation log.

create schema if not exists korvane;
revoke all on schema korvane from public;
grant usage on schema korvane to authenticated, service_role;

/**
 * Length in UTF-16 code units, the unit every text limit of the archive is counted in:
 * a code point above U+FFFF counts 2, every other code point 1.
 */
create or replace function korvane.utf16_length(p_text text)
returns integer
language sql
immutable
strict
parallel safe
set search_path = ''
as $$
    select char_length(p_text)
         + char_length(regexp_replace(p_text, '[^\U00010000-\U0010FFFF]', '', 'g'))
$$;

/**
 * Removes leading and trailing white space as the client's trim does: the Unicode
 * space separators, tab, line and paragraph separators, line feed, vertical tab,
 * form feed, carriage return, no-break space and the byte order mark. NEL (U+0085)
 * and U+180E are not white space here.
 */
create or replace function korvane.unicode_trim(p_text text)
returns text
language sql
immutable
strict
parallel safe
set search_path = ''
as $$
    select regexp_replace(
        p_text,
        '^[\u0009-\u000d\u0020\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+'
        '|[\u0009-\u000d\u0020\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+$',
        '',
        'g'
    )
$$;

/**
 * True when p_text is already trimmed and has p_min to p_max UTF-16 units.
 * Used by check constraints on names; procedures trim before they store.
 */
create or replace function korvane.is_trimmed_text(p_text text, p_min integer, p_max integer)
returns boolean
language sql
immutable
parallel safe
set search_path = ''
as $$
    select p_text is not null
       and p_text = korvane.unicode_trim(p_text)
       and korvane.utf16_length(p_text) between p_min and p_max
$$;

/**
 * A new opaque path token (32 hex characters).
 */
create or replace function korvane.new_path_token()
returns text
language sql
volatile
set search_path = ''
as $$
    select replace(gen_random_uuid()::text, '-', '')
$$;

revoke all on function korvane.utf16_length(text) from public;
revoke all on function korvane.unicode_trim(text) from public;
revoke all on function korvane.is_trimmed_text(text, integer, integer) from public;
revoke all on function korvane.new_path_token() from public;
grant execute on function korvane.utf16_length(text) to authenticated, service_role;
grant execute on function korvane.unicode_trim(text) to authenticated, service_role;
grant execute on function korvane.is_trimmed_text(text, integer, integer) to authenticated, service_role;
grant execute on function korvane.new_path_token() to service_role;
