#pragma once

#include <QString>

#include <functional>
#include <optional>

/**
 * Where sealed session files live: the first set of LOCALAPPDATA, XDG_DATA_HOME and
 * HOME/.local/share, then "KorvaneData". An empty variable counts as unset.
 */
class StorageFolder
{
public:
    using Environment = std::function<QString(const char* name)>;

    /** Reads the real process environment. */
    static Environment processEnvironment();

    explicit StorageFolder(Environment env = processEnvironment());

    /** The "KorvaneData" folder, or nothing when no base folder is known. */
    std::optional<QString> dataFolder() const;
    /** The "KorvaneData/sessions" folder. */
    std::optional<QString> sessionsFolder() const;

private:
    Environment m_env;
};
