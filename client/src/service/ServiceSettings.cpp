/*
 * Builds the connection settings compiled into the build, checks them and derives names from them:
 * storage keys built on the host's first label, a storage-safe form of the host, and the mapping
 * between ten-digit account numbers and sign-in addresses under the configured domain. isValid()
 * accepts https on any host, but http only for "localhost" or a literal loopback address.
 */
#include "service/ServiceSettings.h"

#include <QHostAddress>

#include "core/common/BuildSettings.h"

ServiceSettings ServiceSettings::compiledIn()
{
    return ServiceSettings { QUrl(QStringLiteral(KORVANE_SERVICE_URL)),
        QStringLiteral(KORVANE_PUBLISHABLE_KEY),
        QStringLiteral(KORVANE_SIGNIN_DOMAIN) };
}

bool ServiceSettings::isValid() const
{
    // All three settings must be present and the URL must have a host, whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || publishableKey.isEmpty() || signinDomain.isEmpty()) {
        return false;
    }
    if (url.scheme() == QStringLiteral("https")) {
        return true;
    }
    if (url.scheme() != QStringLiteral("http")) {
        return false;
    }
    const QString host = url.host();
    if (host == QStringLiteral("localhost")) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString ServiceSettings::projectReference() const
{
    // For host "abc.example.co" this gives "abc"; a host without a dot is returned whole.
    return url.host().section(u'.', 0, 0);
}

QString ServiceSettings::storageHost() const
{
    QString host = url.host();
    for (QChar& c : host) {
        const char16_t u = c.unicode();
        // The check is per UTF-16 unit, so every non-ASCII character becomes a hyphen as well;
        // "a.b_c" becomes "a-b-c". A host shorter than 60 is returned unchanged.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!ok) {
            c = u'-';
        }
    }
    return host.left(60);
}

QString ServiceSettings::authTokenKey() const
{
    return QStringLiteral("sb-%1-auth-token").arg(projectReference());
}

QString ServiceSettings::savedAccountsKey() const
{
    return QStringLiteral("sb-%1-saved-accounts").arg(projectReference());
}

QString ServiceSettings::signinEmail(const QString& account) const
{
    return account + u'@' + signinDomain;
}

QString ServiceSettings::accountFromEmail(const QString& email) const
{
    const QString suffix = u'@' + signinDomain;
    // The comparison is case-sensitive, so the domain in a different case gives a null string.
    if (!email.endsWith(suffix)) {
        return QString();
    }
    // "0123456789@domain" gives "0123456789"; nine digits, or any letter, before the suffix gives
    // a null string.
    const QString local = email.left(email.size() - suffix.size());
    return isAccountNumber(local) ? local : QString();
}

bool ServiceSettings::isAccountNumber(const QString& text)
{
    // Exactly ten ASCII digits; digits from other scripts fail because the code value itself is
    // compared.
    if (text.size() != 10) {
        return false;
    }
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return false;
        }
    }
    return true;
}
