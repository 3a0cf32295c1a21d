#pragma once

#include <QStringList>

#include "core/records/ArchiveRecord.h"

/** One recorded operation, with the state before and after it. */
class HistoryEvent final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;

    /** The kinds the service records, in their wire spelling. */
    static const QStringList& knownKinds();

    /** The raw kind; a kind outside knownKinds() is shown as it is. */
    QString kind() const;
    bool isKnownKind() const;
    QString occurredAt() const;
    QString actorProfileId() const;
    QString actorNameSnapshot() const;
    /** The item the event is about, or a null string. */
    QString itemId() const;
    /** The location the event is about, or a null string. */
    QString spaceNodeId() const;
    std::optional<qint64> quantity() const;
    QJsonObject beforeSnapshot() const;
    QJsonObject afterSnapshot() const;
    /** The item ids listed under affected_item_ids in both snapshots, before first, without repeats. */
    QStringList affectedItemIds() const;
    qint64 correctionCount() const;
    std::optional<QString> correctionNote() const;
    /** Set when this event is an execution step of a correction. */
    QString correctionParentId() const;
    std::optional<QString> correctionMode() const;
    /** An event already corrected, or itself a step of a correction, takes no further corrections. */
    bool canBeCorrected() const;
};
