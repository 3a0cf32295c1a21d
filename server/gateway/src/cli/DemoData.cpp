/*
 * Fills the database with either a demo archive or a large synthetic one, each inside one
 * transaction on the admin connection. The C++ side creates the building and accounts through
 * korvane_admin functions. It passes their ids to a server-side DO block as transaction-local
 * set_config values, which the block reads with current_setting, and commits only after every
 * statement has succeeded. step reports a failed result and rolls the transaction back, so callers
 * only return 1. The demo path also copies photo files into storage and records them with a floor
 * plan and markers.
 */
#include "cli/Commands.h"

#include "auth/Crypto.h"

#include <filesystem>
#include <iostream>

#ifndef KORVANE_RESOURCE_DIR
// Compile-time fallback for the folder holding the demo photos; resourceDir lets a non-empty
// KORVANE_RESOURCE_DIR replace it.
#define KORVANE_RESOURCE_DIR "server/gateway/resources"
#endif

namespace korvane::cli {

namespace {

// If either demo account number is already in profiles, seedDemo treats the demo archive as seeded
// and does nothing.
constexpr const char* demoAdminNumber = "2025000001";
constexpr const char* demoMemberNumber = "2025000002";
// The archive SQL and the photo inserts repeat these two names as literal snapshot text, so
// changing a name here does not change those snapshots.
constexpr const char* demoAdminName = "王建国";
constexpr const char* demoMemberName = "李晓梅";

// The demo archive body. Ids come from set_config values of the same transaction, so the
// block needs no text spliced into it.
constexpr const char* demoArchiveSql = R"sql(
do $$
declare
    v_b      uuid := current_setting('korvane.seed_building')::uuid;
    v_admin  uuid := current_setting('korvane.seed_admin')::uuid;
    v_member uuid := current_setting('korvane.seed_member')::uuid;
    r        record;
begin
    create temp table seed_nodes (
        ord serial, key text primary key, parent_key text, name text,
        direction text not null default '', movable boolean not null default false,
        id uuid not null default gen_random_uuid()
    ) on commit drop;
    insert into seed_nodes (key, parent_key, name, direction, movable) values
        ('f1', null, '一楼', '', false),
        ('f2', null, '二楼', '', false),
        ('f3', null, '三楼', '', false),
        ('r101', 'f1', '101 化学分析室', '出电梯右转第一间', false),
        ('r102', 'f1', '102 样品库', '需刷卡进入', false),
        ('r201', 'f2', '201 生物实验室', '', false),
        ('r202', 'f2', '202 仪器室', '走廊尽头', false),
        ('r301', 'f3', '301 材料实验室', '', false),
        ('c101a', 'r101', '试剂柜 A', '进门左手边', false),
        ('c101b', 'r101', '试剂柜 B（防爆）', '靠窗', false),
        ('c102a', 'r102', '样品冷藏柜', '', false),
        ('c201a', 'r201', '耗材柜', '', false),
        ('c201b', 'r201', '-20℃ 冰箱', '', false),
        ('c202a', 'r202', '仪器柜', '', false),
        ('c202b', 'r202', '移动推车', '用后推回仪器室', true),
        ('c301a', 'r301', '材料柜', '', false),
        ('s101a1', 'c101a', '第一层', '', false),
        ('s101a2', 'c101a', '第二层', '', false),
        ('s101a3', 'c101a', '第三层', '', false),
        ('s101b1', 'c101b', '第一层', '', false),
        ('s101b2', 'c101b', '第二层', '', false),
        ('s102a1', 'c102a', '上层', '', false),
        ('s102a2', 'c102a', '下层', '', false),
        ('s201a1', 'c201a', '第一层', '', false),
        ('s201a2', 'c201a', '第二层', '', false),
        ('s201b1', 'c201b', '冷冻抽屉 1', '', false),
        ('s202a1', 'c202a', '第一层', '', false),
        ('s202a2', 'c202a', '第二层', '', false),
        ('s301a1', 'c301a', '第一层', '', false),
        ('s301a2', 'c301a', '第二层', '', false);
    for r in select n.*, p.id as parent_id from seed_nodes n left join seed_nodes p on p.key = n.parent_key
             order by n.ord loop
        insert into public.space_nodes (id, building_id, parent_id, name, direction_text, is_movable)
        values (r.id, v_b, r.parent_id, r.name, r.direction, r.movable);
    end loop;

