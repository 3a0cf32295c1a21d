#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <variant>

#include "core/records/ArchiveSnapshot.h"
#include "service/ArchiveReadError.h"
#include "service/ArchiveTableReader.h"

class ServiceClient;

struct ArchiveLoadRequest
{
    /** The building asked for; empty to take the first one the user sees. */
    QString buildingId;
    /** The signed-in session's user id: the profile of this user is the snapshot's. */
    QString sessionUserId;
    /** Limits for each source's read (the abort handle is not used). */
    ArchiveReadOptions readOptions;
};

using ArchiveLoadResult = std::variant<ArchiveSnapshotPtr, ArchiveReadError>;

/**
 * Loads the snapshot of one building. With a building asked for, its four tables (locations,
 * items, placements, categories) are read at once, alongside buildings, profiles and
 * memberships. The building is the one asked for when the user still sees it, else the first
 * by id; a read started for a building that is not taken is dropped. The snapshot's profile is
 * the row of the session's user: without it, or without any building, the load fails with
 * NoAccess and accessDenied. The first failing read fails the whole load and nothing of it is
 * delivered. Assembly runs off the calling thread; `done` runs once on the calling thread,
 * never inside this call, and not at all once `context` is gone.
 */
void loadArchive(ServiceClient& client,
    const ArchiveLoadRequest& request,
    QObject* context,
    std::function<void(const ArchiveLoadResult&)> done);
