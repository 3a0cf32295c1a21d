/*
 * Reads one correction row's columns through the base record's typed readers. The mode text maps
 * onto a fixed enum, and anything unrecognised, absent or not text becomes Other.
 */
#include "core/records/EventCorrection.h"

QString EventCorrection::targetEventId() const
{
    return text(QLatin1StringView("target_event_id"));
}

QString EventCorrection::actorNameSnapshot() const
{
    return text(QLatin1StringView("actor_name_snapshot"));
}

QString EventCorrection::createdAt() const
{
    return text(QLatin1StringView("created_at"));
}

EventCorrection::Mode EventCorrection::mode() const
{
    const QString mode = text(QLatin1StringView("mode"));
    if (mode == u"note") {
        return Mode::Note;
    }
    if (mode == u"move") {
        return Mode::Move;
    }
    if (mode == u"details") {
        return Mode::Details;
    }
    if (mode == u"undo") {
        return Mode::Undo;
    }
    // Matching is exact and case-sensitive, so "Note" becomes Other.
    return Mode::Other;
}

QString EventCorrection::reason() const
{
    return text(QLatin1StringView("reason"));
}

std::optional<QString> EventCorrection::note() const
{
    // An absent or null note gives nothing, while a sent empty string stays an empty string.
    return optionalText(QLatin1StringView("note"));
}

QJsonObject EventCorrection::replacement() const
{
    // An absent or non-object replacement reads as an empty object.
    return object(QLatin1StringView("replacement"));
}
