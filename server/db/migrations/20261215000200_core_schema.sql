-- Archive tables and views.
--
-- Conventions: identifiers are uuid (their byte order equals the client's lower-case
-- text order, which keyset paging relies on); times are timestamptz(3) so that a
-- cursor taken from the returned text is exact; every record carries an integer
-- version that procedures raise on each change of the record's own columns. Text
-- limits count UTF-16 units; names are stored trimmed. Nothing is ever deleted by
-- the application: items are trashed (deleted_at), placements closed (closed_at),
-- categories and locations taken out of use (is_active).
--
-- Every building-owned table has a unique (building_id, id) key. It serves the
-- reader's keyset pages (building_id = B and id > cursor, ordered by id) and lets
-- foreign keys pin a reference to the same building.

/**
 * Buildings (management spaces): one archive each.
 */
create table if not exists public.buildings (
    id         uuid primary key default gen_random_uuid(),
    name       text not null check (korvane.is_trimmed_text(name, 1, 120)),
    version    integer not null default 1 check (version >= 1),
    created_at timestamptz(3) not null default now(),
    updated_at timestamptz(3) not null default now()
);
comment on table public.buildings is 'Management spaces; each is one archive with its own locations, items and history.';

/**
 * Profiles: the application identity of a sign-in account.
 */
create table if not exists public.profiles (
    id             uuid primary key default gen_random_uuid(),
    auth_user_id   uuid not null unique references auth.users (id) on delete cascade,
    display_name   text not null check (korvane.is_trimmed_text(display_name, 1, 120)),
    account_number text unique check (account_number ~ '^[0-9]{10}$'),
    version        integer not null default 1 check (version >= 1),
    created_at     timestamptz(3) not null default now(),
    updated_at     timestamptz(3) not null default now()
);
comment on table public.profiles is
    'Application identity of a sign-in account: display name and ten-digit account number.';

/**
 * Memberships: a profile's role in a building. An inactive membership grants nothing.
 */
create table if not exists public.memberships (
    building_id uuid not null references public.buildings (id),
    profile_id  uuid not null references public.profiles (id),
    role        text not null check (role in ('admin', 'member')),
    is_active   boolean not null default true,
    version     integer not null default 1 check (version >= 1),
    created_at  timestamptz(3) not null default now(),
    updated_at  timestamptz(3) not null default now(),
    primary key (building_id, profile_id)
);
comment on table public.memberships is
    'Role (admin or member) of a profile in a building; only active memberships give access.';
create index if not exists memberships_profile_id_idx on public.memberships (profile_id) where is_active;

/**
 * Storage locations: one tree per building. path, path_ids, depth, path_active and
 * path_token are derived and maintained by triggers: whenever a location's path
 * changes (rename, move, taken out of use) it and every descendant get a new
 * path_token. Read through the view space_paths.
 */
create table if not exists public.space_nodes (
    id             uuid primary key default gen_random_uuid(),
    building_id    uuid not null references public.buildings (id),
    parent_id      uuid,
    name           text not null check (korvane.is_trimmed_text(name, 1, 120)),
    direction_text text not null default '' check (korvane.utf16_length(direction_text) <= 500),
    is_movable     boolean not null default false,
    is_active      boolean not null default true,
    path           text not null,
    path_ids       uuid[] not null,
    depth          integer not null check (depth between 0 and 127),
    path_active    boolean not null,
    path_token     text not null,
    version        integer not null default 1 check (version >= 1),
    created_at     timestamptz(3) not null default now(),
    updated_at     timestamptz(3) not null default now(),
    unique (building_id, id),
    foreign key (building_id, parent_id) references public.space_nodes (building_id, id),
    check (parent_id <> id),
    check (path_ids[cardinality(path_ids)] = id and cardinality(path_ids) = depth + 1)
);
comment on table public.space_nodes is
    'Storage locations forming one tree per building; path columns are derived (see space_paths).';
create index if not exists space_nodes_parent_id_idx on public.space_nodes (parent_id);

/**
 * Item categories of a building: global (scope_space_id null) or scoped to the
 * subtree of one location. Names are unique among the active categories of a scope.
 */
