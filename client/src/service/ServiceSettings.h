#pragma once

#include <QString>
#include <QUrl>

/**
 * The connection settings: the service project URL, its publishable key and the mail
 * domain of sign-in addresses. Plain http is accepted only for loopback hosts, so tokens
 * never travel in the clear.
 */
struct ServiceSettings
{
    QUrl url;
    QString publishableKey;
    QString signinDomain;

    /** The settings compiled into this build. */
    static ServiceSettings compiledIn();

    /** Both connection settings present and the URL an https origin (or http on loopback). */
    bool isValid() const;
    /** The first dot-separated label of the URL's host name ("localhost" for the local service). */
    QString projectReference() const;
    /** The host name with every character other than an ASCII letter, digit or hyphen made a hyphen, cut to 60. */
    QString storageHost() const;

    QString authTokenKey() const;
    QString savedAccountsKey() const;
    /** The sign-in mail address for a ten-digit account number. */
    QString signinEmail(const QString& account) const;
    /** The ten-digit account number of a sign-in mail address, or a null string when it is not one. */
    QString accountFromEmail(const QString& email) const;

    static bool isAccountNumber(const QString& text);
};
