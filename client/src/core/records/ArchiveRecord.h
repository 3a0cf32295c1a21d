#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * One row of the archive as the service sent it. The whole object is kept, columns no part
 * of the program reads included, so it travels unchanged into the offline cache. Records are
 * values: nothing edits a row in place.
 *
 * Typed access never fails: a missing or mistyped column reads as a null string, an empty
 * list, false or nothing.
 */
class ArchiveRecord
{
public:
    ArchiveRecord() = default;
    explicit ArchiveRecord(QJsonObject row);

    const QJsonObject& row() const
    {
        return m_row;
    }
    QString id() const;
    QString buildingId() const;
    /** The record's version as the service counts it; 0 when absent or not a whole number. */
    qint64 version() const;

    bool operator==(const ArchiveRecord& other) const
    {
        return m_row == other.m_row;
    }

protected:
    QString text(QLatin1StringView key) const;
    /** The text of a column that may be null: nothing for null, absent or not text. */
    std::optional<QString> optionalText(QLatin1StringView key) const;
    /** A whole number within ±2^53; nothing for null, absent, fractional or out of range. */
    std::optional<qint64> wholeNumber(QLatin1StringView key) const;
    bool flag(QLatin1StringView key) const;
    QStringList textList(QLatin1StringView key) const;
    QJsonObject object(QLatin1StringView key) const;

private:
    QJsonObject m_row;
};
