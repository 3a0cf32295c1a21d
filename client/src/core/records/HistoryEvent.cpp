/*
 * Reads one history event row: its kind, actor, subject ids, quantity, before and after snapshots,
 * and correction fields. knownKinds is a fixed list built once on first use and shared by every
 * event, and isKnownKind checks a row's kind against it. affectedItemIds merges the ids from both
 * snapshots. canBeCorrected looks at the raw correction columns to tell original events apart from
 * corrections.
 */
#include "core/records/HistoryEvent.h"

#include <QJsonArray>

const QStringList& HistoryEvent::knownKinds()
{
    // A function-local static is initialised once, even when first called from several threads,
    // and every caller gets the same list.
    static const QStringList kinds {
        QStringLiteral("item_created"),
        QStringLiteral("item_updated"),
        QStringLiteral("item_classified"),
        QStringLiteral("item_moved"),
        QStringLiteral("item_trashed"),
        QStringLiteral("item_restored"),
        QStringLiteral("placement_verified"),
        QStringLiteral("placement_not_found"),
        QStringLiteral("space_created"),
        QStringLiteral("space_updated"),
        QStringLiteral("space_renamed"),
        QStringLiteral("space_moved"),
        QStringLiteral("space_reparented"),
        QStringLiteral("space_parent_inserted"),
        QStringLiteral("category_created"),
        QStringLiteral("category_updated"),
        QStringLiteral("category_deleted"),
        QStringLiteral("image_added"),
        QStringLiteral("image_caption_changed"),
        QStringLiteral("image_removed"),
        QStringLiteral("floor_plan_set_plan"),
        QStringLiteral("floor_plan_set_marker"),
        QStringLiteral("floor_plan_remove_marker"),
        QStringLiteral("floor_plan_set_coordinates"),
        QStringLiteral("account_create"),
        QStringLiteral("account_update"),
        QStringLiteral("texts_updated"),
        QStringLiteral("workspace_updated"),
        QStringLiteral("event_corrected"),
    };
    return kinds;
}

QString HistoryEvent::kind() const
{
    return text(QLatin1StringView("kind"));
}

bool HistoryEvent::isKnownKind() const
{
    // Exact, case-sensitive match; a missing kind reads as a null string, which no entry equals.
    return knownKinds().contains(kind());
}

QString HistoryEvent::occurredAt() const
{
    return text(QLatin1StringView("occurred_at"));
}

QString HistoryEvent::actorProfileId() const
{
    // An absent or null actor gives a null string, as for events recorded without an actor
    // profile.
    return optionalText(QLatin1StringView("actor_profile_id")).value_or(QString());
}

QString HistoryEvent::actorNameSnapshot() const
{
    return text(QLatin1StringView("actor_name_snapshot"));
}

QString HistoryEvent::itemId() const
{
    return optionalText(QLatin1StringView("item_id")).value_or(QString());
}

QString HistoryEvent::spaceNodeId() const
{
    return optionalText(QLatin1StringView("space_node_id")).value_or(QString());
}

std::optional<qint64> HistoryEvent::quantity() const
{
    // Nothing when the quantity is absent, null, fractional or beyond ±2^53.
    return wholeNumber(QLatin1StringView("quantity"));
}

QJsonObject HistoryEvent::beforeSnapshot() const
{
    return object(QLatin1StringView("before_snapshot"));
}

QJsonObject HistoryEvent::afterSnapshot() const
{
    return object(QLatin1StringView("after_snapshot"));
}

QStringList HistoryEvent::affectedItemIds() const
{
    QStringList out;
    // The before snapshot is read first, then the after snapshot, so ids keep their first-seen
    // order: before ["a","b"] and after ["b","c"] give ["a","b","c"].
    for (const QJsonObject& snapshot : { beforeSnapshot(), afterSnapshot() }) {
        const QJsonArray ids = snapshot.value(QLatin1StringView("affected_item_ids")).toArray();
        for (const QJsonValue& id : ids) {
            // Non-string entries are skipped, and duplicates within or across the snapshots are
            // dropped.
            if (id.isString() && !out.contains(id.toString())) {
                out.append(id.toString());
            }
        }
    }
    return out;
}

qint64 HistoryEvent::correctionCount() const
{
    // 0 when the count is absent, null or not a whole number.
    return wholeNumber(QLatin1StringView("correction_count")).value_or(0);
}

std::optional<QString> HistoryEvent::correctionNote() const
{
    // Nothing for an absent or null note; a sent empty string stays empty.
    return optionalText(QLatin1StringView("correction_note"));
}

QString HistoryEvent::correctionParentId() const
{
    return optionalText(QLatin1StringView("correction_parent_id")).value_or(QString());
}

std::optional<QString> HistoryEvent::correctionMode() const
{
    return optionalText(QLatin1StringView("correction_mode"));
}

bool HistoryEvent::canBeCorrected() const
{
    // The raw values are checked, and only JSON null or an absent key count as empty; a
    // correction_mode of "" or a number prevents correction, even though correctionMode() reads a
    // number as nothing.
    const QJsonValue mode = row().value(QLatin1StringView("correction_mode"));
    const QJsonValue parent = row().value(QLatin1StringView("correction_parent_id"));
    // Both columns must be empty, so an event that already carries a correction mode or parent
    // cannot be corrected again.
    return (mode.isNull() || mode.isUndefined()) && (parent.isNull() || parent.isUndefined());
}