create table if not exists public.item_categories (
    id             uuid primary key default gen_random_uuid(),
    building_id    uuid not null references public.buildings (id),
    name           text not null check (korvane.is_trimmed_text(name, 1, 120)),
    scope_space_id uuid,
    is_active      boolean not null default true,
    version        integer not null default 1 check (version >= 1),
    created_at     timestamptz(3) not null default now(),
    updated_at     timestamptz(3) not null default now(),
    unique (building_id, id),
    foreign key (building_id, scope_space_id) references public.space_nodes (building_id, id)
);
comment on table public.item_categories is
    'Categories of a building: global, or scoped to a location and everything under it.';
create unique index if not exists item_categories_active_name_key
    on public.item_categories (building_id, scope_space_id, name) nulls not distinct
    where is_active;
create index if not exists item_categories_active_keyset_idx
    on public.item_categories (building_id, id) where is_active;

/**
 * Items: a single thing (individual) or a counted stock (quantity). A trashed item
 * keeps what it held in trashed_placements, for the recycle bin and for restore.
 */
create table if not exists public.items (
    id                 uuid primary key default gen_random_uuid(),
    building_id        uuid not null references public.buildings (id),
    name               text not null check (korvane.is_trimmed_text(name, 1, 160)),
    unit               text not null check (korvane.is_trimmed_text(unit, 1, 20)),
    note               text not null default '' check (korvane.utf16_length(note) <= 2000),
    category_id        uuid,
    tracking_mode      text not null check (tracking_mode in ('individual', 'quantity')),
    version            integer not null default 1 check (version >= 1),
    created_by         uuid references public.profiles (id),
    created_at         timestamptz(3) not null default now(),
    updated_at         timestamptz(3) not null default now(),
    deleted_at         timestamptz(3),
    deleted_by         uuid references public.profiles (id),
    deleted_by_name    text,
    delete_reason      text check (korvane.utf16_length(delete_reason) <= 500),
    trashed_placements jsonb not null default '[]'::jsonb check (jsonb_typeof(trashed_placements) = 'array'),
    unique (building_id, id),
    foreign key (building_id, category_id) references public.item_categories (building_id, id)
);
comment on table public.items is
    'Things held in the archive; deleted_at marks an item in the recycle bin.';
create index if not exists items_live_keyset_idx on public.items (building_id, id) where deleted_at is null;
create index if not exists items_trash_keyset_idx on public.items (building_id, id) where deleted_at is not null;
create index if not exists items_category_id_idx on public.items (category_id) where category_id is not null;

/**
 * Placements: a quantity of one item at one location, with its on-site check state.
 * An item has at most one open placement per location.
 */
create table if not exists public.placements (
    id                    uuid primary key default gen_random_uuid(),
    building_id           uuid not null references public.buildings (id),
    item_id               uuid not null,
    space_node_id         uuid not null,
    quantity              integer not null check (quantity between 1 and 1000000000),
    location_state        text not null default 'pending'
                          check (location_state in ('pending', 'verified', 'not_found')),
    checked_at            timestamptz(3),
    checker_profile_id    uuid references public.profiles (id),
    checker_name_snapshot text,
    check_note            text check (korvane.utf16_length(check_note) <= 500),
    closed_at             timestamptz(3),
    version               integer not null default 1 check (version >= 1),
    created_at            timestamptz(3) not null default now(),
    updated_at            timestamptz(3) not null default now(),
    unique (building_id, id),
    foreign key (building_id, item_id) references public.items (building_id, id),
    foreign key (building_id, space_node_id) references public.space_nodes (building_id, id),
    check (location_state = 'pending' or checked_at is not null)
);
comment on table public.placements is
    'Where an item lies and how many; closed_at marks a placement that no longer holds.';
create index if not exists placements_open_keyset_idx on public.placements (building_id, id) where closed_at is null;
create unique index if not exists placements_open_item_space_key
    on public.placements (item_id, space_node_id) where closed_at is null;
create index if not exists placements_open_space_idx on public.placements (space_node_id) where closed_at is null;

/**
 * History: one row per applied operation (and per execution step of a correction).
 * Rows are immutable except for the four correction columns.
 */
