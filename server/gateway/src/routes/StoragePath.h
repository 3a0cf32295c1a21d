#pragma once

#include <string>
#include <string_view>

namespace korvane {

/**
 * Whether an object path (already percent-decoded once) stays inside its bucket: relative,
 * segments of [A-Za-z0-9._-] only, no empty, "." or ".." segment, at most 512 bytes. Anything
 * else (backslash, NUL, a second level of encoding such as %2e) is refused.
 */
bool isSafeObjectPath(std::string_view path);

} // namespace korvane