    create temp table seed_categories (key text primary key, name text, scope_key text, id uuid not null default gen_random_uuid())
        on commit drop;
    insert into seed_categories (key, name, scope_key) values
        ('chem', '化学试剂', null),
        ('glass', '玻璃器皿', null),
        ('inst', '仪器设备', null),
        ('cons', '实验耗材', null),
        ('bio', '生物样品', 'r201'),
        ('haz', '危险化学品', 'r101');
    insert into public.item_categories (id, building_id, name, scope_space_id)
    select c.id, v_b, c.name, n.id from seed_categories c left join seed_nodes n on n.key = c.scope_key;

    create temp table seed_items (
        key text primary key, name text, unit text, note text, category_key text, mode text,
        id uuid not null default gen_random_uuid()
    ) on commit drop;
    insert into seed_items (key, name, unit, note, category_key, mode) values
        ('ethanol', '无水乙醇 500mL', '瓶', '分析纯，开封后注明日期', 'chem', 'quantity'),
        ('acetone', '丙酮 500mL', '瓶', '易燃，远离火源', 'haz', 'quantity'),
        ('hcl', '盐酸 36%', '瓶', '', 'haz', 'quantity'),
        ('nacl', '氯化钠', '瓶', '', 'chem', 'quantity'),
        ('tips', '移液枪吸头 200μL', '盒', '', 'cons', 'quantity'),
        ('gloves', '一次性丁腈手套 M 号', '盒', '', 'cons', 'quantity'),
        ('beaker', '烧杯 250mL', '个', '', 'glass', 'quantity'),
        ('flask', '容量瓶 100mL', '个', '', 'glass', 'quantity'),
        ('filter', '定性滤纸 Φ90mm', '盒', '', 'cons', 'quantity'),
        ('tubes', '离心管 50mL', '包', '', 'cons', 'quantity'),
        ('serum', '胎牛血清', '瓶', '-20℃ 保存，避免反复冻融', 'bio', 'quantity'),
        ('balance', '电子天平 FA2004', '台', '每年校准一次', 'inst', 'individual'),
        ('phmeter', 'pH 计 PHS-3C', '台', '', 'inst', 'individual'),
        ('stirrer', '磁力搅拌器', '台', '', 'inst', 'individual'),
        ('centrifuge', '台式离心机 TDZ5-WS', '台', '', 'inst', 'individual'),
        ('bath', '恒温水浴锅', '台', '', 'inst', 'individual'),
        ('pipette', '移液器 100–1000μL', '支', '', 'inst', 'individual'),
        ('uvvis', '紫外可见分光光度计', '台', '使用前预热 30 分钟', 'inst', 'individual'),
        ('caliper', '数显游标卡尺', '把', '', null, 'individual'),
        ('labels', '标签打印纸', '卷', '', null, 'quantity');
    insert into public.items (id, building_id, name, unit, note, category_id, tracking_mode, created_by, created_at)
    select i.id, v_b, i.name, i.unit, i.note, c.id, i.mode, v_admin, now() - interval '30 days'
    from seed_items i left join seed_categories c on c.key = i.category_key;

