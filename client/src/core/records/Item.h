#pragma once

#include "core/records/ArchiveRecord.h"

/** A thing, or a stock of like things, held in the archive. */
class Item final : public ArchiveRecord
{
public:
    enum class TrackingMode
    {
        /** One piece: every placement has quantity 1. */
        Individual,
        /** Counted; may be split over several places. */
        Quantity,
        Other
    };

    using ArchiveRecord::ArchiveRecord;

    QString name() const;
    QString unit() const;
    QString note() const;
    /** The category's id, or a null string for an unclassified item. */
    QString categoryId() const;
    TrackingMode trackingMode() const;
    /** Time stamp of entry, as the service wrote it. */
    QString createdAt() const;
    /** Set while the item is in the recycle bin. */
    std::optional<QString> deletedAt() const;
};
