/*
 * Serves GET reads of one table or view. After authentication it finds the name in the gateway's
 * catalogue and parses the query string into a ReadQuery. buildRead turns that into a single SQL
 * statement, which runs inside gateway.transact under the caller's role and claims. The
 * statement's one result row carries the JSON array body, the row count and, when asked for, the
 * exact total; these fill the Content-Range header and the response. A catalogue miss or a build
 * error is retried once against a refreshed catalogue before an error is sent.
 */
#include "http/Gateway.h"
#include "rest/QueryParser.h"
#include "rest/ReadQueryBuilder.h"
#include "routes/Routes.h"

#include <httplib.h>

namespace korvane {

namespace {

// Checks every header with this name and reports whether any value contains token as a substring,
// so "Prefer: return=minimal, count=exact" counts as asking for count=exact.
bool headerHas(const httplib::Request& req, const char* name, std::string_view token)
{
    const auto [first, last] = req.headers.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second.find(token) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void read(Gateway& gateway, const httplib::Request& req, httplib::Response& res)
{
    auto caller = gateway.authenticate(req, res);
    if (!caller) {
        return;
    }
    const std::string name = req.matches[1];
    auto catalogue = gateway.catalogue();
    if (!catalogue) {
        Gateway::sendError(res, { 503, "PGRST002", "Schema cache unavailable", std::nullopt, std::nullopt });
        return;
    }
    const db::Relation* relation = catalogue->relation(name);
    if (relation == nullptr) {
        // A migration may have added it since the whitelist was read.
        catalogue = gateway.catalogue(true);
        relation = catalogue ? catalogue->relation(name) : nullptr;
    }
    if (relation == nullptr) {
        Gateway::sendError(res,
            { 400,
                "PGRST205",
                "Could not find the table '" + gateway.settings().exposedSchema + "." + name + "' in the schema cache",
                std::nullopt,
                std::nullopt });
        return;
    }

    // Copies the query parameters in multimap order, keeping repeated keys, because the parser
    // takes a plain list of pairs.
    std::vector<std::pair<std::string, std::string>> params(req.params.begin(), req.params.end());
    auto parsed = rest::parseReadQuery(params);
    if (auto* error = std::get_if<rest::ParseError>(&parsed)) {
        Gateway::sendError(res, GatewayError::parse(error->message, error->details));
        return;
    }
    const auto& query = std::get<rest::ReadQuery>(parsed);
    const bool countExact = headerHas(req, "Prefer", "count=exact");
    const bool singleObject = headerHas(req, "Accept", "application/vnd.pgrst.object+json");
    // With countExact set, the statement also returns the total as a third column, which is read
    // after the query runs.
    auto built = rest::buildRead(query, catalogue->schema(), *relation, countExact);
    if (std::holds_alternative<GatewayError>(built)) {
        // The column may come from a migration applied while running.
        auto fresh = gateway.catalogue(true);
        if (const db::Relation* again = fresh ? fresh->relation(name) : nullptr) {
            // The refreshed catalogue replaces the old one so the schema and relation used later
            // agree; if the refresh still lacks the relation, the first build error stays in built
            // and is sent.
            catalogue = fresh;
            built = rest::buildRead(query, catalogue->schema(), *again, countExact);
        }
    }
    if (auto* error = std::get_if<GatewayError>(&built)) {
        Gateway::sendError(res, *error);
        return;
    }
    const auto& statement = std::get<rest::BuiltRead>(built);

    std::string body;
    long long rows = 0;
    std::optional<long long> total;
    auto failure = gateway.transact(caller->role(), caller->claims, true, caller->anonymous, [&](db::PgConnection& c) {
        db::PgResult r = c.execParams(statement.sql, statement.params);
        if (!r.ok()) {
            return std::optional(Gateway::databaseError(r, caller->anonymous));
        }
        // Column 0 holds the JSON array text and column 1 the number of rows in it.
        body = r.value(0, 0);
        rows = std::stoll(r.value(0, 1));
        if (countExact) {
            total = std::stoll(r.value(0, 2));
        }
        return std::optional<GatewayError>();
    });
    if (failure) {
        Gateway::sendError(res, *failure);
        return;
    }
    const long long offset = query.offset.value_or(0);
    const std::string totalText = total ? std::to_string(*total) : "*";
    res.set_header("Content-Range",
        rows > 0 ? std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + totalText
                 : "*/" + totalText);
    // A single object is answered only when exactly one row came back; zero or several rows give
    // 406 with the count in the details.
    if (singleObject) {
        if (rows != 1) {
            Gateway::sendError(res,
                { 406,
                    "PGRST116",
                    "JSON object requested, multiple (or no) rows returned",
                    "The result contains " + std::to_string(rows) + " rows",
                    std::nullopt });
            return;
        }
        // json_agg of one row is "[<object>]".
        res.status = 200;
        // Drops the first and last characters, the brackets around the one-element array, leaving
        // just the object.
        res.set_content(body.substr(1, body.size() - 2), "application/vnd.pgrst.object+json; charset=utf-8");
        return;
    }
    Gateway::sendJson(res, 200, body);
}

} // namespace

void registerRestReadRoutes(httplib::Server& server, Gateway& gateway)
{
    // The capture takes exactly one path segment, so /rest/v1/a/b does not match; the captured
    // name reaches read as req.matches[1].
    server.Get(R"(/rest/v1/([^/]+))", [&gateway](const httplib::Request& req, httplib::Response& res) {
        read(gateway, req, res);
    });
}

} // namespace korvane
