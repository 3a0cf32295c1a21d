/*
 * Builds and checks compact HS256 tokens. sign encodes a fixed header and the claims as base64url,
 * joins them with a dot, and appends the base64url HMAC of that text. verify splits a token on its
 * two dots and decodes all three parts. It then checks the header algorithm, the signature and the
 * expiry in that order, and returns the first failure as a VerifyError.
 */
#include "auth/Jwt.h"

#include "auth/Crypto.h"

namespace korvane::jwt {

std::string sign(const nlohmann::json& claims, std::string_view key)
{
    // The header text never changes, so it is encoded once on first use and reused by every call.
    static const std::string header = crypto::base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
    std::string input = header + '.' + crypto::base64UrlEncode(claims.dump());
    const std::string signature = crypto::hmacSha256(key, input);
    return input + '.' + crypto::base64UrlEncode(signature);
}

Verified verify(std::string_view token, std::string_view key, std::int64_t nowSeconds)
{
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required: both "a.b" and "a.b.c.d" are Malformed.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return { std::nullopt, VerifyError::Malformed };
    }
    std::string headerText;
    std::string payloadText;
    std::string signature;
    if (!crypto::base64UrlDecode(token.substr(0, first), headerText)
        || !crypto::base64UrlDecode(token.substr(first + 1, second - first - 1), payloadText)
        || !crypto::base64UrlDecode(token.substr(second + 1), signature)) {
        return { std::nullopt, VerifyError::Malformed };
    }
    // The algorithm is fixed by us, never chosen by the token: "none" or RS256 headers are refused.
    const auto header = nlohmann::json::parse(headerText, nullptr, false);
    if (!header.is_object() || header.value("alg", std::string()) != "HS256") {
        return { std::nullopt, VerifyError::Malformed };
    }
    // The MAC covers the header and payload text exactly as received, not a re-encoding of the
    // decoded JSON.
    const std::string expected = crypto::hmacSha256(key, token.substr(0, second));
    if (!crypto::constantTimeEquals(expected, signature)) {
        return { std::nullopt, VerifyError::BadSignature };
    }
    auto claims = nlohmann::json::parse(payloadText, nullptr, false);
    if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number()) {
        return { std::nullopt, VerifyError::Malformed };
    }
    // Expiry is exclusive: exp 1000 with nowSeconds 1000 is already Expired.
    if (claims["exp"].get<double>() <= static_cast<double>(nowSeconds)) {
        return { std::nullopt, VerifyError::Expired };
    }
    return { std::move(claims), std::nullopt };
}

} // namespace korvane::jwt
