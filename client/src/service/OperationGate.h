#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ServiceClient;
class WindowSessionStore;

/** What a submission came to. `operationId` is empty only for Blocked. */
struct OperationOutcome
{
    enum class Status
    {
        Blocked,
        Saved,
        Rejected,
        Pending
    };
    Status status = Status::Blocked;
    QString operationId;
};

/** A line the gate wants shown; the interface turns it into words. */
struct GateLine
{
    enum class Kind
    {
        None,
        /** Offline, or the archive is not current: nothing was sent. */
        NotCurrent,
        /** The window's session store refused the request. */
        StorageRefused,
        /** The service refused; `code` is the application code. */
        Refused,
        /** The service answered with something else (a time-out included): outcome open. */
        OpenAnswered,
        /** No answer at all: outcome open. */
        OpenNoAnswer,
        /** A held request could not be read back. */
        RecoveryFailed,
        /** Notice after an applied request. */
        Saved
    };
    Kind kind = Kind::None;
    QString code;

    bool operator==(const GateLine&) const = default;
};

/** The window's state that decides whether and how a request may go out. */
struct GateEnvironment
{
    /** Management, history or account menu hold their lock. */
    std::function<bool()> locksHeld;
    /** The signed-in user's id; empty without a session. */
    std::function<QString()> userId;
    /** A fresh snapshot was loaded in this run. */
    std::function<bool()> hasFreshSnapshot;
    std::function<bool()> isCurrent;
    std::function<bool()> isOnline;
    std::function<QString()> buildingId;
    /** A submission starts: loads in flight must not count any more. */
    std::function<void()> beginSubmission;
    /** Close the open entry and structure requests of the window. */
    std::function<void()> closeEntryRequests;
    /** Reload the archive and call back when done. */
    std::function<void(std::function<void()> done)> reload;
};

/**
 * The single way in for ordinary changes. A request is kept in the window's session store
 * under "korvane.pending." + user id before it is sent; an answer that cannot be trusted to
 * tell what happened keeps it, and a retry sends the very same text again, which the service
 * recognises by its operation id. One request at a time.
 */
class OperationGate : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const OperationOutcome&)>;

    static constexpr int DefaultTimeoutMs = 15'000;

    OperationGate(ServiceClient& client,
        WindowSessionStore& session,
        GateEnvironment environment,
        int timeoutMs = DefaultTimeoutMs,
        QObject* parent = nullptr);

    /** Wraps `fields` for `kind` and sends them once. */
    void submit(const QString& kind, const QJsonObject& fields, Done done);
    /** Sends the held request again, byte for byte. Blocked when nothing is held. */
    void retry(Done done);

    /** Follows the signed-in user: a held request of that user comes back with its outcome open. */
    void setUser(const QString& userId);

    bool isSubmitting() const
    {
        return m_locked;
    }
    bool hasPendingRequest() const
    {
        return !m_pendingText.isEmpty();
    }
    bool isOutcomeOpen() const
    {
        return m_outcomeOpen;
    }
    /** The held request's operation id, if any. */
    QString pendingOperationId() const;
    /** The last saved operation id of the kinds that editors follow. */
    QString completedOperationId() const
    {
        return m_completedOperationId;
    }
    GateLine errorLine() const
    {
        return m_error;
    }
    GateLine noticeLine() const
    {
        return m_notice;
    }
    void clearLines();

    /** The service error codes that mean the request was definitely refused. */
    static bool isDefiniteRefusal(const QString& sqlState);
    static QString pendingKey(const QString& userId);

signals:
    void stateChanged();

private:
    void send(const QString& text, const QString& kind, const QString& operationId, Done done);
    void finish(const OperationOutcome& outcome, const Done& done);

    ServiceClient& m_client;
    WindowSessionStore& m_session;
    GateEnvironment m_env;
    int m_timeoutMs;
    QString m_user;
    bool m_locked = false;
    QString m_pendingText;
    bool m_outcomeOpen = false;
    QString m_completedOperationId;
    GateLine m_error;
    GateLine m_notice;
};
