/*
 * Reads a location's fields from its row; the path_ids list feeds both pathIds and the ancestry
 * test in liesUnder.
 */
#include "core/records/Space.h"

#include <QJsonArray>

QString Space::parentId() const
{
    return optionalText(QLatin1StringView("parent_id")).value_or(QString());
}

QString Space::name() const
{
    return text(QLatin1StringView("name"));
}

QString Space::path() const
{
    return text(QLatin1StringView("path"));
}

QStringList Space::pathIds() const
{
    return textList(QLatin1StringView("path_ids"));
}

QString Space::pathToken() const
{
    return text(QLatin1StringView("path_token"));
}

bool Space::isPathActive() const
{
    return flag(QLatin1StringView("path_active"));
}

int Space::depth() const
{
    // A missing depth reads as 0, as for a root.
    return static_cast<int>(wholeNumber(QLatin1StringView("depth")).value_or(0));
}

QString Space::directionText() const
{
    return text(QLatin1StringView("direction_text"));
}

bool Space::isMovable() const
{
    return flag(QLatin1StringView("is_movable"));
}

bool Space::liesUnder(const QString& spaceId) const
{
    // Scans the raw path_ids array for spaceId; because that list ends with this location's own
    // id, a location counts as lying under itself.
    const QJsonArray ids = row().value(QLatin1StringView("path_ids")).toArray();
    for (const QJsonValue& id : ids) {
        if (id.toString() == spaceId) {
            return true;
        }
    }
    return false;
}
