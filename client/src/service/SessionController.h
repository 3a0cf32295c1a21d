#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "service/AuthSession.h"
#include "service/ServiceClient.h"

class SavedAccountStore;

/**
 * Follows the main client's session events: remembers every session it sees (so the store
 * always holds the newest refresh token), forgets the account that signed out, tells when the
 * sign-in state is known and when the user changed. Also performs sign-out.
 */
class SessionController : public QObject
{
    Q_OBJECT

public:
    enum class Notice
    {
        RememberFailed,
        ForgetFailed
    };

    SessionController(ServiceClient& main, SavedAccountStore& store, QObject* parent = nullptr);

    bool isKnown() const
    {
        return m_known;
    }
    const std::optional<AuthSession>& session() const
    {
        return m_session;
    }
    bool isSigningOut() const
    {
        return m_signingOut;
    }

    /**
     * Forgets the signed-in account, then signs out locally. A failure to forget does not
     * stop the sign-out (it is reported as a notice); a service failure ends with `done(error)`
     * and the user stays signed in.
     */
    void signOut(QObject* context, std::function<void(const std::optional<ServiceError>&)> done);

signals:
    void knownChanged();
    void sessionChanged();
    /** The signed-in user is another one (either may be empty). */
    void userChanged(const QString& previousUserId, const QString& userId);
    void notice(SessionController::Notice notice);

private:
    void onAuthState(AuthEvent event, const std::optional<AuthSession>& session);

    ServiceClient& m_main;
    SavedAccountStore& m_store;
    bool m_known = false;
    bool m_signingOut = false;
    std::optional<AuthSession> m_session;
};
