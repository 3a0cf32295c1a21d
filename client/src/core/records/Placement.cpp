/*
 * Reads a placement's fields from its row, turning the location state text into the enum and the
 * check time into either validated text or milliseconds through CheckTime.
 */
#include "core/records/Placement.h"

#include "core/records/CheckTime.h"

QString Placement::itemId() const
{
    return text(QLatin1StringView("item_id"));
}

QString Placement::spaceNodeId() const
{
    return text(QLatin1StringView("space_node_id"));
}

qint64 Placement::quantity() const
{
    // When wholeNumber gives no value, the quantity reads as 0.
    return wholeNumber(QLatin1StringView("quantity")).value_or(0);
}

Placement::LocationState Placement::locationState() const
{
    const QString state = text(QLatin1StringView("location_state"));
    if (state == u"verified") {
        return LocationState::Verified;
    }
    if (state == u"not_found") {
        return LocationState::NotFound;
    }
    return LocationState::Pending;
}

std::optional<QString> Placement::checkedAt() const
{
    auto value = optionalText(QLatin1StringView("checked_at"));
    // A stored time that fails CheckTime::isValid is dropped, so callers of checkedAt never
    // receive it; an absent time stays absent.
    if (value && !CheckTime::isValid(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<qint64> Placement::checkedAtMsecs() const
{
    const auto value = optionalText(QLatin1StringView("checked_at"));
    // An absent time gives no value without calling CheckTime.
    return value ? CheckTime::toMsecsSinceEpoch(*value) : std::nullopt;
}

QString Placement::checkerNameSnapshot() const
{
    return text(QLatin1StringView("checker_name_snapshot"));
}

std::optional<QString> Placement::checkNote() const
{
    return optionalText(QLatin1StringView("check_note"));
}

std::optional<QString> Placement::closedAt() const
{
    return optionalText(QLatin1StringView("closed_at"));
}
