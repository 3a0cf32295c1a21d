#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "service/AuthSession.h"
#include "service/ServiceError.h"

class SavedAccountStore;
class ServiceClient;

/** Why a sign-in or switch failed. */
struct SwitchFailure
{
    /** ACCOUNT_SWITCH_BUSY, ACTIVE_ACCOUNT_CHANGED, SESSION_MISSING, ACCOUNT_ID_MISMATCH,
     *  INVALID_ACCOUNT_NUMBER, or SERVICE (see `service`). */
    QString code;
    /** This saved account can no longer be used without its password. */
    bool savedAccountMissing = false;
    std::optional<ServiceError> service;
};

/**
 * Performs every sign-in and every switch of account through a short-lived client, so the
 * main client keeps its session until the new one is known to be good. One at a time.
 *
 * Remembering sessions along the way is best effort: a broken saved-accounts record never
 * stops a sign-in (the session events report the failure to remember).
 */
class AccountSwitcher : public QObject
{
    Q_OBJECT

public:
    using Result =
        std::function<void(const std::optional<AuthSession>& session, const std::optional<SwitchFailure>& failure)>;
    /** Makes a new short-lived client; the switcher disposes of it. */
    using ClientFactory = std::function<ServiceClient*()>;

    AccountSwitcher(ServiceClient& main, SavedAccountStore& store, ClientFactory factory, QObject* parent = nullptr);

    bool isRunning() const
    {
        return m_running;
    }

    /** Signs in with a ten-digit account number (spaces around it ignored) and a password. */
    void login(const QString& accountText, const QString& password, QObject* context, Result done);
    /** Switches to a saved account with its stored refresh token. */
    void switchTo(const QString& id, QObject* context, Result done);

private:
    using Step = std::function<void(ServiceClient& client,
        std::function<void(const std::optional<AuthSession>&, const std::optional<SwitchFailure>&)>)>;

    void run(Step step, QObject* context, Result done);

    ServiceClient& m_main;
    SavedAccountStore& m_store;
    ClientFactory m_factory;
    bool m_running = false;
};
