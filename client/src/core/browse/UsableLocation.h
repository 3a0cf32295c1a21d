#pragma once

#include <QString>

class ArchiveSnapshot;

/**
 * Whether `spaceId` names a location of the snapshot that can be opened: its path is active
 * and every location on its path is in the snapshot with an active path. The empty id (all
 * locations) is not a location and is never usable.
 */
bool isUsableLocation(const ArchiveSnapshot& snapshot, const QString& spaceId);
