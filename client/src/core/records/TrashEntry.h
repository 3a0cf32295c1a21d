#pragma once

#include <QList>

#include "core/records/ArchiveRecord.h"

/** An item in the recycle bin; its id is the trashed item's id. */
class TrashEntry final : public ArchiveRecord
{
public:
    /** Where the item lay, and how many, when it was trashed. */
    struct FormerPlacement
    {
        QString path;
        qint64 quantity = 0;

        bool operator==(const FormerPlacement&) const = default;
    };

    using ArchiveRecord::ArchiveRecord;

    QString itemName() const;
    /** Sent back as the expected item version on restore; 0 when missing. */
    qint64 itemVersion() const;
    QString reason() const;
    QString deletedAt() const;
    QString deletedByName() const;
    QList<FormerPlacement> placements() const;
};