    create temp table seed_placements (
        item_key text, node_key text, quantity integer, state text, days integer, checker text, note text,
        id uuid not null default gen_random_uuid()
    ) on commit drop;
    insert into seed_placements (item_key, node_key, quantity, state, days, checker, note) values
        ('ethanol', 's101a1', 6, 'verified', 3, 'admin', null),
        ('ethanol', 's101a2', 2, 'pending', null, null, null),
        ('acetone', 's101b1', 4, 'verified', 3, 'admin', '瓶身标签清晰'),
        ('hcl', 's101b2', 3, 'not_found', 2, 'member', '盘点时未找到，可能被借用'),
        ('nacl', 's101a3', 5, 'pending', null, null, null),
        ('tips', 's201a1', 20, 'verified', 5, 'member', null),
        ('gloves', 's201a2', 12, 'verified', 5, 'member', '剩余较少，需补货'),
        ('beaker', 's101a3', 15, 'pending', null, null, null),
        ('flask', 's101a3', 8, 'not_found', 1, 'admin', '数量对不上'),
        ('filter', 's201a2', 10, 'pending', null, null, null),
        ('tubes', 's201a1', 30, 'verified', 7, 'admin', null),
        ('serum', 's201b1', 4, 'verified', 1, 'member', null),
        ('balance', 's202a1', 1, 'verified', 10, 'admin', null),
        ('phmeter', 's202a1', 1, 'pending', null, null, null),
        ('stirrer', 's202a2', 1, 'verified', 4, 'member', null),
        ('centrifuge', 'r201', 1, 'verified', 6, 'admin', '放在实验台上'),
        ('bath', 's202a2', 1, 'not_found', 2, 'member', '可能在移动推车上'),
        ('pipette', 'c202b', 1, 'pending', null, null, null),
        ('uvvis', 'r202', 1, 'verified', 9, 'admin', null),
        ('caliper', 's301a1', 1, 'pending', null, null, null),
        ('labels', 's301a2', 6, 'pending', null, null, null);
    insert into public.placements (id, building_id, item_id, space_node_id, quantity, location_state, checked_at,
                                   checker_profile_id, checker_name_snapshot, check_note, created_at)
    select p.id, v_b, i.id, n.id, p.quantity, p.state,
           case when p.days is null then null else now() - make_interval(days => p.days) end,
           case p.checker when 'admin' then v_admin when 'member' then v_member end,
           case p.checker when 'admin' then '王建国' when 'member' then '李晓梅' end,
           p.note, now() - interval '30 days'
    from seed_placements p
    join seed_items i on i.key = p.item_key
    join seed_nodes n on n.key = p.node_key;

    -- One item already in the recycle bin.
    insert into public.items (building_id, name, unit, note, tracking_mode, created_by, created_at,
                              deleted_at, deleted_by, deleted_by_name, delete_reason, trashed_placements)
    select v_b, '玻璃温度计 0–100℃', '支', '', 'individual', v_admin, now() - interval '40 days',
           now() - interval '2 days', v_admin, '王建国', '已破损，按规定报废',
           jsonb_build_array(jsonb_build_object('space_node_id', n.id, 'path', s.path, 'quantity', 1))
    from seed_nodes n join public.space_nodes s on s.id = n.id
    where n.key = 's101a2';

    -- History: the items' creation and the recorded checks.
    insert into public.history_events (building_id, kind, occurred_at, actor_profile_id, actor_name_snapshot,
                                       item_id, space_node_id, quantity, before_snapshot, after_snapshot)
    select v_b, 'item_created', now() - interval '30 days' + make_interval(mins => row_number() over (order by i.key)::int),
           v_admin, '王建国', i.id, n.id, p.quantity, '{}'::jsonb,
           jsonb_build_object('item', jsonb_build_object('name', i.name, 'unit', i.unit, 'tracking_mode', i.mode),
                              'path', s.path, 'path_ids', to_jsonb(s.path_ids), 'space_node_id', n.id,
                              'quantity', p.quantity, 'affected_item_ids', jsonb_build_array(i.id))
    from seed_items i
    join lateral (select * from seed_placements p where p.item_key = i.key order by p.node_key limit 1) p on true
    join seed_nodes n on n.key = p.node_key
    join public.space_nodes s on s.id = n.id;

