/*
 * Parses check times in one strict ISO-8601-like form into their parts, and converts valid ones to
 * UTC epoch milliseconds. Both public calls go through the same parser, so validity and conversion
 * always agree. Parsing reads the date and time at fixed offsets, then an optional fraction, then
 * Z or a ±hh:mm offset that must end the text, and checks the calendar date last.
 */
#include "core/records/CheckTime.h"

#include <QDate>

namespace {

// Fields as read from the text; offsetMinutes carries the sign, so -05:30 becomes -330.
struct Parts
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millis = 0;
    int offsetMinutes = 0;
};

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Reads `count` ASCII digits at `pos`; QChar::isDigit and \d would also take other scripts' digits.
bool digits(const QString& text, qsizetype pos, int count, int& out)
{
    // Bounds are checked before any character is read, so text that is too short fails instead of
    // reading past its end.
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(pos + i);
        if (!isAsciiDigit(c)) {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    out = value;
    return true;
}

std::optional<Parts> parse(const QString& text)
{
    Parts p;
    // At least 20 characters are needed, because index 19 (a fraction dot or the zone) is read
    // unconditionally below.
    if (!digits(text, 0, 4, p.year) || text.size() < 20 || text.at(4) != u'-' || !digits(text, 5, 2, p.month)
        || text.at(7) != u'-' || !digits(text, 8, 2, p.day) || text.at(10) != u'T' || !digits(text, 11, 2, p.hour)
        || text.at(13) != u':' || !digits(text, 14, 2, p.minute) || text.at(16) != u':'
        || !digits(text, 17, 2, p.second)) {
        return std::nullopt;
    }
    // Second 60 is rejected, so leap seconds are not accepted; month and day are left to the QDate
    // check.
    if (p.hour > 23 || p.minute > 59 || p.second > 59) {
        return std::nullopt;
    }
    qsizetype pos = 19;
    if (text.at(pos) == u'.') {
        ++pos;
        const qsizetype start = pos;
        while (pos < text.size() && isAsciiDigit(text.at(pos))) {
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
        // Milliseconds from the first three digits; further digits are finer than anything stored.
        const QString fraction = QString(text.mid(start, pos - start) + QStringLiteral("00")).left(3);
        p.millis = fraction.toInt();
    }
    // A zone is required after the seconds or fraction; text ending there is invalid.
    if (pos >= text.size()) {
        return std::nullopt;
    }
    if (text.at(pos) == u'Z') {
        // Z must be the last character.
        if (pos + 1 != text.size()) {
            return std::nullopt;
        }
    } else {
        const QChar sign = text.at(pos);
        int hours = 0;
        int minutes = 0;
        // pos + 6 means a sign and hh:mm end the text exactly; for example, "+08:00" at position
        // 19 needs a length of 25.
        if ((sign != u'+' && sign != u'-') || pos + 6 != text.size() || !digits(text, pos + 1, 2, hours)
            || text.at(pos + 3) != u':' || !digits(text, pos + 4, 2, minutes)) {
            return std::nullopt;
        }
        p.offsetMinutes = (hours * 60 + minutes) * (sign == u'-' ? -1 : 1);
    }
    // QDate follows the proleptic Gregorian calendar, leap years included.
    if (!QDate::isValid(p.year, p.month, p.day)) {
        return std::nullopt;
    }
    return p;
}

} // namespace

bool CheckTime::isValid(const QString& text)
{
    return parse(text).has_value();
}

std::optional<qint64> CheckTime::toMsecsSinceEpoch(const QString& text)
{
    const auto p = parse(text);
    if (!p) {
        return std::nullopt;
    }
    const qint64 days = QDate(p->year, p->month, p->day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // Subtracting the offset gives UTC: 2024-01-01T08:00:00+08:00 becomes midnight UTC. The days
    // are held in qint64, so the multiplication cannot overflow int.
    const qint64 seconds = days * 86'400 + p->hour * 3600 + p->minute * 60 + p->second - p->offsetMinutes * 60LL;
    return seconds * 1000 + p->millis;
}
