#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace korvane {

/** An error answer in the service's JSON shape {code, message, details, hint}. */
struct GatewayError
{
    int status = 500;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;

    nlohmann::json toJson() const;

    static GatewayError parse(std::string message, std::optional<std::string> details = std::nullopt);
    static GatewayError internal();
};

} // namespace korvane
