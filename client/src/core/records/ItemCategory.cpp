/*
 * Reads a category's fields from its row; a category counts as global exactly when its scope id
 * comes back as a null string.
 */
#include "core/records/ItemCategory.h"

QString ItemCategory::name() const
{
    return text(QLatin1StringView("name"));
}

QString ItemCategory::scopeSpaceId() const
{
    return optionalText(QLatin1StringView("scope_space_id")).value_or(QString());
}

bool ItemCategory::isGlobal() const
{
    return scopeSpaceId().isNull();
}

bool ItemCategory::isActive() const
{
    return flag(QLatin1StringView("is_active"));
}
