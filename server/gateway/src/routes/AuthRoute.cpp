/*
 * Implements the password and refresh-token grants, logout and current-user lookup over HTTP. Each
 * handler does its database work inside gateway.transact under the service_role claims. It
 * collects results and refusal flags through captured locals and picks the response only after
 * transact returns. A successful grant goes through sessionBody, which signs a fresh access token
 * and packs it with the session's refresh token and the user that loadUser filled in.
 */
#include "auth/Jwt.h"
#include "http/Gateway.h"
#include "routes/Routes.h"

#include <httplib.h>

namespace korvane {

namespace {

// These claims are used for every transact in this file, so the auth functions run as service_role
// rather than as the caller.
const nlohmann::json serviceClaims = { { "role", "service_role" } };

void sendAuthError(httplib::Response& res, int status, const std::string& error, const std::string& description)
{
    Gateway::sendJson(res, status, nlohmann::json { { "error", error }, { "error_description", description } }.dump());
}

void sendInvalidCredentials(httplib::Response& res)
{
    // The same answer for an unknown account and a wrong password.
    sendAuthError(res, 400, "invalid_grant", "Invalid login credentials");
}

// Server-side errors get a fixed description so database messages are not echoed back. Errors
// below 500 pass their message through.
void sendGatewayFailure(httplib::Response& res, const GatewayError& error)
{
    sendAuthError(res,
        error.status,
        error.status >= 500 ? "server_error" : "invalid_request",
        error.status >= 500 ? "The sign-in service is unavailable" : error.message);
}

struct SessionRow
{
    std::string userId;
    std::string sessionId;
    std::string refreshToken;
    nlohmann::json user;
};

// The lifetime comes from settings. With accessTokenSeconds 3600 and now at 1000, exp and
// expires_at are 4600 and expires_in is 3600. The email claim is empty when the user object has no
// email.
std::string sessionBody(const Gateway& gateway, const SessionRow& s)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int lifetime = gateway.settings().accessTokenSeconds;
    const std::string email = s.user.value("email", std::string());
    const nlohmann::json claims = {
        { "aud", "authenticated" },
        { "exp", now + lifetime },
        { "iat", now },
        { "iss", "korvane-service/auth/v1" },
        { "sub", s.userId },
        { "email", email },
        { "role", "authenticated" },
        { "aal", "aal1" },
        { "session_id", s.sessionId },
        { "is_anonymous", false },
    };
    nlohmann::json body = {
        { "access_token", jwt::sign(claims, gateway.signingKey()) },
        { "token_type", "bearer" },
        { "expires_in", lifetime },
        { "expires_at", now + lifetime },
        { "refresh_token", s.refreshToken },
        { "user", s.user },
    };
    return body.dump();
}

// Parses without throwing. Invalid JSON and non-object JSON such as an array both get the same 400
// and return no value.
std::optional<nlohmann::json> parseBody(const httplib::Request& req, httplib::Response& res)
{
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        sendAuthError(res, 400, "invalid_request", "Could not parse request body as JSON");
        return std::nullopt;
    }
    return body;
}

// Fills s.user from the JSON text returned for s.userId. No row or a null answer gives a 400
// user_not_found, while a database failure is mapped by Gateway::databaseError.
std::optional<GatewayError> loadUser(db::PgConnection& c, SessionRow& s)
{
    db::PgResult user = c.execParams("select auth.get_user($1::uuid)::text", { s.userId });
    if (!user.ok()) {
        return Gateway::databaseError(user, false);
    }
    if (user.rows() != 1 || user.isNull(0, 0)) {
        return GatewayError { 400, "user_not_found", "User not found", std::nullopt, std::nullopt };
    }
    s.user = nlohmann::json::parse(user.value(0, 0));
    return std::nullopt;
}

void passwordGrant(Gateway& gateway, const nlohmann::json& body, httplib::Response& res)
{
    if (!body.contains("email") || !body["email"].is_string() || !body.contains("password")
        || !body["password"].is_string()) {
        sendAuthError(res, 400, "invalid_request", "email and password are required");
        return;
    }
    SessionRow session;
    bool refused = false;
    // Every P0001 from sign_in_with_password counts as a refusal and takes precedence over the
    // returned error. An unknown account and a wrong password therefore both answer invalid_grant.
    auto failure = gateway.transact("service_role", serviceClaims, false, false, [&](db::PgConnection& c) {
        db::PgResult r =
            c.execParams("select user_id, session_id, refresh_token from auth.sign_in_with_password($1, $2)",
                { body["email"].get<std::string>(), body["password"].get<std::string>() });
        if (!r.ok()) {
            if (r.sqlState() == "P0001") {
                refused = true;
            }
            return std::optional(Gateway::databaseError(r, false));
        }
        // Reads the first row's columns in select order. They feed loadUser and then sessionBody.
        session.userId = r.value(0, 0);
        session.sessionId = r.value(0, 1);
        session.refreshToken = r.value(0, 2);
        return loadUser(c, session);
    });
    if (refused) {
        sendInvalidCredentials(res);
    } else if (failure) {
        sendGatewayFailure(res, *failure);
    } else {
        Gateway::sendJson(res, 200, sessionBody(gateway, session));
    }
}

