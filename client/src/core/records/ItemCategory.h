#pragma once

#include "core/records/ArchiveRecord.h"

/** An item category: global, or scoped to one location and everything under it. */
class ItemCategory final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;

    QString name() const;
    /** The scope location's id, or a null string for a global category. */
    QString scopeSpaceId() const;
    bool isGlobal() const;
    bool isActive() const;
};
