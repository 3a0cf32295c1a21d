/*
 * Sends the user's operations to the service as remote procedure calls and keeps each one
 * recoverable. submit() and retry() first write the request text under the user's key in the
 * window session store, and send() only goes out once that write has worked. A success or a
 * definite refusal removes the stored text and reloads the archive before the caller's callback
 * runs. Any other error keeps the text and leaves the outcome open, so retry() can resend it with
 * the same operation id. setUser() brings back the stored request of whichever user signs in.
 * m_locked holds off any further submit or retry until finish().
 */
#include "service/OperationGate.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>

#include "core/common/WindowSessionStore.h"
#include "service/ServiceClient.h"

Q_DECLARE_LOGGING_CATEGORY(lcService)

namespace {

const QString ClientVersion = QStringLiteral("0.4.0");

// Only these kinds record their operation id in m_completedOperationId after a success.
bool followsCompletion(const QString& kind)
{
    static const QStringList kinds { QStringLiteral("save_category"),
        QStringLiteral("set_item_category"),
        QStringLiteral("update_item"),
        QStringLiteral("update_space"),
        QStringLiteral("move_item"),
        QStringLiteral("move_space"),
        QStringLiteral("check_placement") };
    return kinds.contains(kind);
}

QString procedureFor(const QString& kind)
{
    // Trashing and restoring items go to a separate procedure. Every other kind goes to
    // run_operation.
    return kind == QStringLiteral("trash_item") || kind == QStringLiteral("restore_item")
        ? QStringLiteral("run_item_trash")
        : QStringLiteral("run_operation");
}

} // namespace

OperationGate::OperationGate(
    ServiceClient& client, WindowSessionStore& session, GateEnvironment environment, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_session(session)
    , m_env(std::move(environment))
    , m_timeoutMs(timeoutMs)
{ }

QString OperationGate::pendingKey(const QString& userId)
{
    // Each user has their own key, so one user's pending request never shows up for another.
    return QStringLiteral("korvane.pending.") + userId;
}

bool OperationGate::isDefiniteRefusal(const QString& sqlState)
{
    // These service codes count as a final rejection: the stored request is dropped and not kept
    // for retry. Any other error leaves the outcome open.
    static const QStringList codes { QStringLiteral("P0001"),
        QStringLiteral("23502"),
        QStringLiteral("23503"),
        QStringLiteral("23505"),
        QStringLiteral("23514"),
        QStringLiteral("22P02"),
        QStringLiteral("22003"),
        QStringLiteral("42501") };
    return codes.contains(sqlState);
}

QString OperationGate::pendingOperationId() const
{
    if (m_pendingText.isEmpty()) {
        return QString();
    }
    // This gives an empty string when the stored text is not an object or has no operation_id.
    return QJsonDocument::fromJson(m_pendingText.toUtf8()).object().value(QStringLiteral("operation_id")).toString();
}

void OperationGate::clearLines()
{
    m_error = {};
    m_notice = {};
    emit stateChanged();
}

void OperationGate::setUser(const QString& userId)
{
    // Only the copy in memory is cleared on a change of user. The stored text stays under the
    // previous user's key.
    if (userId != m_user) {
        // The previous user's request stays stored and comes back with that user.
        m_pendingText.clear();
        m_outcomeOpen = false;
        m_user = userId;
    }
    // The store is read only when nothing is pending in memory. Calling again for the same user
    // with a pending request does not read it again.
    if (!userId.isEmpty() && m_pendingText.isEmpty()) {
        bool readable = true;
        const auto stored = m_session.read(pendingKey(userId), &readable);
        // An unreadable store or text that is not a JSON object sets RecoveryFailed and leaves
        // nothing pending.
        if (!readable) {
            m_error = GateLine { GateLine::Kind::RecoveryFailed, {} };
        } else if (stored) {
            QJsonParseError parseError {};
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
                m_error = GateLine { GateLine::Kind::RecoveryFailed, {} };
            } else {
                m_pendingText = *stored;
                m_outcomeOpen = true;
            }
        }
    }
    emit stateChanged();
}

void OperationGate::submit(const QString& kind, const QJsonObject& fields, Done done)
{
    // These checks end the call quietly, with a default outcome and no error line. Being offline
    // or out of date, checked next, does set a line.
    if (m_locked || m_env.locksHeld() || m_env.userId().isEmpty() || !m_env.hasFreshSnapshot()) {
        done(OperationOutcome {});
        return;
    }
    if (!m_env.isOnline() || !m_env.isCurrent()) {
        m_error = GateLine { GateLine::Kind::NotCurrent, {} };
        emit stateChanged();
        done(OperationOutcome {});
        return;
    }
    QJsonObject request = fields;
    // Every submission gets a new operation id. retry() reuses the stored one instead.
    const QString operationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.insert(QStringLiteral("kind"), kind);
    request.insert(QStringLiteral("building_id"), m_env.buildingId());
    request.insert(QStringLiteral("operation_id"), operationId);
    request.insert(QStringLiteral("client_version"), ClientVersion);
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // The request is stored before it is sent. If the answer is lost, the request and its id
    // survive. If the store refuses, nothing is sent.
    if (!m_session.write(pendingKey(m_env.userId()), text)) {
        m_error = GateLine { GateLine::Kind::StorageRefused, {} };
        emit stateChanged();
        done(OperationOutcome {});
        return;
    }
    send(text, kind, operationId, std::move(done));
}

