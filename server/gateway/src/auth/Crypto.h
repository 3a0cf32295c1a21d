#pragma once

#include <string>
#include <string_view>

namespace korvane::crypto {

/** Cryptographically strong random bytes; throws std::runtime_error when the generator fails. */
std::string randomBytes(std::size_t count);

/** Lower-case hex of the given bytes. */
std::string toHex(std::string_view bytes);

/** base64url without padding (JWT segments). */
std::string base64UrlEncode(std::string_view bytes);

/** Decodes base64url with or without padding; false on any character outside the alphabet. */
bool base64UrlDecode(std::string_view text, std::string& out);

/** Raw 32-byte HMAC-SHA-256. */
std::string hmacSha256(std::string_view key, std::string_view data);

/** Raw 32-byte SHA-256. */
std::string sha256(std::string_view data);

/** Comparison whose time does not depend on where the inputs differ. */
bool constantTimeEquals(std::string_view a, std::string_view b);

/** A random version-4 UUID in canonical lower-case text. */
std::string randomUuid();

} // namespace korvane::crypto
