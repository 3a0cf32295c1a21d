/*
 * Seals through CryptProtectData and unseals through CryptUnprotectData for the current user with
 * no UI allowed; takeBlob copies each system-allocated result into a QByteArray and releases the
 * system buffer.
 */
#include "host/platform/windows/DpapiSealer.h"

#include <windows.h>

#include <dpapi.h>

namespace {

// On failure nothing is freed; on success the bytes are copied before LocalFree releases pbData,
// so the returned array owns its own copy.
std::optional<QByteArray> takeBlob(BOOL ok, DATA_BLOB& out)
{
    if (!ok) {
        return std::nullopt;
    }
    QByteArray bytes(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return bytes;
}

} // namespace

std::optional<QByteArray> DpapiSealer::seal(const QByteArray& plain)
{
    DATA_BLOB in { static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData())) };
    DATA_BLOB out {};
    return takeBlob(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out), out);
}

std::optional<QByteArray> DpapiSealer::unseal(const QByteArray& sealed)
{
    DATA_BLOB in { static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.constData())) };
    DATA_BLOB out {};
    return takeBlob(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out), out);
}

qsizetype DpapiSealer::maxOverhead() const
{
    // Header, salt, HMAC and block padding; generous so a value at the limit always reads back.
    return 4096;
}
