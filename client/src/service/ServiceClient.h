#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "service/AbortHandle.h"
#include "service/AuthSession.h"
#include "service/ServiceError.h"
#include "service/ServiceSettings.h"
#include "service/TableQuery.h"

class StorageAdapter;

template <typename T> using ServiceResult = std::variant<T, ServiceError>;

/** A successful answer: status, body and, for counted reads, the total from Content-Range. */
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    /** The total of an exact count, or -1 when the answer carried none. */
    qint64 total = -1;
};

struct ServiceClientOptions
{
    /** Where the session is persisted; nothing is persisted without it. */
    StorageAdapter* storage = nullptr;
    QString storageKey;
    /** Refresh the access token before it expires, and before requests that need it. */
    bool autoRefresh = true;
    /** When above zero, no request of this client runs longer than this. */
    int requestTimeoutMs = 0;
    /** Milliseconds since the epoch; a seam for tests. */
    std::function<qint64()> nowMs;
};

/** Per-call options: the call's own time limit and an optional way to give up on it. */
struct CallOptions
{
    int timeoutMs = 15'000;
    QPointer<AbortHandle> abort;
};

enum class AuthEvent
{
    InitialSession,
    SignedIn,
    TokenRefreshed,
    SignedOut
};

/**
 * The client of the hosted service: password sign-in and sessions, table reads, remote
 * procedures, service functions and object downloads. Every call is asynchronous and ends
 * exactly once, through its callback, unless its context object is gone by then.
 *
 * Every change of the signed-in session is reported through authStateChanged(): the restored
 * session at start (InitialSession, possibly none), SignedIn, TokenRefreshed and SignedOut.
 * Tokens are sent only to the configured service origin.
 */
class ServiceClient : public QObject
{
    Q_OBJECT

public:
    using SessionCallback = std::function<void(const ServiceResult<std::optional<AuthSession>>&)>;
    using AnswerCallback = std::function<void(const ServiceResult<HttpAnswer>&)>;
    using DoneCallback = std::function<void(const std::optional<ServiceError>&)>;

    ServiceClient(ServiceSettings settings, ServiceClientOptions options, QObject* parent = nullptr);

    /**
     * A short-lived client for signing in and switching accounts: its session lives only in
     * memory, it never refreshes by itself and every request it sends ends after 15 s.
     */
    static ServiceClient* createSwitchClient(const ServiceSettings& settings);
    ~ServiceClient() override;

    const ServiceSettings& settings() const
    {
        return m_settings;
    }
    const std::optional<AuthSession>& currentSession() const
    {
        return m_session;
    }

    /** Restores the persisted session, refreshing it when it has expired; ends with InitialSession. */
    void initialize();

    void signInWithPassword(const QString& email, const QString& password, QObject* context, SessionCallback done);
    /** Trades a refresh token for a new session, which becomes this client's session. */
    void refreshSession(const QString& refreshToken, QObject* context, SessionCallback done);
    /** Makes the session of these tokens this client's session (checked with the service). */
    void setSession(const QString& accessToken, const QString& refreshToken, QObject* context, SessionCallback done);
    /** The current session, without asking the service. */
    void getSession(QObject* context, SessionCallback done);
    /** Local sign-out: this session's refresh token is revoked and the session dropped. */
    void signOut(QObject* context, DoneCallback done);

    void select(const TableQuery& query, const CallOptions& options, QObject* context, AnswerCallback done);
    void rpc(const QString& function,
        const QJsonObject& arguments,
        const CallOptions& options,
        QObject* context,
        AnswerCallback done);
    /** A procedure call whose JSON body is sent exactly as given. */
    void rpcRaw(const QString& function,
        const QByteArray& body,
        const CallOptions& options,
        QObject* context,
        AnswerCallback done);
    void invokeFunction(const QString& name,
        const QByteArray& body,
        const QByteArray& contentType,
        const CallOptions& options,
        QObject* context,
        AnswerCallback done);
    void download(
        const QString& bucket, const QString& path, const CallOptions& options, QObject* context, AnswerCallback done);

signals:
    void authStateChanged(AuthEvent event, const std::optional<AuthSession>& session);

private:
    struct Request
    {
        QByteArray method;
        QString path;
        QString query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool withSession = true;
    };
    using RawCallback = std::function<void(const ServiceResult<HttpAnswer>&)>;

    qint64 nowMs() const;
    QUrl urlFor(const QString& path, const QString& query) const;
    void send(const Request& request, const CallOptions& options, RawCallback done);
    void sendAuthed(const Request& request,
        const CallOptions& options,
        QPointer<QObject> context,
        bool hasContext,
        AnswerCallback done);
    void ensureFreshToken(std::function<void()> then);
    void refreshWith(const QString& refreshToken, bool fromTimer, SessionCallback done);
    void requestRefresh(const QString& refreshToken, bool fromTimer, SessionCallback done);
    void adoptSession(const AuthSession& session, AuthEvent event);
    void dropSession(bool announce);
    void scheduleRefresh();
    void persist();

    ServiceSettings m_settings;
    ServiceClientOptions m_options;
    QNetworkAccessManager* m_network = nullptr;
    std::optional<AuthSession> m_session;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    std::vector<SessionCallback> m_refreshWaiters;
};