create table if not exists public.history_events (
    id                   uuid primary key default gen_random_uuid(),
    building_id          uuid not null references public.buildings (id),
    kind                 text not null check (kind in (
                             'item_created', 'item_updated', 'item_classified', 'item_moved',
                             'item_trashed', 'item_restored', 'placement_verified', 'placement_not_found',
                             'space_created', 'space_updated', 'space_renamed', 'space_moved',
                             'space_reparented', 'space_parent_inserted', 'category_created',
                             'category_updated', 'category_deleted', 'image_added',
                             'image_caption_changed', 'image_removed', 'floor_plan_set_plan',
                             'floor_plan_set_marker', 'floor_plan_remove_marker',
                             'floor_plan_set_coordinates', 'account_create', 'account_update',
                             'texts_updated', 'workspace_updated', 'event_corrected')),
    occurred_at          timestamptz(3) not null default now(),
    actor_profile_id     uuid references public.profiles (id),
    actor_name_snapshot  text not null default '',
    item_id              uuid,
    space_node_id        uuid,
    quantity             integer,
    before_snapshot      jsonb not null default '{}'::jsonb check (jsonb_typeof(before_snapshot) = 'object'),
    after_snapshot       jsonb not null default '{}'::jsonb check (jsonb_typeof(after_snapshot) = 'object'),
    correction_count     integer not null default 0 check (correction_count >= 0),
    correction_note      text,
    correction_parent_id uuid,
    correction_mode      text check (correction_mode in ('move', 'details', 'undo')),
    operation_id         uuid,
    unique (building_id, id),
    foreign key (building_id, item_id) references public.items (building_id, id),
    foreign key (building_id, space_node_id) references public.space_nodes (building_id, id),
    foreign key (building_id, correction_parent_id) references public.history_events (building_id, id)
        deferrable initially deferred
);
comment on table public.history_events is
    'Recorded operations, newest first by (occurred_at, id); business columns never change.';
create index if not exists history_events_timeline_idx
    on public.history_events (building_id, occurred_at desc, id desc);
create index if not exists history_events_actor_idx
    on public.history_events (building_id, actor_profile_id, occurred_at desc, id desc);
create index if not exists history_events_item_id_idx on public.history_events (item_id) where item_id is not null;
create index if not exists history_events_before_snapshot_idx
    on public.history_events using gin (before_snapshot jsonb_path_ops);

/**
 * Corrections and notes appended to a history event. A correction shares its id
 * with the event_corrected history event that records it.
 */
create table if not exists public.event_corrections (
    id                  uuid primary key default gen_random_uuid(),
    building_id         uuid not null references public.buildings (id),
    target_event_id     uuid not null,
    actor_profile_id    uuid references public.profiles (id),
    actor_name_snapshot text not null default '',
    created_at          timestamptz(3) not null default now(),
    mode                text not null check (mode in ('note', 'move', 'details', 'undo')),
    reason              text not null check (korvane.utf16_length(reason) <= 500),
    note                text check (korvane.utf16_length(note) <= 2000),
    replacement         jsonb not null default '{}'::jsonb check (jsonb_typeof(replacement) = 'object'),
    foreign key (building_id, target_event_id) references public.history_events (building_id, id)
);
comment on table public.event_corrections is
    'Corrections and notes appended to history events, newest first by (created_at, id).';
create index if not exists event_corrections_target_idx
    on public.event_corrections (target_event_id, created_at desc, id desc);

/**
 * Photos of an item or a location (exactly one owner). Only ready photos are
 * visible; a removed photo keeps its row.
 */
create table if not exists public.archive_images (
    id                    uuid primary key default gen_random_uuid(),
    building_id           uuid not null references public.buildings (id),
    item_id               uuid,
    space_node_id         uuid,
    caption               text not null default '' check (korvane.is_trimmed_text(caption, 0, 200)),
    object_path           text not null unique check (object_path ~ '^[A-Za-z0-9_-]+(/[A-Za-z0-9_.-]+)*$'
                                                      and object_path !~ '(^|/)\.\.?(/|$)'),
    created_by            uuid references public.profiles (id),
    creator_name_snapshot text not null default '',
    status                text not null default 'pending' check (status in ('pending', 'ready', 'removed')),
    version               integer not null default 1 check (version >= 1),
    created_at            timestamptz(3) not null default now(),
    updated_at            timestamptz(3) not null default now(),
    unique (building_id, id),
    foreign key (building_id, item_id) references public.items (building_id, id),
    foreign key (building_id, space_node_id) references public.space_nodes (building_id, id),
    check ((item_id is null) <> (space_node_id is null))
);
comment on table public.archive_images is
    'Photos in the archive-images bucket; at most 8 ready photos per item or location.';
