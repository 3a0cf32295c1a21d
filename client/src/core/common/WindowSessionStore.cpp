/*
 * Keeps text values in a memory hash for the program's lifetime, with two switches that make
 * writes fail or reads report an unreadable store.
 */
#include "core/common/WindowSessionStore.h"

bool WindowSessionStore::write(const QString& key, const QString& value)
{
    if (m_refusing) {
        return false;
    }
    m_values.insert(key, value);
    return true;
}

std::optional<QString> WindowSessionStore::read(const QString& key, bool* readable) const
{
    // Filled before any early return, so a caller can tell an absent key from an unreadable store.
    if (readable) {
        *readable = !m_unreadable;
    }
    if (m_unreadable) {
        return std::nullopt;
    }
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void WindowSessionStore::remove(const QString& key)
{
    m_values.remove(key);
}
