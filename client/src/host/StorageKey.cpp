#include "host/StorageKey.h"

namespace StorageKey {

bool isValid(const QString& key)
{
    // Every allowed character is ASCII, so UTF-16 units equal UTF-8 bytes here; any other
    // character is refused below before its byte length could matter.
    if (key.size() < MinLength || key.size() > MaxLength) {
        return false;
    }
    if (!key.startsWith(QStringLiteral("sb-"))) {
        return false;
    }
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !digit && u != u'-') {
            return false;
        }
    }
    return true;
}

} // namespace StorageKey
