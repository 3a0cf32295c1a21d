#pragma once

#include <QString>

/**
 * The rule for sealed-storage keys: 3 to 150 bytes, beginning with exactly "sb-",
 * made only of ASCII letters, ASCII digits and hyphens.
 */
namespace StorageKey {

constexpr int MinLength = 3;
constexpr int MaxLength = 150;

bool isValid(const QString& key);

} // namespace StorageKey
