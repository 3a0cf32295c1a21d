/*
 * Reads a recycle-bin entry from its row, including the places the item held when trashed, rebuilt
 * from the row's nested placements array.
 */
#include "core/records/TrashEntry.h"

#include <QJsonArray>

QString TrashEntry::itemName() const
{
    return text(QLatin1StringView("item_name"));
}

qint64 TrashEntry::itemVersion() const
{
    return wholeNumber(QLatin1StringView("item_version")).value_or(0);
}

QString TrashEntry::reason() const
{
    return text(QLatin1StringView("reason"));
}

QString TrashEntry::deletedAt() const
{
    return text(QLatin1StringView("deleted_at"));
}

QString TrashEntry::deletedByName() const
{
    return text(QLatin1StringView("deleted_by_name"));
}

QList<TrashEntry::FormerPlacement> TrashEntry::placements() const
{
    QList<FormerPlacement> out;
    const QJsonArray array = row().value(QLatin1StringView("placements")).toArray();
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        // A quantity that is not a JSON number becomes 0 and a missing path an empty string, so
        // every array element yields one entry.
        const QJsonValue quantity = object.value(QLatin1StringView("quantity"));
        out.append(FormerPlacement {
            object.value(QLatin1StringView("path")).toString(), quantity.isDouble() ? quantity.toInteger() : 0 });
    }
    return out;
}
