/*
 * Picks the sealer at build time: the Windows data-protection sealer, which ignores the folder, or
 * a libsodium sealer keyed by "sealing.key" inside the data folder.
 */
#include "host/platform/DefaultSealer.h"

#include <QDir>

#ifdef Q_OS_WIN
#include "host/platform/windows/DpapiSealer.h"
#else
#include "host/platform/portable/SodiumSealer.h"
#endif

std::unique_ptr<ISealer> makeDefaultSealer(const QString& dataFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dataFolder);
    return std::make_unique<DpapiSealer>();
#else
    return std::make_unique<SodiumSealer>(QDir(dataFolder).filePath(QStringLiteral("sealing.key")));
#endif
}
