/*
 * Handles POST calls of database functions. The JSON body's keys pick the function overload from
 * the catalogue, which is refreshed once on a miss. Each supplied value becomes a text parameter,
 * passed by name and cast to the argument's declared type. The generated select depends on the
 * return kind: void answers 204, a set is aggregated into a JSON array, and anything else is
 * wrapped with to_json. The call runs through gateway.transact under the caller's role and claims.
 */
#include "db/PgConnection.h"
#include "http/Gateway.h"
#include "routes/Routes.h"

#include <httplib.h>

namespace korvane {

namespace {

// A null gives an empty optional. For json and jsonb the value is serialized whole, so the string
// "x" is sent as "\"x\"". For other types a JSON string is sent bare, and numbers or booleans as
// their JSON text, e.g. 5 as "5" and true as "true".
std::optional<std::string> argumentText(const nlohmann::json& value, const std::string& type)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (type == "json" || type == "jsonb") {
        return value.dump();
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

void call(Gateway& gateway, const httplib::Request& req, httplib::Response& res)
{
    auto caller = gateway.authenticate(req, res);
    if (!caller) {
        return;
    }
    const std::string name = req.matches[1];
    // An empty body means no arguments. Parsing with exceptions off yields a discarded value on
    // broken JSON; that value is not an object, so it gets PGRST102, as arrays and scalars do.
    nlohmann::json body = req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        Gateway::sendError(res, { 400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt });
        return;
    }
    std::vector<std::string> keys;
    for (const auto& item : body.items()) {
        keys.push_back(item.key());
    }
    auto catalogue = gateway.catalogue();
    // Lookup uses the name together with the set of supplied keys, so one name with different keys
    // can resolve to different functions.
    const db::Function* function = catalogue ? catalogue->function(name, keys) : nullptr;
    if (function == nullptr) {
        catalogue = gateway.catalogue(true);
        function = catalogue ? catalogue->function(name, keys) : nullptr;
    }
    if (function == nullptr) {
        std::string signature;
        for (const auto& k : keys) {
            signature += (signature.empty() ? "" : ", ") + k;
        }
        Gateway::sendError(res,
            { 404,
                "PGRST202",
                "Could not find the function " + gateway.settings().exposedSchema + "." + name + "(" + signature
                    + ") in the schema cache",
                std::nullopt,
                std::nullopt });
        return;
    }

    db::Params params;
    std::string arguments;
    // Arguments missing from the body are skipped, so $n numbering follows only the supplied ones;
    // e.g. arguments a, b, c with body keys a and c give "a" := $1::type and "c" := $2::type.
    for (const db::FunctionArg& arg : function->args) {
        if (!body.contains(arg.name)) {
            continue; // left to its default
        }
        params.push_back(argumentText(body[arg.name], arg.type));
        arguments += (arguments.empty() ? "" : ", ") + db::quoteIdent(arg.name) + " := $"
            + std::to_string(params.size()) + "::" + arg.type;
    }
    const std::string target =
        db::quoteIdent(catalogue->schema()) + "." + db::quoteIdent(function->name) + "(" + arguments + ")";
    std::string sql;
    if (function->returnsVoid) {
        sql = "select " + target;
    } else if (function->returnsSet) {
        // json_agg yields null for an empty set, and coalesce turns that into "[]".
        sql = "select coalesce(json_agg(pgrst_r), '[]')::text from " + target + " pgrst_r";
    } else {
        sql = "select to_json(" + target + ")::text";
    }

    std::string result;
    auto failure = gateway.transact(caller->role(), caller->claims, false, caller->anonymous, [&](db::PgConnection& c) {
        db::PgResult r = c.execParams(sql, params);
        if (!r.ok()) {
            return std::optional(Gateway::databaseError(r, caller->anonymous));
        }
        if (!function->returnsVoid) {
            // A scalar result that is SQL null is answered as JSON null.
            result = r.isNull(0, 0) ? "null" : r.value(0, 0);
        }
        return std::optional<GatewayError>();
    });
    if (failure) {
        Gateway::sendError(res, *failure);
    } else if (function->returnsVoid) {
        res.status = 204;
    } else {
        Gateway::sendJson(res, 200, result);
    }
}

} // namespace

void registerRpcRoutes(httplib::Server& server, Gateway& gateway)
{
    server.Post(R"(/rest/v1/rpc/([^/]+))", [&gateway](const httplib::Request& req, httplib::Response& res) {
        call(gateway, req, res);
    });
}

} // namespace korvane