create index if not exists archive_images_item_idx
    on public.archive_images (building_id, item_id, created_at, id) where item_id is not null;
create index if not exists archive_images_space_idx
    on public.archive_images (building_id, space_node_id, created_at, id) where space_node_id is not null;

/**
 * Floor plans: at most one per location, with its base image and coordinate system.
 */
create table if not exists public.floor_plans (
    space_node_id   uuid primary key,
    building_id     uuid not null references public.buildings (id),
    image_id        uuid,
    origin_x        double precision not null default 0 check (origin_x between 0 and 1),
    origin_y        double precision not null default 1 check (origin_y between 0 and 1),
    axis_width      double precision not null default 100 check (axis_width between 0.001 and 1000000),
    axis_height     double precision not null default 100 check (axis_height between 0.001 and 1000000),
    coordinate_unit text not null default '单位'
                    check (coordinate_unit = korvane.unicode_trim(coordinate_unit)
                           and char_length(coordinate_unit) between 1 and 12),
    version         integer not null default 1 check (version >= 1),
    created_at      timestamptz(3) not null default now(),
    updated_at      timestamptz(3) not null default now(),
    unique (building_id, space_node_id),
    foreign key (building_id, space_node_id) references public.space_nodes (building_id, id),
    foreign key (building_id, image_id) references public.archive_images (building_id, id)
);
comment on table public.floor_plans is
    'Floor plan of a location: base image (null when removed), coordinate system and a version '
    'that every plan or marker change raises.';

/**
 * Markers: where a placement lies on a plan of its location or of an ancestor,
 * as fractions of the image (x from the left, y from the top).
 */
create table if not exists public.floor_plan_markers (
    space_node_id uuid not null,
    placement_id  uuid not null,
    building_id   uuid not null references public.buildings (id),
    image_id      uuid not null,
    x             double precision not null check (x between 0 and 1),
    y             double precision not null check (y between 0 and 1),
    note          text not null default '' check (korvane.utf16_length(note) <= 200),
    created_at    timestamptz(3) not null default now(),
    updated_at    timestamptz(3) not null default now(),
    primary key (space_node_id, placement_id),
    foreign key (building_id, space_node_id) references public.floor_plans (building_id, space_node_id),
    foreign key (building_id, placement_id) references public.placements (building_id, id),
    foreign key (building_id, image_id) references public.archive_images (building_id, id)
);
comment on table public.floor_plan_markers is 'Placement markers on floor plans; belong to the plan image they were set on.';
create index if not exists floor_plan_markers_placement_idx on public.floor_plan_markers (placement_id);

/**
 * Interface text overrides: one row for the whole service.
 */
create table if not exists public.app_texts (
    id         boolean primary key default true check (id),
    labels     jsonb not null default '{}'::jsonb check (jsonb_typeof(labels) = 'object'),
    version    integer not null default 1 check (version >= 1),
    updated_by uuid references public.profiles (id),
    updated_at timestamptz(3) not null default now()
);
comment on table public.app_texts is 'The single row of interface text overrides (default text → replacement).';
insert into public.app_texts (id, labels, version) values (true, '{}'::jsonb, 1) on conflict (id) do nothing;

/**
 * Operation log: the first outcome of every applied operation, keyed by its
 * operation id, so that a retry returns that outcome instead of applying again.
 * request is jsonb, so equal requests compare equal whatever their key order.
 */
create table if not exists korvane.operation_log (
    operation_id     uuid primary key,
    procedure        text not null,
    kind             text,
    building_id      uuid references public.buildings (id),
    actor_profile_id uuid references public.profiles (id),
    request          jsonb not null,
    result           jsonb not null,
    created_at       timestamptz(3) not null default now()
);
comment on table korvane.operation_log is 'Applied operations by operation_id, with their request and first result.';

/**
 * Locations with their derived path columns, as the client reads them.
 */
create or replace view public.space_paths
with (security_invoker = true)
as
select
    s.id,
    s.building_id,
    s.parent_id,
    s.name,
    s.path,
    s.path_ids,
    s.path_token,
    s.path_active,
    s.depth,
    s.version,
    s.direction_text,
    s.is_movable,
    s.is_active,
    s.created_at,
    s.updated_at
from public.space_nodes s;
comment on view public.space_paths is 'Locations with path, path_ids (root … self), path_token, path_active and depth.';
