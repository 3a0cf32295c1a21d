#pragma once

#include "core/records/ArchiveRecord.h"

/** A building (management space): one archive. Only its id is relied on. */
class Building final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;
};
