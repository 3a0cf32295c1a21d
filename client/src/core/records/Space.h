#pragma once

#include "core/records/ArchiveRecord.h"

/** A storage location; locations form one tree per building. */
class Space final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;

    /** The parent location's id, or a null string for a root. */
    QString parentId() const;
    QString name() const;
    /** The full path from the root as the service composes it; what is shown and sorted on. */
    QString path() const;
    /** Ids from the root down to and including this location. */
    QStringList pathIds() const;
    /** Opaque; sent back with operations that depend on this location. */
    QString pathToken() const;
    /** False when the location or one of its ancestors is out of use. */
    bool isPathActive() const;
    /** 0 for a root. */
    int depth() const;
    QString directionText() const;
    /** Members, not only administrators, may move the location as a whole. */
    bool isMovable() const;
    /** Whether this location is `spaceId` or lies under it. */
    bool liesUnder(const QString& spaceId) const;
};
