#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <variant>

#include "service/AbortHandle.h"
#include "service/ArchiveReadError.h"

class ServiceClient;

/** The tables and views the archive reader pages through. */
enum class ArchiveSource
{
    Buildings,
    Profiles,
    /** Keyed by (building_id, profile_id). */
    Memberships,
    SpacePaths,
    /** Only items not in the recycle bin. */
    Items,
    /** Only open placements. */
    Placements,
    /** Only active categories. */
    ItemCategories,
    ItemTrash
};

struct ArchiveReadOptions
{
    /** Rows per page, 1 to 500. */
    int pageSize = 500;
    /** The whole read, every page included. */
    int wholeReadMs = 60'000;
    /** One page. */
    int pageMs = 15'000;
    /** Ends the read as failed; nothing is delivered after the callback. */
    QPointer<AbortHandle> abort;
};

using ArchiveRows = QList<QJsonObject>;
using ArchiveReadResult = std::variant<ArchiveRows, ArchiveReadError>;

/** At most this many rows are read from one source. */
inline constexpr qsizetype ArchiveMaxRows = 100'000;

/** The table or view name of a source. */
QString archiveSourceTable(ArchiveSource source);

/**
 * Reads every row of `source` (of `buildingId` when it is not empty) in key order, page by
 * page with an exact count and a keyset cursor, and refuses anything not provably complete:
 * - a service error, a lost connection or a time limit passed: Failed, with accessDenied for
 *   401, 403 and code 42501. A 401 is first answered by refreshing the session and asking for
 *   the same page once more, so an access token that merely expired is no refusal;
 * - an answer that is not a list, lacks the count, counts fewer rows than it holds, or holds
 *   none while rows remain; a key that is no record id or does not follow the previous key:
 *   Incomplete;
 * - more than ArchiveMaxRows rows: TooLarge; a bad page size: InvalidQuery.
 * Pages are parsed off the calling thread. `done` runs once, on the calling thread, never
 * inside this call, and not at all once `context` is gone.
 */
void readArchiveTable(ServiceClient& client,
    ArchiveSource source,
    const QString& buildingId,
    const ArchiveReadOptions& options,
    QObject* context,
    std::function<void(const ArchiveReadResult&)> done);
