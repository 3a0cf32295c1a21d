/*
 * Runs password sign-ins and saved-account switches through run, which allows one at a time and
 * gives each a new client from the factory. run saves the main client's current session, lets the
 * step obtain a new session on the short-lived client, saves that too, and installs it on the main
 * client only if the main client's user has not changed meanwhile. Every path ends in one finish
 * call that schedules the temporary client for deletion, clears the running mark and answers
 * through a callback guarded by the caller's context.
 */
#include "service/AccountSwitcher.h"

#include "core/common/Guarded.h"

#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"

namespace {

// Plain failure codes never mark the saved account as unusable and carry no service error.
SwitchFailure failure(const QString& code)
{
    return SwitchFailure { code, false, std::nullopt };
}

SwitchFailure serviceFailure(const ServiceError& error)
{
    return SwitchFailure { QStringLiteral("SERVICE"), false, error };
}

} // namespace

AccountSwitcher::AccountSwitcher(ServiceClient& main, SavedAccountStore& store, ClientFactory factory, QObject* parent)
    : QObject(parent)
    , m_main(main)
    , m_store(store)
    , m_factory(std::move(factory))
{ }

// An invalid number is answered on a later event loop pass, so done does not run within this call
// on that path.
void AccountSwitcher::login(const QString& accountText, const QString& password, QObject* context, Result done)
{
    const QString account = accountText.trimmed();
    // Checked here, not only in the form: the text becomes part of a mail address.
    if (!ServiceSettings::isAccountNumber(account)) {
        QMetaObject::invokeMethod(
            this,
            [reply = guarded(context, std::move(done))]() {
                reply(std::nullopt, failure(QStringLiteral("INVALID_ACCOUNT_NUMBER")));
            },
            Qt::QueuedConnection);
        return;
    }
    run(
        [this, account, password](ServiceClient& client, auto finish) {
            // The trimmed number becomes a sign-in address through the main client's settings; a
            // service error, or success without a session, ends the step as a failure.
            client.signInWithPassword(m_main.settings().signinEmail(account),
                password,
                nullptr,
                [finish](const ServiceResult<std::optional<AuthSession>>& result) {
                    if (const auto* error = std::get_if<ServiceError>(&result)) {
                        finish(std::nullopt, serviceFailure(*error));
                        return;
                    }
                    const auto& session = std::get<std::optional<AuthSession>>(result);
                    if (!session) {
                        finish(std::nullopt, failure(QStringLiteral("SESSION_MISSING")));
                        return;
                    }
                    finish(session, std::nullopt);
                });
        },
        context,
        std::move(done));
}

void AccountSwitcher::switchTo(const QString& id, QObject* context, Result done)
{
    run(
        [this, id](ServiceClient& client, auto finish) {
            // A store error is passed on as the failure code itself; no saved record means the
            // account needs its password again.
            m_store.credentials(id,
                nullptr,
                [this, id, &client, finish](
                    const std::optional<SavedAccount>& saved, const std::optional<QString>& error) {
                    if (error) {
                        finish(std::nullopt, failure(*error));
                        return;
                    }
                    if (!saved) {
                        finish(std::nullopt,
                            SwitchFailure { QStringLiteral("SAVED_ACCOUNT_MISSING"), true, std::nullopt });
                        return;
                    }
                    client.refreshSession(saved->refreshToken,
                        nullptr,
                        [this, id, finish](const ServiceResult<std::optional<AuthSession>>& result) {
                            if (const auto* error = std::get_if<ServiceError>(&result)) {
                                // A 400, 401 or 403 on refresh means the stored token is refused:
                                // the record is invalidated, and whatever the invalidation
                                // reports, the failure marks the account as missing and keeps the
                                // service error. Other errors, such as network ones, leave the
                                // record as it is.
                                if (error->isHttp()
                                    && (error->status == 400 || error->status == 401 || error->status == 403)) {
                                    const ServiceError refused = *error;
                                    m_store.invalidate(id, nullptr, [finish, refused](const std::optional<QString>&) {
                                        finish(std::nullopt,
                                            SwitchFailure { QStringLiteral("SAVED_ACCOUNT_MISSING"), true, refused });
                                    });
                                    return;
                                }
                                finish(std::nullopt, serviceFailure(*error));
                                return;
                            }
                            const auto& session = std::get<std::optional<AuthSession>>(result);
                            // The refreshed session must belong to the account asked for; a token
                            // answering for another user is refused.
                            if (!session || session->userId != id) {
                                finish(std::nullopt, failure(QStringLiteral("ACCOUNT_ID_MISMATCH")));
                                return;
                            }
                            finish(session, std::nullopt);
                        });
                });
        },
        context,
        std::move(done));
}

