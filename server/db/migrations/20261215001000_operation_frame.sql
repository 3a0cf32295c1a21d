-- The frame every operation procedure runs in.
--
-- An operation is one JSON request: kind, building_id, operation_id, client_version
-- and the kind's own fields. It is checked, applied and recorded as a whole, in this
-- order:
--   1. the caller is signed in and has a profile (UNAUTHENTICATED / FORBIDDEN);
--   2. operation_id is a uuid; it is locked (transaction advisory lock on its hash)
--      and looked up in the operation log. An applied operation with the same
--      procedure, actor and request (compared as jsonb, so key order and spacing do
--      not matter) returns its first result and applies nothing; anything else
--      under that id is IDEMPOTENCY_CONFLICT. This comes before every other check,
--      so a retry after the versions moved on, or after the actor lost a role,
--      still gets its first result;
--   3. client_version at least the service's minimum (CLIENT_UPGRADE_REQUIRED);
--   4. building_id a uuid and kind one of the procedure's kinds (INVALID_REQUEST);
--   5. an active membership of the building (FORBIDDEN).
-- The kind's handler then parses its fields, checks the role the kind needs, looks
-- every record up within the building, checks versions and path tokens, applies the
-- change and writes its history event. Finally the result is logged under the
-- operation id. A refusal raises SQLSTATE P0001 with the upper-case code as message
-- and rolls everything back, so nothing of a refused operation is kept and its
-- retry is judged afresh.
--
-- Lock order, to keep concurrent operations free of deadlocks: operation id →
-- location tree of the building (advisory; exclusive for kinds that change paths,
-- shared otherwise) → item → placements → locations, categories and plans.

/**
 * Service settings that operations read. min_client_version: the oldest client
 * version accepted (major.minor.patch).
 */
create table if not exists korvane.service_settings (
    key        text primary key check (key ~ '^[a-z][a-z0-9_]{0,62}$'),
    value      text not null,
    updated_at timestamptz(3) not null default now()
);
comment on table korvane.service_settings is 'Settings read by the operation procedures (min_client_version).';
insert into korvane.service_settings (key, value) values ('min_client_version', '0.4.0')
on conflict (key) do nothing;
revoke all on korvane.service_settings from public, anon, authenticated;
grant all on korvane.service_settings to service_role;
alter table korvane.service_settings enable row level security;

/**
 * What the frame hands to a kind's handler. replay is set (and nothing else matters)
 * when the request was already applied.
 */
do $$
begin
    if not exists (select 1 from pg_type t join pg_namespace n on n.oid = t.typnamespace
                   where n.nspname = 'korvane' and t.typname = 'operation_context') then
        create type korvane.operation_context as (
            procedure    text,
            operation_id uuid,
            building_id  uuid,
            kind         text,
            actor_id     uuid,
            actor_name   text,
            actor_role   text,
            replay       jsonb
        );
    end if;
end
$$;

/**
 * Raises an application refusal: SQLSTATE P0001, message p_code.
 */
create or replace function korvane.refuse(p_code text)
returns void
language plpgsql
volatile
set search_path = ''
as $$
begin
    raise exception using errcode = 'P0001', message = p_code;
end;
$$;

-- Request field readers. Each raises INVALID_REQUEST unless the field has the JSON
-- type and form it names.

/**
 * A required uuid field (a JSON string in 8-4-4-4-12 hexadecimal form).
 */
create or replace function korvane.field_uuid(p_request jsonb, p_key text)
returns uuid
language plpgsql
volatile
set search_path = ''
as $$
begin
    if jsonb_typeof(p_request -> p_key) is distinct from 'string'
       or (p_request ->> p_key) !~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return (p_request ->> p_key)::uuid;
end;
$$;

/**
 * A uuid field that may be null. p_required: the key must be present (a missing key
 * is refused rather than read as null, so a malformed request cannot silently clear
 * a reference).
 */
create or replace function korvane.field_uuid_or_null(p_request jsonb, p_key text, p_required boolean)
returns uuid
language plpgsql
volatile
set search_path = ''
as $$
begin
    if not (p_request ? p_key) then
        if p_required then
            raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
        end if;
        return null;
    end if;
    if jsonb_typeof(p_request -> p_key) = 'null' then
        return null;
    end if;
    return korvane.field_uuid(p_request, p_key);
