/*
 * Wraps one service row as a JSON object and reads its columns by type. A missing or mistyped
 * value becomes an empty result instead of an error, and subclasses supply the column names.
 */
#include "core/records/ArchiveRecord.h"

#include <QJsonArray>

#include <cmath>

ArchiveRecord::ArchiveRecord(QJsonObject row)
    : m_row(std::move(row))
{ }

QString ArchiveRecord::id() const
{
    return text(QLatin1StringView("id"));
}

QString ArchiveRecord::buildingId() const
{
    return text(QLatin1StringView("building_id"));
}

qint64 ArchiveRecord::version() const
{
    return wholeNumber(QLatin1StringView("version")).value_or(0);
}

QString ArchiveRecord::text(QLatin1StringView key) const
{
    const QJsonValue value = m_row.value(key);
    // JSON null, a number or an absent key all give a null QString, which differs from an empty
    // string the service sent.
    return value.isString() ? value.toString() : QString();
}

std::optional<QString> ArchiveRecord::optionalText(QLatin1StringView key) const
{
    const QJsonValue value = m_row.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<qint64> ArchiveRecord::wholeNumber(QLatin1StringView key) const
{
    const QJsonValue value = m_row.value(key);
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // Numbers arrive as doubles; only exactly representable whole numbers are taken.
    const double number = value.toDouble();
    // Up to 2^53 every whole number is exact in a double; beyond it neighbouring integers are no
    // longer all representable, so a value may already have been rounded and is refused.
    constexpr double Limit = 9007199254740992.0;
    // trunc rejects fractions: 3.5 fails, while 4.0 passes and becomes 4.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > Limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

bool ArchiveRecord::flag(QLatin1StringView key) const
{
    // Only a JSON true gives true; the string "true" or the number 1 gives false.
    return m_row.value(key).toBool(false);
}

QStringList ArchiveRecord::textList(QLatin1StringView key) const
{
    QStringList out;
    const QJsonArray array = m_row.value(key).toArray();
    out.reserve(array.size());
    for (const QJsonValue& value : array) {
        // Non-string elements become null strings instead of being skipped, so positions match the
        // array.
        out.append(value.toString());
    }
    return out;
}

QJsonObject ArchiveRecord::object(QLatin1StringView key) const
{
    return m_row.value(key).toObject();
}