void OperationGate::retry(Done done)
{
    if (m_locked || m_env.locksHeld() || m_env.userId().isEmpty() || !m_env.hasFreshSnapshot()
        || m_pendingText.isEmpty()) {
        done(OperationOutcome {});
        return;
    }
    // A retry may go out while the archive is not current, never while offline.
    if (!m_env.isOnline()) {
        m_error = GateLine { GateLine::Kind::NotCurrent, {} };
        emit stateChanged();
        done(OperationOutcome {});
        return;
    }
    // The stored text is sent byte for byte. It is parsed only to recover the kind, which picks
    // the procedure, and the operation id for the outcome.
    const QJsonObject request = QJsonDocument::fromJson(m_pendingText.toUtf8()).object();
    const QString text = m_pendingText;
    // Writing it again confirms the store still accepts writes before the request goes out again.
    if (!m_session.write(pendingKey(m_env.userId()), text)) {
        m_error = GateLine { GateLine::Kind::StorageRefused, {} };
        emit stateChanged();
        done(OperationOutcome {});
        return;
    }
    send(text,
        request.value(QStringLiteral("kind")).toString(),
        request.value(QStringLiteral("operation_id")).toString(),
        std::move(done));
}

void OperationGate::send(const QString& text, const QString& kind, const QString& operationId, Done done)
{
    // The lock is released only in finish(). While a call is in flight, submit() and retry()
    // return at once.
    m_locked = true;
    m_env.beginSubmission();
    m_pendingText = text;
    m_outcomeOpen = false;
    m_error = {};
    m_notice = {};
    emit stateChanged();

    // The user is captured at send time, so the stored record removed is always that of the user
    // who sent it.
    const QString user = m_env.userId();
    // The stored text is placed unchanged into the body, so the request sent matches the one kept
    // for recovery.
    const QByteArray body = "{\"p_request\":" + text.toUtf8() + '}';
    QPointer<OperationGate> self(this);
    m_client.rpcRaw(procedureFor(kind),
        body,
        CallOptions { m_timeoutMs, {} },
        this,
        [this, user, kind, operationId, done](const ServiceResult<HttpAnswer>& result) {
            const auto* error = std::get_if<ServiceError>(&result);
            if (!error) {
                if (followsCompletion(kind)) {
                    m_completedOperationId = operationId;
                }
                m_session.remove(pendingKey(user));
                m_pendingText.clear();
                m_env.closeEntryRequests();
                m_notice = GateLine { GateLine::Kind::Saved, {} };
                emit stateChanged();
                const OperationOutcome outcome { OperationOutcome::Status::Saved, operationId };
                // done runs only after the reload, so the caller sees state that already includes
                // the saved change.
                m_env.reload([this, outcome, done]() {
                    finish(outcome, done);
                });
                return;
            }
            // The refusal line is set inside the reload callback, after the reload has run, using
            // the error's message.
            if (error->isHttp() && isDefiniteRefusal(error->code)) {
                m_session.remove(pendingKey(user));
                m_pendingText.clear();
                m_env.closeEntryRequests();
                emit stateChanged();
                const OperationOutcome outcome { OperationOutcome::Status::Rejected, operationId };
                const QString code = error->message;
                // The message comes after the reload, beside the state it refers to.
                m_env.reload([this, outcome, done, code]() {
                    m_error = GateLine { GateLine::Kind::Refused, code };
                    finish(outcome, done);
                });
                return;
            }
            // The stored request and m_pendingText are kept, so retry() can resend the same
            // operation.
            m_outcomeOpen = true;
            m_env.closeEntryRequests();
            // An HTTP error, a timeout or a bad answer count as answered. Other failures count as
            // no answer, and each kind gets its own error line.
            const bool answered = error->isHttp() || error->kind == ServiceError::Kind::TimedOut
                || error->kind == ServiceError::Kind::BadAnswer;
            m_error = GateLine { answered ? GateLine::Kind::OpenAnswered : GateLine::Kind::OpenNoAnswer, {} };
            qCWarning(lcService) << "operation outcome open:" << operationId << "status" << error->status
                                 << error->code;
            finish(OperationOutcome { OperationOutcome::Status::Pending, operationId }, done);
        });
}

void OperationGate::finish(const OperationOutcome& outcome, const Done& done)
{
    // The lock is released before done runs, so done may start another submission.
    m_locked = false;
    emit stateChanged();
    done(outcome);
}
