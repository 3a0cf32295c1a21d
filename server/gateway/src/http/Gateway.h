#pragma once

#include "cluster/DataFolder.h"
#include "db/Catalogue.h"
#include "db/ConnectionPool.h"
#include "errors/GatewayError.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace korvane {

struct GatewayConfig
{
    Settings settings;
    std::string signingKey;
    std::string conninfo; // as the login role that switches into the request roles
    std::filesystem::path storageRoot;
};

/** Who is asking: a verified access token, or nobody (anon). */
struct Caller
{
    bool anonymous = true;
    nlohmann::json claims = nlohmann::json::object();
    std::string userId;
    std::string sessionId;
    std::string email;
    std::string role() const
    {
        return anonymous ? "anon" : "authenticated";
    }
};

/**
 * The HTTP front of the service. Every request: publishable key check, token check, one pooled
 * connection, one transaction with the caller's role and claims, then the route's SQL.
 */
class Gateway
{
public:
    explicit Gateway(GatewayConfig config);
    ~Gateway();

    /** Binds 127.0.0.1:port (0 = any free port); returns the bound port or -1. */
    int bind(int port);
    /** Serves until stop(); blocking. */
    bool serve();
    void stop();

    // Used by the routes.
    const Settings& settings() const
    {
        return m_config.settings;
    }
    const std::string& signingKey() const
    {
        return m_config.signingKey;
    }
    const std::filesystem::path& storageRoot() const
    {
        return m_config.storageRoot;
    }

    /** Checks apikey and Authorization; on refusal writes the answer and returns nullopt. */
    std::optional<Caller> authenticate(const httplib::Request& req, httplib::Response& res) const;

    using Work = std::function<std::optional<GatewayError>(db::PgConnection&)>;
    /**
     * Runs work in one transaction as role with the given claims; work returning an error rolls
     * back. Returns the error to answer with, or nullopt after a successful commit.
     */
    std::optional<GatewayError> transact(
        const std::string& role, const nlohmann::json& claims, bool readOnly, bool anonymous, const Work& work);

    /** The current whitelist; reloaded (rate-limited) when refresh is set, e.g. after a miss. */
    std::shared_ptr<const db::Catalogue> catalogue(bool refresh = false);

    static void sendJson(httplib::Response& res, int status, const std::string& body);
    static void sendError(httplib::Response& res, const GatewayError& error);
    static GatewayError databaseError(const db::PgResult& result, bool anonymous);

private:
    void registerRoutes();

    GatewayConfig m_config;
    std::unique_ptr<httplib::Server> m_server;
    db::ConnectionPool m_pool;
    std::mutex m_catalogueMutex;
    std::shared_ptr<const db::Catalogue> m_catalogue;
    std::chrono::steady_clock::time_point m_catalogueLoaded {};
};

} // namespace korvane
