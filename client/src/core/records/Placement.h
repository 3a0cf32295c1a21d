#pragma once

#include "core/records/ArchiveRecord.h"

/** A quantity of one item at one location, with its on-site check state. */
class Placement final : public ArchiveRecord
{
public:
    enum class LocationState
    {
        Verified,
        NotFound,
        /** Any other stored value, the empty one included. */
        Pending
    };

    using ArchiveRecord::ArchiveRecord;

    QString itemId() const;
    QString spaceNodeId() const;
    /** 1 to 1,000,000,000; 0 when the row holds no whole number. */
    qint64 quantity() const;
    LocationState locationState() const;
    /** The last check's time only when it passes CheckTime validation; otherwise nothing. */
    std::optional<QString> checkedAt() const;
    /** The same time in milliseconds since 1970, for sorting. */
    std::optional<qint64> checkedAtMsecs() const;
    QString checkerNameSnapshot() const;
    std::optional<QString> checkNote() const;
    std::optional<QString> closedAt() const;
};
