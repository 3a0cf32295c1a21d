/*
 * Declares a read-only view of one correction row that adds typed column readers to the base
 * record; mode() reduces the mode text to a fixed set.
 */
#pragma once

#include "core/records/ArchiveRecord.h"

/** One correction or note appended to a history event. */
class EventCorrection final : public ArchiveRecord
{
public:
    enum class Mode
    {
        Note,
        Move,
        Details,
        Undo,
        Other
    };

    using ArchiveRecord::ArchiveRecord;

    QString targetEventId() const;
    QString actorNameSnapshot() const;
    QString createdAt() const;
    Mode mode() const;
    QString reason() const;
    std::optional<QString> note() const;
    QJsonObject replacement() const;
};
