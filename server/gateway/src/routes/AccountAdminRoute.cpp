/*
 * Serves one POST route that forwards a signed-in caller's JSON body to the korvane.account_admin
 * database function and returns its text answer. Refusals raised by the function with a
 * code-shaped message are passed through, with a status chosen by statusForRefusal. Every other
 * failure becomes a generic 500, and only its SQL state is written to the log.
 */
#include "db/PgConnection.h"
#include "http/Gateway.h"
#include "routes/Routes.h"

#include <httplib.h>

#include <iostream>
#include <regex>

namespace korvane {

namespace {

// Bodies of this route are never logged: a create's answer holds the new account's
// initial password.

void sendFunctionError(httplib::Response& res, int status, const std::string& code)
{
    Gateway::sendJson(res, status, nlohmann::json { { "error", code } }.dump());
}

// Any code not listed here maps to 400.
int statusForRefusal(const std::string& code)
{
    if (code == "UNAUTHENTICATED") {
        return 401;
    }
    if (code == "FORBIDDEN") {
        return 403;
    }
    if (code == "NOT_FOUND") {
        return 404;
    }
    if (code == "IDEMPOTENCY_CONFLICT" || code == "ACCOUNT_NUMBER_EXHAUSTED") {
        return 409;
    }
    return 400;
}

bool isRefusalCode(const std::string& message)
{
    // Refusals are raised with an upper-case code as their message; anything else is not
    // meant for callers and might carry data.
    static const std::regex code("[A-Z][A-Z0-9_]{0,63}");
    // The pattern must match the whole message: an upper-case letter followed by at most 63
    // upper-case letters, digits or underscores. NOT_FOUND passes; a message with spaces or lower
    // case does not.
    return std::regex_match(message, code);
}

void accountAdmin(Gateway& gateway, const httplib::Request& req, httplib::Response& res)
{
    // Whatever authenticate writes goes into a scratch response and is discarded. A failed
    // authentication and an anonymous caller both get the same 401.
    httplib::Response refused;
    const auto caller = gateway.authenticate(req, refused);
    if (!caller || caller->anonymous) {
        sendFunctionError(res, 401, "UNAUTHENTICATED");
        return;
    }
    // The body is only checked to be a JSON object. The raw request text, not the parsed value, is
    // what the function receives.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        sendFunctionError(res, 400, "INVALID_REQUEST");
        return;
    }

    std::string answer;
    std::string refusal;
    std::string failedState;
    auto failure = gateway.transact("authenticated", caller->claims, false, false, [&](db::PgConnection& c) {
        db::PgResult r = c.execParams("select korvane.account_admin($1::jsonb)::text", { req.body });
        if (!r.ok()) {
            failedState = r.sqlState();
            // Only a P0001 error with a code-shaped message counts as a refusal. The lambda still
            // returns an error in that case.
            if (failedState == "P0001" && isRefusalCode(r.message())) {
                refusal = r.message();
            }
            return std::optional(
                GatewayError { 500, failedState, "account service error", std::nullopt, std::nullopt });
        }
        if (r.rows() != 1 || r.isNull(0, 0)) {
            failedState = "(no answer)";
            return std::optional(
                GatewayError { 500, failedState, "account service error", std::nullopt, std::nullopt });
        }
        answer = r.value(0, 0);
        return std::optional<GatewayError>();
    });
    // refusal is tested before failure because a refused call also produces a failure.
    if (!refusal.empty()) {
        sendFunctionError(res, statusForRefusal(refusal), refusal);
    } else if (failure) {
        if (!failedState.empty()) {
            std::cerr << "korvane-service: account service error " << failedState << '\n';
        }
        sendFunctionError(res, 500, "ACCOUNT_SERVICE_ERROR");
    } else {
        Gateway::sendJson(res, 200, answer);
    }
}

} // namespace

void registerAccountAdminRoutes(httplib::Server& server, Gateway& gateway)
{
    server.Post("/functions/v1/account-admin", [&gateway](const httplib::Request& req, httplib::Response& res) {
        accountAdmin(gateway, req, res);
    });
}

} // namespace korvane
