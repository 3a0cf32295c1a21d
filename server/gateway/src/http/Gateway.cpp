/*
 * Runs the HTTP server and the shared request steps that the route modules use. A request is first
 * turned into a Caller by authenticate. transact then leases a pooled connection, opens a
 * transaction as the caller's role with the JWT claims set, runs the route's work, and commits or
 * rolls back. databaseError maps database failures through the SQLSTATE table. The catalogue is
 * cached under a mutex and reloaded on its own connection, at most once every two seconds when
 * refresh is requested. bind must succeed before serve, and stop ends serve.
 */
#include "http/Gateway.h"

#include "auth/Crypto.h"
#include "auth/Jwt.h"
#include "errors/SqlStateStatusMap.h"
#include "routes/Routes.h"

#include <httplib.h>

#include <iostream>

namespace korvane {

namespace {

// A request waits this long for a pooled connection before it is answered with 503 PGRST003.
constexpr auto poolWait = std::chrono::seconds(10);
// This is the minimum age of the cached catalogue before a refresh request reloads it.
constexpr auto catalogueRefreshInterval = std::chrono::seconds(2);

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

Gateway::Gateway(GatewayConfig config)
    : m_config(std::move(config))
    , m_server(std::make_unique<httplib::Server>())
    , m_pool(m_config.conninfo, static_cast<std::size_t>(std::max(1, m_config.settings.connections)))
{
    const std::size_t threads = static_cast<std::size_t>(std::max(2, m_config.settings.threads));
    m_server->new_task_queue = [threads] {
        return new httplib::ThreadPool(threads);
    };
    // Without it every keep-alive answer waits for the peer's delayed ACK (tens of milliseconds).
    m_server->set_tcp_nodelay(true);
    m_server->set_payload_max_length(m_config.settings.maxBodyBytes);
    m_server->set_read_timeout(30, 0);
    m_server->set_write_timeout(30, 0);
    // Each keep-alive connection holds a pool thread while idle, so the idle time stays short
    // while a busy connection may serve many requests.
    m_server->set_keep_alive_timeout(5);
    m_server->set_keep_alive_max_count(1000);
    registerRoutes();
}

Gateway::~Gateway() = default;

int Gateway::bind(int port)
{
    if (port == 0) {
        // Only the loopback address is bound; with port 0, httplib picks a free port and that port
        // is returned.
        return m_server->bind_to_any_port("127.0.0.1");
    }
    return m_server->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool Gateway::serve()
{
    // Blocks until stop() and relies on a prior successful bind.
    return m_server->listen_after_bind();
}

void Gateway::stop()
{
    m_server->stop();
}

void Gateway::sendJson(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

void Gateway::sendError(httplib::Response& res, const GatewayError& error)
{
    sendJson(res, error.status, error.toJson().dump());
}

GatewayError Gateway::databaseError(const db::PgResult& result, bool anonymous)
{
    const std::string state = result.sqlState();
    GatewayError error;
    error.status = httpStatusForSqlState(state, anonymous);
    error.code = state;
    // Only refusals and constraint or input errors pass the database's message through.
    if (sqlStateMessageIsPublic(state)) {
        error.message = result.message();
        // Application refusals choose their own detail and hint; a constraint's detail would echo row values.
        if (state == "P0001") {
            error.details = result.detail();
            error.hint = result.hint();
        }
    } else {
        // The real reason stays in the service log; callers get a stable generic text.
        std::cerr << "korvane-service: database error " << state << ": " << result.message() << '\n';
        // A 503 comes from SQLSTATE classes 08, 53 or 57, including the 08006 of a lost
        // connection.
        error.message = error.status == 503 ? "Database unavailable" : "Internal server error";
    }
    return error;
}

std::optional<Caller> Gateway::authenticate(const httplib::Request& req, httplib::Response& res) const
{
    const std::string apikey = req.get_header_value("apikey");
    // The apikey header is required on every request, even one that carries a valid token.
    if (apikey.empty() || !crypto::constantTimeEquals(apikey, m_config.settings.publishableKey)) {
        sendError(res,
            { 401,
                "PGRST301",
                apikey.empty() ? "No API key found in request" : "Invalid API key",
                std::nullopt,
                "Send the project's publishable key in the apikey header." });
        return std::nullopt;
    }
    Caller caller;
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.empty()) {
        // A request with no Authorization header is treated as an anonymous caller.
        return caller;
    }
    constexpr std::string_view bearer = "Bearer ";
    // The header must begin with the exact, case-sensitive "Bearer " and have at least one
    // character after it.
    if (authorization.size() <= bearer.size() || authorization.compare(0, bearer.size(), bearer) != 0) {
        sendError(res, { 401, "PGRST301", "Invalid authorization header", std::nullopt, std::nullopt });
        return std::nullopt;
    }
    const std::string token = authorization.substr(bearer.size());
    // Signed-out clients send the publishable key as their bearer token.
    if (crypto::constantTimeEquals(token, m_config.settings.publishableKey)) {
        return caller;
    }
    // The token is checked against the signing key at the current wall-clock second; expiry gets
    // its own code, PGRST303.
    const jwt::Verified verified = jwt::verify(token, m_config.signingKey, nowSeconds());
    if (!verified.claims) {
        const bool expired = verified.error == jwt::VerifyError::Expired;
        sendError(res,
            { 401,
                expired ? "PGRST303" : "PGRST301",
                expired ? "JWT expired" : "Invalid JWT",
                std::nullopt,
                std::nullopt });
        return std::nullopt;
    }
    const nlohmann::json& claims = *verified.claims;
    const std::string role = claims.value("role", std::string());
    // A valid token whose role is anon is treated the same as having no token.
    if (role == "anon") {
        return caller;
    }
    // Only authenticated tokens with a string sub become users; any other role, for example admin,
    // is refused with 401.
    if (role != "authenticated" || !claims.contains("sub") || !claims["sub"].is_string()) {
        sendError(res, { 401, "PGRST301", "Invalid JWT", std::nullopt, std::nullopt });
        return std::nullopt;
    }
    caller.anonymous = false;
    caller.claims = claims;
    caller.userId = claims["sub"].get<std::string>();
    caller.sessionId = claims.value("session_id", std::string());
    caller.email = claims.value("email", std::string());
    return caller;
}

std::optional<GatewayError> Gateway::transact(
    const std::string& role, const nlohmann::json& claims, bool readOnly, bool anonymous, const Work& work)
{
    // The Lease returns the connection to the pool when transact exits by any path, including an
    // exception.
    db::Lease connection = m_pool.acquire(poolWait);
    if (!connection) {
        return GatewayError {
            503, "PGRST003", "Timed out acquiring connection from connection pool.", std::nullopt, std::nullopt
        };
    }
    // role is one of our fixed request-role names, never caller text.
    const std::string begin = std::string(readOnly ? "begin isolation level read committed read only"
                                                   : "begin isolation level read committed")
        + "; set local statement_timeout = '30s'; set local role " + role;
    db::PgResult started = connection->exec(begin);
    // A retry happens only when the failure left the link unhealthy, and exec reconnects before
    // trying again.
    if (!started.ok() && !connection->healthy()) {
        // A pooled link may have died while idle (database restart); one fresh attempt is safe.
        started = connection->exec(begin);
    }
    if (!started.ok()) {
        // The rollback ends any partly started transaction before the connection goes back to the
        // pool.
        connection->exec("rollback");
        return databaseError(started, anonymous);
    }
    db::PgResult claimed =
        connection->execParams("select set_config('request.jwt.claims', $1, true)", { claims.dump() });
    if (!claimed.ok()) {
        connection->exec("rollback");
        return databaseError(claimed, anonymous);
    }
    std::optional<GatewayError> failure;
    try {
        // Exceptions from work roll back and are rethrown to the exception handler, which answers
        // 500.
        failure = work(*connection);
    } catch (...) {
        connection->exec("rollback");
        throw;
    }
    if (failure) {
        connection->exec("rollback");
        return failure;
    }
    db::PgResult committed = connection->exec("commit");
    if (!committed.ok()) {
        // The rollback keeps the connection from re-entering the pool inside an open transaction.
        connection->exec("rollback");
        return databaseError(committed, anonymous);
    }
    return std::nullopt;
}

std::shared_ptr<const db::Catalogue> Gateway::catalogue(bool refresh)
{
    std::lock_guard lock(m_catalogueMutex);
    const auto now = std::chrono::steady_clock::now();
    // The cache is served unless refresh is set and the last load is at least 2 s old. For
    // example, after a load at t=0, a refresh at t=1.5 gets the cache and one at t=2 reloads. With
    // no catalogue yet, every call loads.
    if (m_catalogue && (!refresh || now - m_catalogueLoaded < catalogueRefreshInterval)) {
        return m_catalogue;
    }
    // A separate connection means loading never waits on the pool. The mutex stays held, so
    // concurrent callers wait for this load.
    db::PgConnection connection(m_config.conninfo);
    std::string error;
    auto loaded = db::Catalogue::load(connection, m_config.settings.exposedSchema, error);
    if (loaded) {
        m_catalogue = std::make_shared<const db::Catalogue>(std::move(*loaded));
        m_catalogueLoaded = now;
    } else {
        // On failure the old catalogue, or null, is returned and the load time is left unchanged,
        // so the next refresh retries at once.
        std::cerr << "korvane-service: cannot read the schema catalogue: " << error << '\n';
    }
    return m_catalogue;
}

void Gateway::registerRoutes()
{
    httplib::Server& server = *m_server;
    // Any exception escaping a handler is logged and answered as 500 PGRST000, and its text stays
    // out of the response.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            if (ep) {
                std::rethrow_exception(ep);
            }
        } catch (const std::exception& e) {
            std::cerr << "korvane-service: request failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "korvane-service: request failed\n";
        }
        sendError(res, GatewayError::internal());
    });
    // httplib answers some faults itself (no route, body too large, malformed request) with an
    // empty body; give them the service's error shape.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A body a handler already wrote is left untouched.
        if (!res.body.empty()) {
            return;
        }
        switch (res.status) {
        case 404:
            sendError(res, { 404, "PGRST125", "Invalid path specified in request URL", std::nullopt, std::nullopt });
            break;
        case 413:
            sendError(res, { 413, "PGRST413", "Request body too large", std::nullopt, std::nullopt });
            break;
        case 400:
            sendError(res, { 400, "PGRST100", "Malformed request", std::nullopt, std::nullopt });
            break;
        default:
            // Other failure statuses keep their number with a generic PGRST000 body; statuses
            // below 400 are left as they are.
            if (res.status >= 400) {
                sendError(res, { res.status, "PGRST000", "Request failed", std::nullopt, std::nullopt });
            }
            break;
        }
    });
    registerAuthRoutes(server, *this);
    registerRestReadRoutes(server, *this);
    registerRpcRoutes(server, *this);
    registerStorageRoutes(server, *this);
    registerAccountAdminRoutes(server, *this);
}

} // namespace korvane
