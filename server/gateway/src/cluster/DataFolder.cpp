/*
 * Maps a service data folder to its file paths and reads and writes the files it holds. Settings
 * converts to and from JSON, and any missing key falls back to the member's default. Settings and
 * the signing key are written to a .tmp file and then renamed into place, so readers see either
 * the old or the new file, never a partial one. resolveDataPath checks a --data argument against
 * the quoting and length limits that conninfo and the cluster's socket rely on.
 */
#include "cluster/DataFolder.h"

#include "auth/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane {

nlohmann::json Settings::toJson() const
{
    return {
        { "publishable_key", publishableKey },
        { "signin_domain", signInDomain },
        { "port", port },
        { "minimum_client_version", minimumClientVersion },
        { "exposed_schema", exposedSchema },
        { "access_token_seconds", accessTokenSeconds },
        { "refresh_reuse_window_seconds", refreshReuseWindowSeconds },
        { "threads", threads },
        { "connections", connections },
        { "max_body_bytes", maxBodyBytes },
    };
}

Settings Settings::fromJson(const nlohmann::json& json)
{
    Settings s;
    // json.value returns the default for an absent key but throws when the key holds an
    // incompatible type.
    s.publishableKey = json.value("publishable_key", s.publishableKey);
    s.signInDomain = json.value("signin_domain", s.signInDomain);
    s.port = json.value("port", s.port);
    s.minimumClientVersion = json.value("minimum_client_version", s.minimumClientVersion);
    s.exposedSchema = json.value("exposed_schema", s.exposedSchema);
    s.accessTokenSeconds = json.value("access_token_seconds", s.accessTokenSeconds);
    s.refreshReuseWindowSeconds = json.value("refresh_reuse_window_seconds", s.refreshReuseWindowSeconds);
    s.threads = json.value("threads", s.threads);
    s.connections = json.value("connections", s.connections);
    s.maxBodyBytes = json.value("max_body_bytes", s.maxBodyBytes);
    return s;
}

DataFolder::DataFolder(std::filesystem::path root)
    : m_root(std::move(root))
{ }

bool DataFolder::initialised() const
{
    // A cluster without both JSON files does not count as initialised.
    return std::filesystem::exists(clusterDir() / "PG_VERSION") && std::filesystem::exists(settingsFile())
        && std::filesystem::exists(secretsFile());
}

Settings DataFolder::loadSettings() const
{
    std::ifstream in(settingsFile());
    if (!in) {
        throw std::runtime_error("no settings in " + m_root.string() + " (run init first)");
    }
    // Parsing without exceptions yields a discarded value on bad JSON, which then fails is_object.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        throw std::runtime_error("settings file is damaged: " + settingsFile().string());
    }
    return Settings::fromJson(json);
}

void DataFolder::saveSettings(const Settings& settings) const
{
    const auto tmp = settingsFile().string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << settings.toJson().dump(2) << '\n';
        if (!out) {
            throw std::runtime_error("cannot write " + tmp);
        }
    }
    std::filesystem::rename(tmp, settingsFile());
}

void DataFolder::ensureSecrets() const
{
    if (std::filesystem::exists(secretsFile())) {
        signingKey(); // fails loudly on a damaged file instead of silently replacing the key
        return;
    }
    // 48 random bytes encode to 64 base64url characters, above the 32-byte minimum that signingKey
    // checks after decoding.
    const nlohmann::json secrets = { { "jwt_secret", crypto::base64UrlEncode(crypto::randomBytes(48)) } };
    const std::string text = secrets.dump(2) + "\n";
    const auto tmp = secretsFile().string() + ".tmp";
    // Created with mode 0600 from the start, so the key is never readable by others even briefly.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + tmp);
    }
    ::fchmod(fd, 0600);
    // fsync puts the bytes on disk before the rename makes the file visible under its final name.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        std::filesystem::remove(tmp);
        throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, secretsFile());
}

std::string DataFolder::signingKey() const
{
    std::ifstream in(secretsFile());
    if (!in) {
        throw std::runtime_error("no secrets in " + m_root.string() + " (run init first)");
    }
    const auto json = nlohmann::json::parse(in, nullptr, false);
    std::string key;
    // A missing key, a non-string value, undecodable text or fewer than 32 decoded bytes all count
    // as damage.
    if (!json.is_object() || !json.contains("jwt_secret") || !json["jwt_secret"].is_string()
        || !crypto::base64UrlDecode(json["jwt_secret"].get<std::string>(), key) || key.size() < 32) {
        throw std::runtime_error("secrets file is damaged: " + secretsFile().string());
    }
    return key;
}

// A host that starts with / is a socket directory for libpq; port 5432 matches the cluster's
// configuration.
std::string DataFolder::conninfo(const std::string& user) const
{
    // Values are single-quoted for libpq; the folder path was checked to hold no quote or backslash.
    return "host='" + socketDir().string() + "' port=5432 dbname=postgres user=" + user
        + " application_name=korvane-service connect_timeout=10 options='-c client_min_messages=warning -c "
          "TimeZone=UTC'";
}

std::filesystem::path resolveDataPath(const std::string& argument)
{
    if (argument.empty()) {
        throw std::runtime_error("--data needs a folder");
    }
    if (argument.find_first_of("'\\\"\n") != std::string::npos) {
        throw std::runtime_error("the data folder path must not contain quotes, backslashes or newlines");
    }
    auto path = std::filesystem::absolute(argument).lexically_normal();
    // A trailing separator leaves an empty filename; for example /var/tmp/k/ becomes /var/tmp/k.
    if (path.has_filename() == false && path.has_parent_path()) {
        path = path.parent_path();
    }
    // The cluster's socket file lives in the folder: keep room below the 107-byte socket path limit.
    if (path.string().size() > 80) {
        throw std::runtime_error(
            "the data folder path is too long for the database socket (at most 80 bytes): " + path.string());
    }
    return path;
}

} // namespace korvane
