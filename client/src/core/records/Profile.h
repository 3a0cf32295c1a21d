#pragma once

#include "core/records/ArchiveRecord.h"

/** The signed-in user's own profile. */
class Profile final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;

    /** The sign-in user id this profile belongs to. */
    QString authUserId() const;
    /** The nickname, at most 120 characters. */
    QString displayName() const;
};
