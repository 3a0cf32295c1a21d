#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

/** Service settings kept in the data folder (not secret). */
struct Settings
{
    std::string publishableKey = "sb_publishable_KorvaneLocalDevKey0000000000000";
    std::string signInDomain = "accounts.korvane.local";
    int port = 54321;
    std::string minimumClientVersion = "0.4.0";
    std::string exposedSchema = "public";
    int accessTokenSeconds = 3600;
    int refreshReuseWindowSeconds = 10;
    int threads = 16;
    int connections = 4;
    std::size_t maxBodyBytes = 1024 * 1024;

    nlohmann::json toJson() const;
    static Settings fromJson(const nlohmann::json& json);
};

/**
 * Layout of a service data folder:
 *   settings.json   Settings (0644)
 *   secrets.json    token signing key (0600, never logged)
 *   pgdata/         the PostgreSQL cluster; its unix socket lives in the folder itself
 *   storage/<bucket>/...   stored objects
 *   run.lock        held (flock) by the one running gateway
 */
class DataFolder
{
public:
    explicit DataFolder(std::filesystem::path root);

    const std::filesystem::path& root() const
    {
        return m_root;
    }
    std::filesystem::path clusterDir() const
    {
        return m_root / "pgdata";
    }
    std::filesystem::path socketDir() const
    {
        return m_root;
    }
    std::filesystem::path logFile() const
    {
        return m_root / "postgres.log";
    }
    std::filesystem::path storageDir() const
    {
        return m_root / "storage";
    }
    std::filesystem::path lockFile() const
    {
        return m_root / "run.lock";
    }
    std::filesystem::path settingsFile() const
    {
        return m_root / "settings.json";
    }
    std::filesystem::path secretsFile() const
    {
        return m_root / "secrets.json";
    }
    bool initialised() const;

    Settings loadSettings() const;
    void saveSettings(const Settings& settings) const;

    /** Creates the signing key once (0600); an existing key is kept. */
    void ensureSecrets() const;
    /** The raw HS256 signing key; throws when the secrets file is missing or unreadable. */
    std::string signingKey() const;

    /** libpq connection string for the cluster's socket. */
    std::string conninfo(const std::string& user) const;

private:
    std::filesystem::path m_root;
};

/** Resolves a --data argument to an absolute, normalised path. */
std::filesystem::path resolveDataPath(const std::string& argument);

} // namespace korvane
