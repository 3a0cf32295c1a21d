#pragma once

#include "core/records/ArchiveRecord.h"

/** One photo of an item or of a location (exactly one of the two owns it). */
class ArchiveImage final : public ArchiveRecord
{
public:
    using ArchiveRecord::ArchiveRecord;

    /** The owning item, or a null string. */
    QString itemId() const;
    /** The owning location, or a null string. */
    QString spaceNodeId() const;
    QString caption() const;
    /** The object's path in the archive-images bucket. */
    QString objectPath() const;
    /** The uploader's profile id. */
    QString createdBy() const;
    QString creatorNameSnapshot() const;
    QString status() const;
    bool isReady() const;
    QString createdAt() const;
};
