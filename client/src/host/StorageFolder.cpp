/*
 * Resolves where sealed session files live from an injectable environment lookup, so tests can
 * supply their own variables; sessionsFolder builds on dataFolder, so both give nothing together
 * when no base folder is found.
 */
#include "host/StorageFolder.h"

#include <QDir>
#include <QtGlobal>

StorageFolder::Environment StorageFolder::processEnvironment()
{
    return [](const char* name) {
        return qEnvironmentVariable(name);
    };
}

StorageFolder::StorageFolder(Environment env)
    : m_env(std::move(env))
{ }

std::optional<QString> StorageFolder::dataFolder() const
{
    QString base = m_env("LOCALAPPDATA");
    if (base.isEmpty()) {
        base = m_env("XDG_DATA_HOME");
    }
    // Reached only when both earlier variables are empty; HOME "/home/u" gives the base
    // "/home/u/.local/share".
    if (base.isEmpty()) {
        const QString home = m_env("HOME");
        if (!home.isEmpty()) {
            base = home + QStringLiteral("/.local/share");
        }
    }
    if (base.isEmpty()) {
        return std::nullopt;
    }
    return QDir(base).filePath(QStringLiteral("KorvaneData"));
}

std::optional<QString> StorageFolder::sessionsFolder() const
{
    const auto data = dataFolder();
    if (!data) {
        return std::nullopt;
    }
    return QDir(*data).filePath(QStringLiteral("sessions"));
}
