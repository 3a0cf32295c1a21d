-- Row security in a form the planner can use with the (building_id, id) indexes.
--
-- The first policies tested building_id with `in (select <set-returning function>)`.
-- Security quals are not pulled up into joins, so that became a hashed subplan
-- filter: never an index condition, and estimated at half the table, which turned
-- every exact count of a building's items into a sequential scan of the table.
-- `= any (array(select …))` evaluates the same function once per statement (an
-- init plan) and compares with its result as an ordinary array parameter, which
-- PostgreSQL can use as an index condition. The functions and therefore the rows
-- each caller may see are unchanged.

alter policy buildings_select on public.buildings
    using (id = any (array(select korvane.member_building_ids())));

alter policy space_nodes_select on public.space_nodes
    using (building_id = any (array(select korvane.member_building_ids())));

alter policy item_categories_select on public.item_categories
    using (building_id = any (array(select korvane.member_building_ids())));

alter policy items_select on public.items
    using (building_id = any (array(select korvane.member_building_ids())));

alter policy placements_select on public.placements
    using (building_id = any (array(select korvane.member_building_ids())));

alter policy history_events_select on public.history_events
    using (
        building_id = any (array(select korvane.admin_building_ids()))
        or (actor_profile_id = (select korvane.current_profile_id())
            and building_id = any (array(select korvane.member_building_ids())))
    );

alter policy archive_images_select on public.archive_images
    using (status = 'ready' and building_id = any (array(select korvane.member_building_ids())));

alter policy floor_plans_select on public.floor_plans
    using (building_id = any (array(select korvane.member_building_ids())));

alter policy floor_plan_markers_select on public.floor_plan_markers
    using (building_id = any (array(select korvane.member_building_ids())));
