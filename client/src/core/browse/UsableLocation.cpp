#include "core/browse/UsableLocation.h"

#include "core/records/ArchiveSnapshot.h"

bool isUsableLocation(const ArchiveSnapshot& snapshot, const QString& spaceId)
{
    const Space* space = snapshot.space(spaceId);
    if (space == nullptr || !space->isPathActive()) {
        return false;
    }
    // An ancestor that went out of use, or that this snapshot no longer holds, makes the whole
    // branch unreachable even while the row itself still says active.
    const QStringList pathIds = space->pathIds();
    for (const QString& id : pathIds) {
        const Space* step = snapshot.space(id);
        if (step == nullptr || !step->isPathActive()) {
            return false;
        }
    }
    return true;
}
