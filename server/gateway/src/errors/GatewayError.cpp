/*
 * Builds the service's JSON error body and two fixed errors: parse gives 400 with PGRST100, and
 * internal gives 500 with a generic message.
 */
#include "errors/GatewayError.h"

namespace korvane {

nlohmann::json GatewayError::toJson() const
{
    nlohmann::json body = nlohmann::json::object();
    body["code"] = code;
    body["message"] = message;
    // Missing details and hint are written as null, so all four keys are always present.
    body["details"] = details ? nlohmann::json(*details) : nlohmann::json(nullptr);
    body["hint"] = hint ? nlohmann::json(*hint) : nlohmann::json(nullptr);
    return body;
}

GatewayError GatewayError::parse(std::string message, std::optional<std::string> details)
{
    return { 400, "PGRST100", std::move(message), std::move(details), std::nullopt };
}

GatewayError GatewayError::internal()
{
    return { 500, "PGRST000", "Internal server error", std::nullopt, std::nullopt };
}

} // namespace korvane
