#pragma once

#include <QString>

#include "core/common/BuildSettings.h"

/** Fixed facts about the program. */
namespace AppInfo {

inline QString identifier()
{
    return QStringLiteral("local.vireo.korvane");
}
inline QString productName()
{
    return QStringLiteral("Korvane");
}
inline QString version()
{
    return QStringLiteral(KORVANE_VERSION);
}

} // namespace AppInfo