void AccountSwitcher::run(Step step, QObject* context, Result done)
{
    const Result reply = guarded(context, std::move(done));
    // A second call while one runs is answered with ACCOUNT_SWITCH_BUSY on a later pass, and the
    // running one carries on untouched.
    if (m_running) {
        QMetaObject::invokeMethod(
            this,
            [reply]() {
                reply(std::nullopt, failure(QStringLiteral("ACCOUNT_SWITCH_BUSY")));
            },
            Qt::QueuedConnection);
        return;
    }
    m_running = true;

    ServiceClient* client = m_factory();
    // finish clears the mark only while the switcher still exists, but deletes the client either
    // way.
    QPointer<AccountSwitcher> self(this);
    // Always: dispose of the short-lived client, then clear the running mark.
    auto finish = [self, client, reply](
                      const std::optional<AuthSession>& session, const std::optional<SwitchFailure>& f) {
        client->deleteLater();
        if (self) {
            self->m_running = false;
        }
        reply(session, f);
    };

    m_main.getSession(nullptr, [this, client, step, finish](const ServiceResult<std::optional<AuthSession>>& current) {
        // If reading the current session failed, it counts as nobody signed in, so previousUser is
        // empty.
        const auto before = std::get_if<std::optional<AuthSession>>(&current);
        const std::optional<AuthSession> previous = before ? *before : std::nullopt;
        if (previous) {
            // Save the latest tokens of the account being left before they are replaced.
            m_store.remember(*previous, std::nullopt, nullptr, {});
        }
        const QString previousUser = previous ? previous->userId : QString();
        step(*client,
            [this, previousUser, finish](
                const std::optional<AuthSession>& fresh, const std::optional<SwitchFailure>& f) {
                // A step reporting neither a session nor a failure still ends as SESSION_MISSING.
                if (f || !fresh) {
                    finish(std::nullopt, f ? f : failure(QStringLiteral("SESSION_MISSING")));
                    return;
                }
                m_store.remember(*fresh, std::nullopt, nullptr, {});
                m_main.getSession(
                    nullptr, [this, previousUser, fresh, finish](const ServiceResult<std::optional<AuthSession>>& now) {
                        const auto* still = std::get_if<std::optional<AuthSession>>(&now);
                        const QString currentUser = still && *still ? (*still)->userId : QString();
                        // Guards against the main client changing user while the step ran:
                        // previousUser "a" and currentUser "" refuse the switch and leave the main
                        // client's session as it is.
                        if (currentUser != previousUser) {
                            finish(std::nullopt, failure(QStringLiteral("ACTIVE_ACCOUNT_CHANGED")));
                            return;
                        }
                        // Only here does the main client take the new tokens; its answer, not the
                        // step's session, is what done receives.
                        m_main.setSession(fresh->accessToken,
                            fresh->refreshToken,
                            nullptr,
                            [finish](const ServiceResult<std::optional<AuthSession>>& set) {
                                if (const auto* error = std::get_if<ServiceError>(&set)) {
                                    finish(std::nullopt, serviceFailure(*error));
                                    return;
                                }
                                const auto& session = std::get<std::optional<AuthSession>>(set);
                                if (!session) {
                                    finish(std::nullopt, failure(QStringLiteral("SESSION_MISSING")));
                                    return;
                                }
                                finish(session, std::nullopt);
                            });
                    });
            });
    });
}
