/*
 * Exposes one image row's columns through the base record's typed readers. Nullable ids collapse
 * to a null string when absent, null or not text, and readiness is decided from the status text
 * alone.
 */
#include "core/records/ArchiveImage.h"

QString ArchiveImage::itemId() const
{
    return optionalText(QLatin1StringView("item_id")).value_or(QString());
}

QString ArchiveImage::spaceNodeId() const
{
    return optionalText(QLatin1StringView("space_node_id")).value_or(QString());
}

QString ArchiveImage::caption() const
{
    return text(QLatin1StringView("caption"));
}

QString ArchiveImage::objectPath() const
{
    return text(QLatin1StringView("object_path"));
}

QString ArchiveImage::createdBy() const
{
    return optionalText(QLatin1StringView("created_by")).value_or(QString());
}

QString ArchiveImage::creatorNameSnapshot() const
{
    return text(QLatin1StringView("creator_name_snapshot"));
}

QString ArchiveImage::status() const
{
    return text(QLatin1StringView("status"));
}

bool ArchiveImage::isReady() const
{
    // Only the exact lowercase "ready" counts; a missing or non-text status reads as a null string
    // and so is not ready.
    return status() == u"ready";
}

QString ArchiveImage::createdAt() const
{
    return text(QLatin1StringView("created_at"));
}