end;
$$;

/**
 * A required JSON string, as sent.
 */
create or replace function korvane.field_text(p_request jsonb, p_key text)
returns text
language plpgsql
volatile
set search_path = ''
as $$
begin
    if jsonb_typeof(p_request -> p_key) is distinct from 'string' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return p_request ->> p_key;
end;
$$;

/**
 * A required text, trimmed of Unicode white space, with p_min to p_max UTF-16 units
 * after trimming.
 */
create or replace function korvane.field_trimmed(p_request jsonb, p_key text, p_min integer, p_max integer)
returns text
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_text text := korvane.unicode_trim(korvane.field_text(p_request, p_key));
begin
    if korvane.utf16_length(v_text) not between p_min and p_max then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return v_text;
end;
$$;

/**
 * A required text kept exactly as sent, of at most p_max UTF-16 units.
 */
create or replace function korvane.field_untrimmed(p_request jsonb, p_key text, p_max integer)
returns text
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_text text := korvane.field_text(p_request, p_key);
begin
    if korvane.utf16_length(v_text) > p_max then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return v_text;
end;
$$;

/**
 * A required boolean.
 */
create or replace function korvane.field_boolean(p_request jsonb, p_key text)
returns boolean
language plpgsql
volatile
set search_path = ''
as $$
begin
    if jsonb_typeof(p_request -> p_key) is distinct from 'boolean' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return (p_request -> p_key)::boolean;
end;
$$;

/**
 * A required record version: a whole JSON number from 1 to 2147483647.
 */
create or replace function korvane.field_version(p_request jsonb, p_key text)
returns integer
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_value numeric;
begin
    if jsonb_typeof(p_request -> p_key) is distinct from 'number' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    v_value := (p_request ->> p_key)::numeric;
    if v_value <> trunc(v_value) or v_value not between 1 and 2147483647 then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    return v_value::integer;
end;
$$;

/**
 * A required quantity: a whole JSON number from 1 to 1,000,000,000.
 * Raises INVALID_QUANTITY otherwise (also for strings, fractions and negatives).
 */
create or replace function korvane.field_quantity(p_request jsonb, p_key text)
returns integer
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_value numeric;
begin
    if jsonb_typeof(p_request -> p_key) is distinct from 'number' then
        raise exception using errcode = 'P0001', message = 'INVALID_QUANTITY';
    end if;
    v_value := (p_request ->> p_key)::numeric;
    if v_value <> trunc(v_value) or v_value not between 1 and 1000000000 then
        raise exception using errcode = 'P0001', message = 'INVALID_QUANTITY';
    end if;
    return v_value::integer;
end;
$$;

/**
 * Numeric parts of a version text major.minor.patch[-pre][+build], compared element by
 * element; a pre-release sorts before its release. Null for anything else.
 */
create or replace function korvane.version_rank(p_version text)
returns numeric[]
language sql
immutable
set search_path = ''
as $$
    select case
        when p_version ~ '^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$' then
            array[
                split_part(p_version, '.', 1)::numeric,
                split_part(p_version, '.', 2)::numeric,
                substring(p_version from '^[0-9]+\.[0-9]+\.([0-9]+)')::numeric,
                case when p_version ~ '^[0-9.]+-' then 0 else 1 end]
    end
$$;

/**
 * Whether a request's client_version is at least the configured minimum. A missing
 * or malformed version counts as too old.
 */