void refreshGrant(Gateway& gateway, const nlohmann::json& body, httplib::Response& res)
{
    if (!body.contains("refresh_token") || !body["refresh_token"].is_string()) {
        sendAuthError(res, 400, "invalid_request", "refresh_token is required");
        return;
    }
    SessionRow session;
    std::string refusal;
    // A refusal still commits: detecting reuse revokes the whole session, and that must stick.
    auto failure = gateway.transact("service_role", serviceClaims, false, false, [&](db::PgConnection& c) {
        // The reuse window in seconds is sent as text and cast to int to build the interval.
        db::PgResult r = c.execParams("select user_id, session_id, refresh_token, error "
                                      "from auth.rotate_refresh_token($1, make_interval(secs => $2::int))",
            { body["refresh_token"].get<std::string>(), std::to_string(gateway.settings().refreshReuseWindowSeconds) });
        if (!r.ok()) {
            return std::optional(Gateway::databaseError(r, false));
        }
        // A non-null error column is a refusal, but the lambda returns no error for it.
        if (!r.isNull(0, 3)) {
            refusal = r.value(0, 3);
            return std::optional<GatewayError>();
        }
        session.userId = r.value(0, 0);
        session.sessionId = r.value(0, 1);
        session.refreshToken = r.value(0, 2);
        return loadUser(c, session);
    });
    // A failure wins over a refusal. REFRESH_TOKEN_REUSED gets its own description, and any other
    // refusal text is reported as not found.
    if (failure) {
        sendGatewayFailure(res, *failure);
    } else if (refusal == "REFRESH_TOKEN_REUSED") {
        sendAuthError(res, 400, "invalid_grant", "Invalid Refresh Token: Already Used");
    } else if (!refusal.empty()) {
        sendAuthError(res, 400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found");
    } else {
        Gateway::sendJson(res, 200, sessionBody(gateway, session));
    }
}

// Yields a caller only when it is not anonymous. When authenticate yields nothing, this function
// adds nothing further to res.
std::optional<Caller> signedInCaller(Gateway& gateway, const httplib::Request& req, httplib::Response& res)
{
    auto caller = gateway.authenticate(req, res);
    if (!caller) {
        return std::nullopt;
    }
    if (caller->anonymous) {
        sendAuthError(res, 401, "no_authorization", "This endpoint requires a Bearer token");
        return std::nullopt;
    }
    return caller;
}

} // namespace

void registerAuthRoutes(httplib::Server& server, Gateway& gateway)
{
    server.Post("/auth/v1/token", [&gateway](const httplib::Request& req, httplib::Response& res) {
        // Unlike logout and user lookup, an anonymous caller passes here. Only a failed
        // authenticate stops the request.
        if (!gateway.authenticate(req, res)) {
            return;
        }
        // grant_type is read from the request parameters, not the JSON body, and is checked before
        // the body is parsed.
        const std::string grant = req.get_param_value("grant_type");
        if (grant != "password" && grant != "refresh_token") {
            sendAuthError(res, 400, "unsupported_grant_type", "grant_type must be password or refresh_token");
            return;
        }
        auto body = parseBody(req, res);
        if (!body) {
            return;
        }
        if (grant == "password") {
            passwordGrant(gateway, *body, res);
        } else {
            refreshGrant(gateway, *body, res);
        }
    });

    server.Post("/auth/v1/logout", [&gateway](const httplib::Request& req, httplib::Response& res) {
        auto caller = signedInCaller(gateway, req, res);
        if (!caller) {
            return;
        }
        // A missing scope means local, and any other value is refused.
        const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "local";
        if (scope != "local") {
            sendAuthError(res, 400, "invalid_request", "Only scope=local is supported");
            return;
        }
        // With no session id in the caller there is nothing to end, and the answer is still 204.
        if (!caller->sessionId.empty()) {
            auto failure = gateway.transact("service_role", serviceClaims, false, false, [&](db::PgConnection& c) {
                db::PgResult r = c.execParams("select auth.end_session($1::uuid)", { caller->sessionId });
                return r.ok() ? std::nullopt : std::optional(Gateway::databaseError(r, false));
            });
            if (failure) {
                sendGatewayFailure(res, *failure);
                return;
            }
        }
        res.status = 204;
    });

    server.Get("/auth/v1/user", [&gateway](const httplib::Request& req, httplib::Response& res) {
        auto caller = signedInCaller(gateway, req, res);
        if (!caller) {
            return;
        }
        SessionRow session;
        session.userId = caller->userId;
        bool ended = false;
        auto failure = gateway.transact("service_role", serviceClaims, true, false, [&](db::PgConnection& c) {
            // An empty session id is sent as SQL null. The session counts as active only when the
            // result is the text t, PostgreSQL's text form of true.
            db::PgResult active = c.execParams("select auth.session_is_active($1::uuid)",
                { caller->sessionId.empty() ? std::optional<std::string>() : caller->sessionId });
            if (!active.ok()) {
                return std::optional(Gateway::databaseError(active, false));
            }
            if (active.value(0, 0) != "t") {
                ended = true;
                return std::optional<GatewayError>();
            }
            return loadUser(c, session);
        });
        // An ended session answers 403, checked ahead of any failure.
        if (ended) {
            sendAuthError(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
        } else if (failure) {
            sendGatewayFailure(res, *failure);
        } else {
            Gateway::sendJson(res, 200, session.user.dump());
        }
    });
}

} // namespace korvane
