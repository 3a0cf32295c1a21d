#pragma once

#include <QString>

#include <optional>

/**
 * The time of an on-site check, accepted only in the strict form
 * `YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)` with ASCII digits, hours 00–23, minutes and
 * seconds 00–59, and a date that exists in the Gregorian calendar. Anything else counts as
 * no check at all: it is never shown, filtered or sorted on.
 */
class CheckTime final
{
public:
    static bool isValid(const QString& text);
    /** Milliseconds since 1970 (UTC) of a valid check time; nothing for an invalid one. */
    static std::optional<qint64> toMsecsSinceEpoch(const QString& text);
};
