-- Operation kind update_texts: replaces the interface-text overrides of the single
-- app_texts row. The row is shared by every building; administrators of any building
-- may change it.

/**
 * update_texts (administrators): labels (an object mapping default text to
 * replacement) replaces the stored overrides, against expected_version. Every value
 * must be a text that is not empty after trimming and has at most 2000 UTF-16 units;
 * keys have 1–2000 units and there are at most 5000 of them. Entries whose value
 * equals the key say nothing and are dropped.
 * Refusals: INVALID_REQUEST, FORBIDDEN, VERSION_CONFLICT. Result: {version}.
 * The history event lists only the changed keys, before and after (null = default).
 */
create or replace function korvane.op_update_texts(p_ctx korvane.operation_context, p_request jsonb)
returns jsonb
language plpgsql
volatile
set search_path = ''
as $$
declare
    v_expected integer := korvane.field_version(p_request, 'expected_version');
    v_labels   jsonb := p_request -> 'labels';
    v_before   public.app_texts;
    v_after    public.app_texts;
    v_changed  jsonb;
begin
    if jsonb_typeof(v_labels) is distinct from 'object'
       or (select count(*) from jsonb_object_keys(v_labels)) > 5000
       or exists (
           select 1 from jsonb_each(v_labels) e
           where jsonb_typeof(e.value) <> 'string'
              or korvane.utf16_length(e.key) not between 1 and 2000
              or korvane.utf16_length(e.value #>> '{}') > 2000
              or korvane.unicode_trim(e.value #>> '{}') = '') then
        perform korvane.refuse('INVALID_REQUEST');
    end if;
    select coalesce(jsonb_object_agg(e.key, e.value), '{}'::jsonb) into v_labels
    from jsonb_each(v_labels) e
    where e.value #>> '{}' <> e.key;

    perform korvane.require_admin(p_ctx);
    select * into v_before from public.app_texts t where t.id for update;
    if v_before.version <> v_expected then
        perform korvane.refuse('VERSION_CONFLICT');
    end if;
    update public.app_texts t
    set labels = v_labels, version = t.version + 1, updated_by = p_ctx.actor_id, updated_at = now()
    where t.id
    returning * into v_after;

    select coalesce(jsonb_object_agg(k.key, jsonb_build_array(v_before.labels -> k.key, v_labels -> k.key)), '{}'::jsonb)
    into v_changed
    from (select jsonb_object_keys(v_before.labels) as key
          union
          select jsonb_object_keys(v_labels)) k
    where (v_before.labels -> k.key) is distinct from (v_labels -> k.key);

    perform korvane.record_event(
        p_ctx, 'texts_updated', null, null, null,
        jsonb_build_object(
            'version', v_before.version,
            'labels', (select coalesce(jsonb_object_agg(c.key, c.value -> 0), '{}'::jsonb) from jsonb_each(v_changed) c)),
        jsonb_build_object(
            'version', v_after.version,
            'labels', (select coalesce(jsonb_object_agg(c.key, c.value -> 1), '{}'::jsonb) from jsonb_each(v_changed) c)));
    return jsonb_build_object('version', v_after.version);
end;
$$;

revoke all on all functions in schema korvane from public;
