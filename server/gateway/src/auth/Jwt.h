#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::jwt {

/** Signs the claims as a compact HS256 token. */
std::string sign(const nlohmann::json& claims, std::string_view key);

enum class VerifyError
{
    Malformed,
    BadSignature,
    Expired,
};

struct Verified
{
    std::optional<nlohmann::json> claims;
    std::optional<VerifyError> error;
};

/**
 * Checks an HS256 token: header alg must be HS256, the signature must match the key, and
 * the numeric `exp` claim must be present and later than nowSeconds. Claims are returned only
 * when every check passes.
 */
Verified verify(std::string_view token, std::string_view key, std::int64_t nowSeconds);

} // namespace korvane::jwt