    insert into public.history_events (building_id, kind, occurred_at, actor_profile_id, actor_name_snapshot,
                                       item_id, space_node_id, quantity, before_snapshot, after_snapshot)
    select v_b, case p.state when 'verified' then 'placement_verified' else 'placement_not_found' end,
           now() - make_interval(days => p.days),
           case p.checker when 'admin' then v_admin else v_member end,
           case p.checker when 'admin' then '王建国' else '李晓梅' end,
           i.id, n.id, p.quantity,
           jsonb_build_object('location_state', 'pending', 'item_name', i.name, 'path', s.path),
           jsonb_build_object('location_state', p.state, 'item_name', i.name, 'path', s.path,
                              'note', p.note, 'affected_item_ids', jsonb_build_array(i.id))
    from seed_placements p
    join seed_items i on i.key = p.item_key
    join seed_nodes n on n.key = p.node_key
    join public.space_nodes s on s.id = n.id
    where p.state <> 'pending';
end
$$;
)sql";

// Synthetic archive: a ten-way location tree built level by level, then items and their
// placements in two set-based statements.
constexpr const char* generateSql = R"sql(
do $$
declare
    v_b         uuid := current_setting('korvane.gen_building')::uuid;
    v_admin     uuid := current_setting('korvane.gen_admin')::uuid;
    v_items     integer := current_setting('korvane.gen_items')::integer;
    v_locations integer := current_setting('korvane.gen_locations')::integer;
    v_seed      integer := current_setting('korvane.gen_seed')::integer;
    v_depth     integer;
begin
    create temp table gen_nodes (idx integer primary key, parent_idx integer, depth integer,
                                 id uuid not null default gen_random_uuid()) on commit drop;
    -- Node k (0-based) hangs under node (k - 10) / 10, so the first ten are roots.
    insert into gen_nodes (idx, parent_idx, depth)
    select k, case when k < 10 then null else (k - 10) / 10 end, 0
    from generate_series(0, v_locations - 1) k;
    update gen_nodes g set depth = d.depth
    from (with recursive t as (
              select idx, 0 as depth from gen_nodes where parent_idx is null
              union all
              select c.idx, t.depth + 1 from gen_nodes c join t on c.parent_idx = t.idx)
          select * from t) d
    where g.idx = d.idx;
    for v_depth in select distinct depth from gen_nodes order by depth loop
        insert into public.space_nodes (id, building_id, parent_id, name)
        select g.id, v_b, p.id,
               case g.depth when 0 then '楼层 ' when 1 then '房间 ' when 2 then '柜 ' else '层 ' end
               || lpad((g.idx + 1)::text, 5, '0')
        from gen_nodes g left join gen_nodes p on p.idx = g.parent_idx
        where g.depth = v_depth
        order by g.idx;
    end loop;

    create temp table gen_categories (n integer primary key, id uuid not null default gen_random_uuid()) on commit drop;
    insert into gen_categories (n) select generate_series(0, 7);
    insert into public.item_categories (id, building_id, name)
    select id, v_b, '分类 ' || (n + 1) from gen_categories;

    create temp table gen_items (n integer primary key, id uuid not null default gen_random_uuid(),
                                 node integer not null) on commit drop;
    insert into gen_items (n, node)
    select n, ((n::bigint * 7919 + v_seed) % v_locations)::integer from generate_series(0, v_items - 1) n;

    insert into public.items (id, building_id, name, unit, category_id, tracking_mode, created_by)
    select i.id, v_b, '合成物品 ' || lpad((i.n + 1)::text, 6, '0'),
           case when i.n % 3 = 0 then '台' else '个' end,
           case when i.n % 9 = 8 then null else c.id end,
           case when i.n % 3 = 0 then 'individual' else 'quantity' end,
           v_admin
    from gen_items i left join gen_categories c on c.n = (i.n + v_seed) % 8;

