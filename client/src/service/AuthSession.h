#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

/**
 * A signed-in session as the service hands it out: both tokens, the expiry and the user.
 * `raw` keeps the whole object, which is what gets persisted.
 */
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    /** Seconds since the epoch. */
    qint64 expiresAt = 0;
    QString userId;
    QString email;
    QJsonObject raw;

    /**
     * Reads a session object; nothing when a token, the expiry or `user.id` is missing.
     * A session just handed out (`fresh`) takes its expiry from `expires_in` on this machine's
     * clock, so a clock that differs from the service's never makes a new token look expired;
     * a stored one keeps its absolute `expires_at`.
     */
    static std::optional<AuthSession> fromJson(const QJsonObject& object, qint64 nowSeconds, bool fresh = false);
    QJsonObject toJson() const;
};
