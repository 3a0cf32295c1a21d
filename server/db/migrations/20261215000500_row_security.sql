-- Who may read what.
--
-- Requests run as role anon (no valid token) or authenticated (claims in
-- request.jwt.claims, user id in sub). anon may read nothing at all: it holds no
-- privilege on any table, so every read is refused with 42501. authenticated may only
-- select, and row security limits every row to the caller's own rights:
--   - a building and its records: an active membership of that building;
--   - profiles and memberships: only the caller's own (active) rows;
--   - history: administrators see all events of the building, members their own;
--   - corrections: when the corrected event is visible;
--   - photos: only ready ones;
--   - the recycle bin (item_trash): administrators only;
--   - interface texts: every signed-in caller.
-- No request role may write any table: changes go through procedures that check the
-- caller's rights themselves.

/**
 * The profile id of the signed-in caller, or null.
 */
create or replace function korvane.current_profile_id()
returns uuid
language sql
stable
security definer -- row security on profiles must not recurse into itself
set search_path = ''
as $$
    select p.id from public.profiles p where p.auth_user_id = auth.uid()
$$;

/**
 * Buildings in which the caller holds an active membership.
 */
create or replace function korvane.member_building_ids()
returns setof uuid
language sql
stable
security definer -- reads memberships, which row security hides from policies' callers
set search_path = ''
as $$
    select m.building_id
    from public.memberships m
    join public.profiles p on p.id = m.profile_id
    where p.auth_user_id = auth.uid() and m.is_active
$$;

/**
 * Buildings in which the caller holds an active admin membership.
 */
create or replace function korvane.admin_building_ids()
returns setof uuid
language sql
stable
security definer -- reads memberships, which row security hides from policies' callers
set search_path = ''
as $$
    select m.building_id
    from public.memberships m
    join public.profiles p on p.id = m.profile_id
    where p.auth_user_id = auth.uid() and m.is_active and m.role = 'admin'
$$;

/**
 * Whether the caller is an active member (any role) of p_building.
 */
create or replace function korvane.is_member(p_building uuid)
returns boolean
language sql
stable
security definer -- reads memberships regardless of row security
set search_path = ''
as $$
    select exists (select 1 from korvane.member_building_ids() b where b = p_building)
$$;

/**
 * Whether the caller is an active administrator of p_building.
 */
create or replace function korvane.is_admin(p_building uuid)
returns boolean
language sql
stable
security definer -- reads memberships regardless of row security
set search_path = ''
as $$
    select exists (select 1 from korvane.admin_building_ids() b where b = p_building)
$$;

revoke all on function korvane.current_profile_id() from public;
revoke all on function korvane.member_building_ids() from public;
revoke all on function korvane.admin_building_ids() from public;
revoke all on function korvane.is_member(uuid) from public;
revoke all on function korvane.is_admin(uuid) from public;
grant execute on function korvane.current_profile_id() to authenticated, service_role;
grant execute on function korvane.member_building_ids() to authenticated, service_role;
grant execute on function korvane.admin_building_ids() to authenticated, service_role;
grant execute on function korvane.is_member(uuid) to authenticated, service_role;
grant execute on function korvane.is_admin(uuid) to authenticated, service_role;

/**
 * The recycle bin of a building: trashed items with what they held when trashed.
 * Administrators only.
 */
create or replace view public.item_trash
with (security_invoker = true)
as
select
    i.id,
    i.building_id,
    i.name as item_name,
    i.version as item_version,
    coalesce(i.delete_reason, '') as reason,
    i.deleted_at,
    i.deleted_by_name,
    coalesce(
        (select jsonb_agg(
                    jsonb_build_object(
                        'space_node_id', p.value -> 'space_node_id',
                        'path', p.value -> 'path',
                        'quantity', p.value -> 'quantity')
                    order by p.ordinality)
         from jsonb_array_elements(i.trashed_placements) with ordinality as p (value, ordinality)),
        '[]'::jsonb
    ) as placements
from public.items i
where i.deleted_at is not null
  and i.building_id in (select korvane.admin_building_ids());
comment on view public.item_trash is 'Trashed items of the buildings the caller administers.';

-- Privileges: start from nothing for the request roles, then grant reads only.
do $$
declare
    v_relation text;
begin
    foreach v_relation in array array[
        'public.buildings', 'public.profiles', 'public.memberships', 'public.space_nodes',
        'public.item_categories', 'public.items', 'public.placements', 'public.history_events',
        'public.event_corrections', 'public.archive_images', 'public.floor_plans',
        'public.floor_plan_markers', 'public.app_texts', 'public.space_paths', 'public.item_trash'
    ] loop
        execute format('revoke all on %s from public, anon, authenticated', v_relation);
        execute format('grant select on %s to authenticated', v_relation);
        execute format('grant all on %s to service_role', v_relation);
    end loop;
end
$$;
revoke all on korvane.operation_log from public, anon, authenticated;
grant all on korvane.operation_log to service_role;

alter table public.buildings enable row level security;
alter table public.profiles enable row level security;
alter table public.memberships enable row level security;
alter table public.space_nodes enable row level security;
alter table public.item_categories enable row level security;
alter table public.items enable row level security;
alter table public.placements enable row level security;
alter table public.history_events enable row level security;
alter table public.event_corrections enable row level security;
alter table public.archive_images enable row level security;
alter table public.floor_plans enable row level security;
alter table public.floor_plan_markers enable row level security;
alter table public.app_texts enable row level security;
alter table korvane.operation_log enable row level security;

drop policy if exists buildings_select on public.buildings;
create policy buildings_select on public.buildings
    for select to authenticated
    using (id in (select korvane.member_building_ids()));

drop policy if exists profiles_select_own on public.profiles;
create policy profiles_select_own on public.profiles
    for select to authenticated
    using (auth_user_id = (select auth.uid()));

drop policy if exists memberships_select_own on public.memberships;
create policy memberships_select_own on public.memberships
    for select to authenticated
    using (is_active and profile_id = (select korvane.current_profile_id()));

drop policy if exists space_nodes_select on public.space_nodes;
create policy space_nodes_select on public.space_nodes
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists item_categories_select on public.item_categories;
create policy item_categories_select on public.item_categories
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists items_select on public.items;
create policy items_select on public.items
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists placements_select on public.placements;
create policy placements_select on public.placements
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists history_events_select on public.history_events;
create policy history_events_select on public.history_events
    for select to authenticated
    using (
        building_id in (select korvane.admin_building_ids())
        or (actor_profile_id = (select korvane.current_profile_id())
            and building_id in (select korvane.member_building_ids()))
    );

drop policy if exists event_corrections_select on public.event_corrections;
create policy event_corrections_select on public.event_corrections
    for select to authenticated
    using (exists (select 1 from public.history_events e where e.id = target_event_id));

drop policy if exists archive_images_select on public.archive_images;
create policy archive_images_select on public.archive_images
    for select to authenticated
    using (status = 'ready' and building_id in (select korvane.member_building_ids()));

drop policy if exists floor_plans_select on public.floor_plans;
create policy floor_plans_select on public.floor_plans
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists floor_plan_markers_select on public.floor_plan_markers;
create policy floor_plan_markers_select on public.floor_plan_markers
    for select to authenticated
    using (building_id in (select korvane.member_building_ids()));

drop policy if exists app_texts_select on public.app_texts;
create policy app_texts_select on public.app_texts
    for select to authenticated
    using ((select auth.uid()) is not null);
