/*
 * Reads an item's fields from its archive row through the ArchiveRecord accessors; each getter
 * looks up one key, and trackingMode maps the stored text onto the enum.
 */
#include "core/records/Item.h"

QString Item::name() const
{
    return text(QLatin1StringView("name"));
}

QString Item::unit() const
{
    return text(QLatin1StringView("unit"));
}

QString Item::note() const
{
    return text(QLatin1StringView("note"));
}

QString Item::categoryId() const
{
    return optionalText(QLatin1StringView("category_id")).value_or(QString());
}

Item::TrackingMode Item::trackingMode() const
{
    const QString mode = text(QLatin1StringView("tracking_mode"));
    // Only the exact spellings "individual" and "quantity" are recognized; any other string gives
    // Other.
    if (mode == u"individual") {
        return TrackingMode::Individual;
    }
    if (mode == u"quantity") {
        return TrackingMode::Quantity;
    }
    return TrackingMode::Other;
}

QString Item::createdAt() const
{
    return text(QLatin1StringView("created_at"));
}

std::optional<QString> Item::deletedAt() const
{
    return optionalText(QLatin1StringView("deleted_at"));
}
