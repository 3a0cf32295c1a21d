#pragma once

#include "core/records/ArchiveRecord.h"

/** A profile's place in a building; keyed by (building id, profile id). */
class Membership final : public ArchiveRecord
{
public:
    enum class Role
    {
        Admin,
        Member,
        Other
    };

    using ArchiveRecord::ArchiveRecord;

    QString profileId() const;
    Role role() const;
};
