/*
 * Mirrors the main client's session events into local state and the saved-account store, and
 * drives sign-out. Each event that carries a session is remembered in the store, and a SignedOut
 * event forgets the user held until then. The state is updated afterwards: knownChanged fires only
 * on the first event, sessionChanged on every event, and userChanged only when the user id
 * differs. signOut() forgets the account before it asks the client to sign out.
 */
#include "service/SessionController.h"

#include "core/common/Guarded.h"

#include <QPointer>

#include "service/SavedAccountStore.h"

SessionController::SessionController(ServiceClient& main, SavedAccountStore& store, QObject* parent)
    : QObject(parent)
    , m_main(main)
    , m_store(store)
{
    connect(&m_main, &ServiceClient::authStateChanged, this, &SessionController::onAuthState);
}

void SessionController::onAuthState(AuthEvent event, const std::optional<AuthSession>& session)
{
    // The store calls back later and the controller may be destroyed by then, so the callbacks
    // check this pointer before they emit.
    QPointer<SessionController> self(this);
    if (session) {
        m_store.remember(*session, std::nullopt, this, [self](const std::optional<QString>& error) {
            if (error && self) {
                emit self->notice(Notice::RememberFailed);
            }
        });
    } else if (event == AuthEvent::SignedOut && m_session) {
        m_store.forget(m_session->userId, this, [self](const std::optional<QString>& error) {
            if (error && self) {
                emit self->notice(Notice::ForgetFailed);
            }
        });
    }
    // Read before it is set, so knownChanged is emitted once, on the first event.
    const bool wasKnown = m_known;
    m_known = true;
    // No session counts as an empty id: signing in from none emits userChanged("", id), and a
    // refresh for the same user emits only sessionChanged.
    const QString previous = m_session ? m_session->userId : QString();
    const QString current = session ? session->userId : QString();
    m_session = session;
    if (!wasKnown) {
        emit knownChanged();
    }
    emit sessionChanged();
    if (previous != current) {
        emit userChanged(previous, current);
    }
}

void SessionController::signOut(QObject* context, std::function<void(const std::optional<ServiceError>&)> done)
{
    QPointer<SessionController> self(this);
    // Clears the sign-out flag whether the service call succeeded or failed, then passes the
    // result on.
    auto reply = [self, done = guarded(context, std::move(done))](const std::optional<ServiceError>& error) {
        if (self) {
            self->m_signingOut = false;
        }
        done(error);
    };
    m_signingOut = true;
    auto signOutOnService = [this, reply]() {
        m_main.signOut(this, reply);
    };
    // Without a session there is no account to forget, so the service is asked directly.
    if (!m_session) {
        signOutOnService();
        return;
    }
    // The account leaves the menu first; a broken store must not keep anyone signed in.
    m_store.forget(m_session->userId, this, [self, signOutOnService](const std::optional<QString>& error) {
        // If the controller is gone, neither the service sign-out nor done runs.
        if (!self) {
            return;
        }
        if (error) {
            emit self->notice(Notice::ForgetFailed);
        }
        signOutOnService();
    });
}