    insert into public.placements (building_id, item_id, space_node_id, quantity, location_state, checked_at,
                                   checker_profile_id, checker_name_snapshot)
    select v_b, i.id, g.id,
           case when i.n % 3 = 0 then 1 else 1 + (i.n * 31 + v_seed) % 200 end,
           case (i.n + v_seed) % 5 when 0 then 'verified' when 1 then 'not_found' else 'pending' end,
           case when (i.n + v_seed) % 5 < 2 then now() - make_interval(mins => (i.n % 10000)) end,
           case when (i.n + v_seed) % 5 < 2 then v_admin end,
           case when (i.n + v_seed) % 5 < 2 then '合成管理员' end
    from gen_items i join gen_nodes g on g.idx = i.node;
end
$$;
)sql";

// A non-empty environment variable wins over the compiled-in path; an empty one counts as unset.
std::filesystem::path resourceDir()
{
    if (const char* env = std::getenv("KORVANE_RESOURCE_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    return KORVANE_RESOURCE_DIR;
}

// Declared ahead because seedDemoImages, defined first, reports its failures through it.
bool step(db::PgConnection& admin, const db::PgResult& r, const char* what);

/**
 * Photos of a room, a cabinet and an instrument, and the room's floor plan with three markers.
 * Rows go into the open transaction; the files are copied into the bucket before it commits, so
 * a failure leaves at most unreferenced files, which are never served.
 */
bool seedDemoImages(
    const DataFolder& folder, db::PgConnection& admin, const std::string& building, const std::string& adminProfile)
{
    // Owners are found by their seeded names inside this building, so this must run after the
    // archive block in the same transaction. A missing name gives a NULL column rather than a
    // failed query.
    db::PgResult ids = admin.execParams(
        "select (select id from public.space_nodes where building_id = $1::uuid and name = '201 生物实验室'), "
        "       (select id from public.space_nodes where building_id = $1::uuid and name = '耗材柜'), "
        "       (select id from public.items where building_id = $1::uuid and name = '电子天平 FA2004')",
        { building });
    if (!step(admin, ids, "finding the demo owners of photos")) {
        return false;
    }
    // Columns follow the select order: room, cabinet, then the balance item.
    const std::string room = ids.value(0, 0);
    const std::string cabinet = ids.value(0, 1);
    const std::string balance = ids.value(0, 2);
    // Each image belongs to a space or to an item, never both. Exactly one of spaceId and itemId
    // is filled here, and id and path are set in the loop.
    struct Image
    {
        const char* file;
        const char* caption;
        std::string spaceId;
        std::string itemId;
        std::string id;
        std::string path;
    };
    std::vector<Image> images = {
        { "floor-plan-201.jpg", "房间平面图", room, {}, {}, {} },
        { "cabinet-201.jpg", "耗材柜正面", cabinet, {}, {}, {} },
        { "balance.jpg", "天平外观", {}, balance, {}, {} },
    };
    // The same archive-images folder that init creates under the storage directory.
    const std::filesystem::path bucket = folder.storageDir() / "archive-images";
    for (Image& image : images) {
        image.id = crypto::randomUuid();
        const bool onItem = !image.itemId.empty();
        // Object path: building id, then item/<item id> or space/<space id>, then the new image id
        // with .jpg. The same relative path is used under the bucket folder for the copied file.
        image.path =
            building + (onItem ? "/item/" + image.itemId : "/space/" + image.spaceId) + "/" + image.id + ".jpg";
        db::PgResult row = admin.execParams(
            "insert into public.archive_images (id, building_id, item_id, space_node_id, caption, object_path, "
            "created_by, creator_name_snapshot, status) "
            "values ($1::uuid, $2::uuid, $3::uuid, $4::uuid, $5, $6, $7::uuid, '王建国', 'ready')",
            { image.id,
                building,
                onItem ? std::optional(image.itemId) : std::nullopt,
                onItem ? std::nullopt : std::optional(image.spaceId),
                std::string(image.caption),
                image.path,
                adminProfile });
        if (!step(admin, row, "recording a demo photo")) {
            return false;
        }
        db::PgResult event = admin.execParams(
            "insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot, item_id, "
            "space_node_id, after_snapshot) values ($1::uuid, 'image_added', $2::uuid, '王建国', $3::uuid, $4::uuid, "
            "jsonb_build_object('caption', $5::text))",
            { building,
                adminProfile,
                onItem ? std::optional(image.itemId) : std::nullopt,
                onItem ? std::nullopt : std::optional(image.spaceId),
                std::string(image.caption) });
        if (!step(admin, event, "recording a demo photo event")) {
            return false;
        }
        // Only the copy result is checked: copy_file reuses ec, and a copy cannot succeed without
        // its directory.
        std::error_code ec;
        std::filesystem::create_directories((bucket / image.path).parent_path(), ec);
        std::filesystem::copy_file(resourceDir() / "demo" / image.file,
            bucket / image.path,
            std::filesystem::copy_options::overwrite_existing,
            ec);
        // This failure does not go through step, so the rollback is sent here; files already
        // copied for earlier images stay on disk.
        if (ec) {
            std::cerr << "korvane-service: cannot store the demo photo " << image.file << ": " << ec.message() << '\n';
            admin.exec("rollback");
            return false;
        }
    }
    // The plan uses the first image, the room's floor-plan photo, and is attached to that same
    // room.
    db::PgResult plan = admin.execParams(
        "insert into public.floor_plans (space_node_id, building_id, image_id, origin_x, origin_y, axis_width, "
        "axis_height, coordinate_unit) values ($1::uuid, $2::uuid, $3::uuid, 0, 1, 8, 6, '米')",
        { room, building, images[0].id });
    // The three marker rows pick placements by item name and open state (closed_at is null). An
    // item with several open placements would get one marker per placement.
    db::PgResult markers = admin.execParams(
        "insert into public.floor_plan_markers (space_node_id, placement_id, building_id, image_id, x, y, note) "
        "select $1::uuid, p.id, $2::uuid, $3::uuid, m.x, m.y, m.note "
        "from (values ('台式离心机 TDZ5-WS', 0.5, 0.42, '实验台 2 右侧'), ('移液枪吸头 200μL', 0.85, 0.82, ''), "
        "             ('胎牛血清', 0.15, 0.84, '冰箱冷冻层')) m (item, x, y, note) "
        "join public.items i on i.building_id = $2::uuid and i.name = m.item "
        "join public.placements p on p.item_id = i.id and p.closed_at is null",
        { room, building, images[0].id });
    db::PgResult planEvent = admin.execParams(
        "insert into public.history_events (building_id, kind, actor_profile_id, actor_name_snapshot, space_node_id, "
        "after_snapshot) values ($1::uuid, 'floor_plan_set_plan', $2::uuid, '王建国', $3::uuid, "
        "jsonb_build_object('image_id', $4::text))",
        { building, adminProfile, room, images[0].id });
    // All three statements are sent before any result is checked. Once one fails, PostgreSQL
    // refuses the rest in the aborted transaction, and the first failing step reports it and rolls
    // back.
    return step(admin, plan, "seeding the floor plan") && step(admin, markers, "placing the plan markers")
        && step(admin, planEvent, "recording the floor plan event");
}

// Formats the error like refusalText in the command code: a P0001 message bare, anything else with
// its SQLSTATE. The rollback ends the transaction, so callers only return.
bool step(db::PgConnection& admin, const db::PgResult& r, const char* what)
{
    if (r.ok()) {
        return true;
    }
    std::cerr << "korvane-service: " << what
              << " failed: " << (r.sqlState() == "P0001" ? r.message() : r.sqlState() + " " + r.message()) << '\n';
    admin.exec("rollback");
    return false;
}

} // namespace

int seedDemo(const DataFolder& folder, db::PgConnection& admin)
{
    const Settings settings = folder.loadSettings();
    // Everything below, including the photo rows, runs in this one transaction.
    if (!step(admin, admin.exec("begin"), "starting")) {
        return 1;
    }
    // Serialises two seed-demo runs, so the second one sees the first one's accounts.
    admin.exec("select pg_advisory_xact_lock(hashtext('korvane.seed-demo'))");
    db::PgResult seeded =
        admin.execParams("select exists (select 1 from public.profiles where account_number in ($1, $2))",
            { demoAdminNumber, demoMemberNumber });
    if (!step(admin, seeded, "checking the demo accounts")) {
        return 1;
    }
    // "t" is PostgreSQL's text form of true. A repeated run rolls back and creates nothing; the
    // earlier passwords cannot be shown because they were only printed.
    if (seeded.value(0, 0) == "t") {
        admin.exec("rollback");
        std::cout << "demo archive already seeded (accounts " << demoAdminNumber << " and " << demoMemberNumber
                  << "; their passwords were printed when it was seeded)\n";
        return 0;
    }
    // Passwords are made before anything is written and are printed only after the commit
    // succeeds.
    const std::string adminPassword = generatePassword(12);
    const std::string memberPassword = generatePassword(12);
    db::PgResult building = admin.exec("select korvane_admin.create_building('示范实验楼')");
    if (!step(admin, building, "creating the demo building")) {
        return 1;
    }
    // The first column of the first row is taken as the new building id and is reused for both
    // accounts and the archive.
    const std::string buildingId = building.value(0, 0);
    const std::string createAccount = "select korvane_admin.create_account($1, $2, $3, $4, $5::uuid, $6)";
    // Both demo accounts go through the same create_account call, differing in role. Each returns
    // the profile id later handed to the archive block.
    db::PgResult adminProfile = admin.execParams(createAccount,
        { std::string(demoAdminNumber) + "@" + settings.signInDomain,
            adminPassword,
            demoAdminName,
            demoAdminNumber,
            buildingId,
            "admin" });
    if (!step(admin, adminProfile, "creating the demo administrator")) {
        return 1;
    }
    db::PgResult memberProfile = admin.execParams(createAccount,
        { std::string(demoMemberNumber) + "@" + settings.signInDomain,
            memberPassword,
            demoMemberName,
            demoMemberNumber,
            buildingId,
            "member" });
    if (!step(admin, memberProfile, "creating the demo member")) {
        return 1;
    }
    // The final argument true makes each setting local to this transaction, so the DO block can
    // read the ids and they vanish at commit.
    db::PgResult config = admin.execParams("select set_config('korvane.seed_building', $1, true), "
                                           "set_config('korvane.seed_admin', $2, true), "
                                           "set_config('korvane.seed_member', $3, true)",
        { buildingId, adminProfile.value(0, 0), memberProfile.value(0, 0) });
    // The archive block fills temp tables of keyed rows, each with a uuid drawn up front, then
    // joins them by key to insert nodes, categories, items, placements, one recycled item and
    // history. Nodes are inserted in serial ord order, and each parent is listed before its
    // children. A placement's days become checked_at as now minus that many days. Only non-pending
    // placements get a check event. The temp tables are dropped at commit.
    if (!step(admin, config, "preparing the demo archive") || !step(admin, admin.exec(demoArchiveSql), "seeding")
        || !seedDemoImages(folder, admin, buildingId, adminProfile.value(0, 0))
        || !step(admin, admin.exec("commit"), "committing")) {
        return 1;
    }
    std::cout << "demo archive seeded: building 示范实验楼 (" << buildingId << ")\n"
              << "  administrator " << demoAdminName << ": account " << demoAdminNumber << "  password "
              << adminPassword << '\n'
              << "  member        " << demoMemberName << ": account " << demoMemberNumber << "  password "
              << memberPassword << '\n'
              << "these passwords are shown only now\n";
    return 0;
}

// In the generated data, a placement's state cycles by (n + seed) % 5: 0 is verified, 1 is
// not_found, and 2 to 4 are pending. Only the first two states get a check time, checker and name.
// Items with n % 9 = 8 get no category. Quantity items hold 1 + (n * 31 + seed) % 200, so n = 1
// with seed 1 holds 33. With 0 items the series is empty, and only the building, the account,
// eight categories and the nodes are created.
int generate(const DataFolder& folder, db::PgConnection& admin, long long items, long long locations, long long seed)
{
    const Settings settings = folder.loadSettings();
    if (!step(admin, admin.exec("begin"), "starting")) {
        return 1;
    }
    // A fresh account number per run: 9 followed by nine digits not yet taken.
    db::PgResult number =
        admin.exec("select n from (select '9' || lpad((floor(random() * 1000000000))::bigint::text, 9, '0') as n "
                   "from generate_series(1, 50)) c where not exists (select 1 from public.profiles p where "
                   "p.account_number = c.n) "
                   "limit 1");
    // Fifty random candidates are tried at once. If all are taken, no row comes back, and the
    // transaction is rolled back with status 1.
    if (!step(admin, number, "choosing an account number") || number.rows() != 1) {
        admin.exec("rollback");
        return 1;
    }
    const std::string account = number.value(0, 0);
    const std::string password = generatePassword(12);
    // The building name carries the seed and the account's last five digits: seed 7 and account
    // 9123456789 give a name ending in "7-56789".
    db::PgResult building = admin.execParams(
        "select korvane_admin.create_building($1)", { "合成档案 " + std::to_string(seed) + "-" + account.substr(5) });
    if (!step(admin, building, "creating the building")) {
        return 1;
    }
    const std::string buildingId = building.value(0, 0);
    db::PgResult profile = admin.execParams("select korvane_admin.create_account($1, $2, $3, $4, $5::uuid, 'admin')",
        { account + "@" + settings.signInDomain, password, "合成管理员", account, buildingId });
    if (!step(admin, profile, "creating the account")) {
        return 1;
    }
    // The counts travel as text, and the DO block casts them back to integer.
    db::PgResult config = admin.execParams("select set_config('korvane.gen_building', $1, true), "
                                           "set_config('korvane.gen_admin', $2, true), "
                                           "set_config('korvane.gen_items', $3, true), "
                                           "set_config('korvane.gen_locations', $4, true), "
                                           "set_config('korvane.gen_seed', $5, true)",
        { buildingId, profile.value(0, 0), std::to_string(items), std::to_string(locations), std::to_string(seed) });
    // The block gives node k the parent (k - 10) / 10. With 25 locations, nodes 0 to 9 are roots,
    // 10 to 19 sit under node 0, and 20 to 24 under node 1. Depths come from a recursive query,
    // and each level is inserted after the one holding its parents. Item n goes to node (n * 7919
    // + seed) % locations, so n = 2 with seed 1 and 25 locations gives 15839 % 25 = 14. Every item
    // with n % 3 = 0 is individual with quantity 1.
    if (!step(admin, config, "preparing") || !step(admin, admin.exec(generateSql), "generating")
        || !step(admin, admin.exec("commit"), "committing")) {
        return 1;
    }
    // Fresh statistics and visibility maps, as autovacuum would leave them soon after.
    for (const char* table : { "public.items", "public.placements", "public.space_nodes" }) {
        admin.exec(std::string("vacuum (analyze) ") + table);
    }
    // The password is printed only here, after the data has been committed.
    std::cout << "building " << buildingId << '\n'
              << "account " << account << '\n'
              << "password " << password << '\n'
              << "items " << items << " locations " << locations << '\n';
    return 0;
}

} // namespace korvane::cli