create or replace function korvane.client_version_accepted(p_version jsonb)
returns boolean
language sql
stable
set search_path = ''
as $$
    select coalesce(
        jsonb_typeof(p_version) = 'string'
        and korvane.version_rank(p_version #>> '{}')
            >= korvane.version_rank(coalesce(
                   (select s.value from korvane.service_settings s where s.key = 'min_client_version'),
                   '0.4.0')),
        false)
$$;

/**
 * Steps 1–5 of the frame (see the head of this file). Returns the context; when the
 * request was already applied, only replay is set and the caller returns it.
 */
create or replace function korvane.operation_begin(p_procedure text, p_request jsonb, p_kinds text[])
returns korvane.operation_context
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_ctx  korvane.operation_context;
    v_user uuid := auth.uid();
    v_log  korvane.operation_log;
begin
    if v_user is null then
        raise exception using errcode = 'P0001', message = 'UNAUTHENTICATED';
    end if;
    select p.id, p.display_name into v_ctx.actor_id, v_ctx.actor_name
    from public.profiles p where p.auth_user_id = v_user;
    if v_ctx.actor_id is null then
        raise exception using errcode = 'P0001', message = 'FORBIDDEN';
    end if;
    if jsonb_typeof(p_request) is distinct from 'object' then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;
    v_ctx.procedure := p_procedure;
    v_ctx.operation_id := korvane.field_uuid(p_request, 'operation_id');

    -- Held to the end of the transaction: a duplicate arriving meanwhile waits here
    -- and then finds this operation's log row (or none, if this one was refused).
    perform pg_advisory_xact_lock(hashtextextended('operation:' || v_ctx.operation_id::text, 0));
    select * into v_log from korvane.operation_log l where l.operation_id = v_ctx.operation_id;
    if found then
        if v_log.procedure = p_procedure
           and v_log.actor_profile_id = v_ctx.actor_id
           and v_log.request = p_request then
            v_ctx.replay := v_log.result;
            return v_ctx;
        end if;
        raise exception using errcode = 'P0001', message = 'IDEMPOTENCY_CONFLICT';
    end if;

    if not korvane.client_version_accepted(p_request -> 'client_version') then
        raise exception using errcode = 'P0001', message = 'CLIENT_UPGRADE_REQUIRED';
    end if;
    v_ctx.building_id := korvane.field_uuid(p_request, 'building_id');
    v_ctx.kind := korvane.field_text(p_request, 'kind');
    if not (v_ctx.kind = any (p_kinds)) then
        raise exception using errcode = 'P0001', message = 'INVALID_REQUEST';
    end if;

    -- Shared row lock: a concurrent change of this membership waits for the operation.
    select m.role into v_ctx.actor_role
    from public.memberships m
    where m.building_id = v_ctx.building_id and m.profile_id = v_ctx.actor_id and m.is_active
    for share;
    if v_ctx.actor_role is null then
        raise exception using errcode = 'P0001', message = 'FORBIDDEN';
    end if;
    return v_ctx;
end;
$$;

/**
 * Refuses with FORBIDDEN unless the caller is an administrator of the building.
 */
create or replace function korvane.require_admin(p_ctx korvane.operation_context)
returns void
language plpgsql
volatile
set search_path = ''
as $$
begin
    if p_ctx.actor_role is distinct from 'admin' then
        raise exception using errcode = 'P0001', message = 'FORBIDDEN';
    end if;
end;
$$;

/**
 * Logs the applied operation with its result, which later retries receive.
 * Under the operation-id lock a duplicate log row cannot normally occur; if it does
 * (a snapshot that cannot see the first commit), the answer must not look like a
 * definite refusal, so it is raised as a serialization failure for the client to
 * retry.
 */
create or replace function korvane.operation_finish(p_ctx korvane.operation_context, p_request jsonb, p_result jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
begin
    begin
        insert into korvane.operation_log
            (operation_id, procedure, kind, building_id, actor_profile_id, request, result)
        values
            (p_ctx.operation_id, p_ctx.procedure, p_ctx.kind, p_ctx.building_id, p_ctx.actor_id, p_request, p_result);
    exception when unique_violation then
        raise exception using errcode = '40001', message = 'OPERATION_RETRY';
    end;
    return p_result;
end;
$$;

/**
 * Serialises work on a building's location tree: exclusive for kinds that change
 * paths (create, insert a parent, move, rename), shared for kinds that rely on paths.
 */
create or replace function korvane.lock_tree(p_building uuid, p_exclusive boolean)
returns void
language plpgsql
volatile
set search_path = ''
as $$
begin
    if p_exclusive then
        perform pg_advisory_xact_lock(hashtextextended('tree:' || p_building::text, 0));
    else
        perform pg_advisory_xact_lock_shared(hashtextextended('tree:' || p_building::text, 0));
    end if;
end;
$$;

/**
 * Writes one history event of the operation and returns its id. Snapshots are JSON
 * objects; the actor's display name is taken as it is now.
 */
create or replace function korvane.record_event(
    p_ctx      korvane.operation_context,
    p_kind     text,
    p_item     uuid,
    p_space    uuid,
    p_quantity integer,
    p_before   jsonb,
    p_after    jsonb
)
returns uuid
language sql
volatile
set search_path = ''
as $$
    insert into public.history_events
        (building_id, kind, actor_profile_id, actor_name_snapshot, item_id, space_node_id, quantity,
         before_snapshot, after_snapshot, operation_id)
    values
        (p_ctx.building_id, p_kind, p_ctx.actor_id, p_ctx.actor_name, p_item, p_space, p_quantity,
         coalesce(p_before, '{}'::jsonb), coalesce(p_after, '{}'::jsonb), p_ctx.operation_id)
    returning id
$$;

/**
 * A location of the building that an operation places something in or under:
 * NOT_FOUND when it is not a location of the building, TARGET_INACTIVE when it or an
 * ancestor is out of use, PATH_CHANGED when p_token is not its current path token.
 * The row is share-locked.
 */
create or replace function korvane.usable_space(p_building uuid, p_space uuid, p_token text)
returns public.space_nodes
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_space public.space_nodes;
begin
    select * into v_space from public.space_nodes s
    where s.id = p_space and s.building_id = p_building
    for share;
    if not found then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    if not v_space.path_active then
        raise exception using errcode = 'P0001', message = 'TARGET_INACTIVE';
    end if;
    if v_space.path_token is distinct from p_token then
        raise exception using errcode = 'P0001', message = 'PATH_CHANGED';
    end if;
    return v_space;
end;
$$;

/**
 * An active category of the building, share-locked (NOT_FOUND otherwise).
 */
create or replace function korvane.active_category(p_building uuid, p_category uuid)
returns public.item_categories
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_category public.item_categories;
begin
    select * into v_category from public.item_categories c
    where c.id = p_category and c.building_id = p_building
    for share;
    if not found or not v_category.is_active then
        raise exception using errcode = 'P0001', message = 'NOT_FOUND';
    end if;
    return v_category;
end;
$$;

/**
 * Whether a category may be assigned to an item as its open placements lie now: a
 * global category always; a scoped one only when the item has at least one open
 * placement and every open placement lies under the scope location.
 */
create or replace function korvane.category_fits_item(p_category public.item_categories, p_item uuid)
returns boolean
language sql
stable
set search_path = ''
as $$
    select p_category.scope_space_id is null
        or (exists (select 1 from public.placements p where p.item_id = p_item and p.closed_at is null)
            and not exists (
                select 1
                from public.placements p
                join public.space_nodes s on s.id = p.space_node_id
                where p.item_id = p_item and p.closed_at is null
                  and not (p_category.scope_space_id = any (s.path_ids))))
$$;

/**
 * The item fields history snapshots carry, with the category's name.
 */
create or replace function korvane.item_snapshot(p_item public.items)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select jsonb_build_object(
        'id', p_item.id,
        'name', p_item.name,
        'unit', p_item.unit,
        'note', p_item.note,
        'tracking_mode', p_item.tracking_mode,
        'category_id', p_item.category_id,
        'category_name', (select c.name from public.item_categories c where c.id = p_item.category_id))
$$;

/**
 * An item as operation results return it (the stored trash bookkeeping left out).
 */
create or replace function korvane.item_result(p_item public.items)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select to_jsonb(p_item) - 'trashed_placements'
$$;

/**
 * A location as the client reads it (a space_paths row), or null.
 */
create or replace function korvane.space_result(p_space uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select to_jsonb(s) from public.space_paths s where s.id = p_space
$$;

/**
 * Distinct ids of the items with an open placement at p_space or anywhere below it.
 */
create or replace function korvane.items_under(p_space uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
    select coalesce(jsonb_agg(distinct p.item_id), '[]'::jsonb)
    from public.placements p
    join public.space_nodes s on s.id = p.space_node_id
    where p.closed_at is null and p_space = any (s.path_ids)
$$;

revoke all on all functions in schema korvane from public;
