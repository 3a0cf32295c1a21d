#include "service/AuthSession.h"

// Builds a session from the service's JSON and returns nothing when the access token, the refresh
// token or user.id is empty.
std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& object, qint64 nowSeconds, bool fresh)
{
    AuthSession session;
    session.accessToken = object.value(QStringLiteral("access_token")).toString();
    session.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    const QJsonObject user = object.value(QStringLiteral("user")).toObject();
    session.userId = user.value(QStringLiteral("id")).toString();
    session.email = user.value(QStringLiteral("email")).toString();
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.userId.isEmpty()) {
        return std::nullopt;
    }
    const QJsonValue expiresAt = object.value(QStringLiteral("expires_at"));
    const QJsonValue expiresIn = object.value(QStringLiteral("expires_in"));
    // The expiry is chosen in this order: expires_in if the session is fresh, then expires_at,
    // then expires_in. For example, a fresh session with nowSeconds 1000 and expires_in 3600 gets
    // 4600, even when expires_at is present.
    if (fresh && expiresIn.isDouble()) {
        session.expiresAt = nowSeconds + static_cast<qint64>(expiresIn.toDouble());
    } else if (expiresAt.isDouble()) {
        session.expiresAt = static_cast<qint64>(expiresAt.toDouble());
    } else if (expiresIn.isDouble()) {
        session.expiresAt = nowSeconds + static_cast<qint64>(expiresIn.toDouble());
    } else {
        return std::nullopt;
    }
    session.raw = object;
    // The chosen expiry is written back into raw. A stored copy read later without fresh then
    // keeps the same absolute time.
    session.raw.insert(QStringLiteral("expires_at"), static_cast<double>(session.expiresAt));
    return session;
}

QJsonObject AuthSession::toJson() const
{
    return raw;
}
