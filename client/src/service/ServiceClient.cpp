/*
 * Talks to the hosted service over HTTP: authentication under /auth/v1, table reads and remote
 * calls under /rest/v1, functions, and authenticated storage downloads. Every call goes through
 * send, which adds the publishable key and, when asked, the session's bearer token, applies a
 * total deadline and an abort handle, and turns the reply into either an HttpAnswer or a
 * ServiceError. Data calls go through sendAuthed, which first refreshes a token close to expiry.
 * Besides initialize, only adoptSession and dropSession set or clear m_session; they also persist
 * or remove the stored copy and re-arm or stop the single-shot refresh timer.
 */
#include "service/ServiceClient.h"

#include "core/common/Guarded.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <memory>

#include "service/StorageAdapter.h"

// By default this category logs only warnings and above.
Q_LOGGING_CATEGORY(lcService, "korvane.service", QtWarningMsg)

namespace {

// Refresh this long before the access token expires.
constexpr qint64 RefreshMarginMs = 60'000;
// A token closer than this to its expiry is refreshed before a request uses it.
constexpr qint64 RequestMarginMs = 30'000;
// After a refresh that got no answer, try again this much later.
constexpr int RefreshRetryMs = 10'000;
// The deadline for sign-in, refresh, user lookup and sign-out, whatever the caller passes.
constexpr int AuthCallTimeoutMs = 15'000;
// Automatic refreshes never follow each other faster than this, whatever the token says.
constexpr qint64 MinimumRefreshGapMs = 10'000;

// Builds an HTTP error from a non-2xx answer. The first of code, error_code and error that is a
// string or a number becomes the code, and the first string among message, msg and
// error_description becomes the message. A body that is not a JSON object leaves both empty. For
// example, {"error":"invalid_grant","error_description":"x"} gives code invalid_grant and message
// x.
ServiceError errorFromAnswer(int status, const QByteArray& body)
{
    ServiceError error;
    error.kind = ServiceError::Kind::Http;
    error.status = status;
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const char* key : { "code", "error_code", "error" }) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isString()) {
            error.code = value.toString();
            break;
        }
        if (value.isDouble()) {
            error.code = QString::number(value.toInt());
            break;
        }
    }
    for (const char* key : { "message", "msg", "error_description" }) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isString()) {
            error.message = value.toString();
            break;
        }
    }
    return error;
}

qint64 totalFromContentRange(const QByteArray& header)
{
    // "0-499/1234" or "*/0"; "*" as total means the service did not count.
    const int slash = header.lastIndexOf('/');
    if (slash < 0) {
        return -1;
    }
    bool ok = false;
    const qint64 total = header.mid(slash + 1).trimmed().toLongLong(&ok);
    // -1 covers a missing slash, an uncounted "*", and a negative or unparsable total, so callers
    // cannot tell these apart.
    return ok && total >= 0 ? total : -1;
}

// The expiry claim of an access token, without checking its signature (the service does that).
qint64 expiryOfToken(const QString& token)
{
    const QStringList parts = token.split(u'.');
    // Any token that is not three dot-separated parts yields an expiry of 0.
    if (parts.size() != 3) {
        return 0;
    }
    const QByteArray payload =
        QByteArray::fromBase64(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A missing or non-numeric exp reads as 0; the claim is in seconds since the epoch.
    return static_cast<qint64>(QJsonDocument::fromJson(payload).object().value(QStringLiteral("exp")).toDouble());
}

} // namespace

ServiceClient::ServiceClient(ServiceSettings settings, ServiceClientOptions options, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
{
    // Only a missing clock is replaced, with the wall clock in milliseconds.
    if (!m_options.nowMs) {
        m_options.nowMs = []() {
            return QDateTime::currentMSecsSinceEpoch();
        };
    }
    // Redirects could carry the token to another origin; the service never redirects.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_refreshTimer.setSingleShot(true);
    // A timer-driven refresh passes fromTimer, so if it fails without ending the session,
    // requestRefresh arms the timer again.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this]() {
        if (m_session) {
            refreshWith(m_session->refreshToken, true, {});
        }
    });
}

ServiceClient::~ServiceClient() = default;

ServiceClient* ServiceClient::createSwitchClient(const ServiceSettings& settings)
{
    // A new client with no parent, so the caller owns it; a fresh UUID makes its key distinct per
    // instance, and its empty clock is replaced by the constructor's default.
    return new ServiceClient(settings,
        ServiceClientOptions { nullptr,
            QStringLiteral("korvane-switch-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
            false,
            15'000,
            {} });
}

qint64 ServiceClient::nowMs() const
{
    return m_options.nowMs();
}

QUrl ServiceClient::urlFor(const QString& path, const QString& query) const
{
    QUrl url = m_settings.url;
    QString base = url.path();
    // A trailing slash on the base path is dropped, so base "/x/" plus "/rest/v1/t" gives
    // "/x/rest/v1/t" with no double slash.
    if (base.endsWith(u'/')) {
        base.chop(1);
    }
    url.setPath(base + path, QUrl::StrictMode);
    // With an empty query, any query already on the base URL is kept.
    if (!query.isEmpty()) {
        url.setQuery(query, QUrl::StrictMode);
    }
    return url;
}

void ServiceClient::send(const Request& request, const CallOptions& options, RawCallback done)
{
    // An already aborted call never goes out; the Aborted error is still delivered through the
    // event loop, so done never runs inside send.
    if (options.abort && options.abort->isAborted()) {
        QMetaObject::invokeMethod(
            this,
            [done]() {
                done(ServiceError { ServiceError::Kind::Aborted, 0, {}, {} });
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest netRequest(urlFor(request.path, request.query));
    netRequest.setRawHeader("apikey", m_settings.publishableKey.toUtf8());
    // The bearer header is added only when the request asks for it and a session exists; otherwise
    // only the apikey goes out.
    if (request.withSession && m_session) {
        netRequest.setRawHeader("Authorization", "Bearer " + m_session->accessToken.toUtf8());
    }
    // Request headers are set last, so one here replaces a header of the same name set above.
    for (const auto& [name, value] : request.headers) {
        netRequest.setRawHeader(name, value);
    }
    netRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QNetworkReply* reply = m_network->sendCustomRequest(netRequest, request.method, request.body);

    auto finished = std::make_shared<bool>(false);
    // Records whether the deadline or the abort handle cancelled the reply; it stays NoAnswer for
    // every other failure.
    auto why = std::make_shared<ServiceError::Kind>(ServiceError::Kind::NoAnswer);

    int limit = options.timeoutMs;
    // The limit is the smaller positive one of the call's and the client's timeouts; a value of 0
    // or less sets no limit from that side. A call of 0 with a client of 15000 gives 15000; a call
    // of 5000 with a client of 15000 gives 5000.
    if (m_options.requestTimeoutMs > 0 && (limit <= 0 || m_options.requestTimeoutMs < limit)) {
        limit = m_options.requestTimeoutMs;
    }
    if (limit > 0) {
        // A total deadline: the transfer timeout of QNetworkRequest only measures inactivity.
        QTimer::singleShot(limit, reply, [reply, why]() {
            if (!reply->isFinished()) {
                *why = ServiceError::Kind::TimedOut;
                reply->abort();
            }
        });
    }
    if (options.abort) {
        // Also tied to reply, and it checks isFinished, so an abort after completion changes
        // nothing.
        connect(options.abort, &AbortHandle::aborted, reply, [reply, why]() {
            if (!reply->isFinished()) {
                *why = ServiceError::Kind::Aborted;
                reply->abort();
            }
        });
    }

    connect(reply, &QNetworkReply::finished, this, [reply, why, done]() {
        // deleteLater keeps the reply alive for the reads below.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a failure with no HTTP status counts as a transport failure; an error reply that
        // has a status falls through to the status check. A cancelled reply takes its kind from
        // why (TimedOut or Aborted); any other failure is NoAnswer.
        if (reply->error() != QNetworkReply::NoError && status == 0) {
            const ServiceError::Kind kind =
                reply->error() == QNetworkReply::OperationCanceledError ? *why : ServiceError::Kind::NoAnswer;
            done(ServiceError { kind, 0, {}, reply->errorString() });
            return;
        }
        const QByteArray body = reply->readAll();
        // Any non-2xx status becomes an Http error, 3xx included, since redirects are handled
        // manually and not followed.
        if (status < 200 || status >= 300) {
            done(errorFromAnswer(status, body));
            return;
        }
        done(HttpAnswer { status, body, totalFromContentRange(reply->rawHeader("Content-Range")) });
    });
}

void ServiceClient::sendAuthed(
    const Request& request, const CallOptions& options, QPointer<QObject> context, bool hasContext, AnswerCallback done)
{
    ensureFreshToken([this, request, options, context, hasContext, done]() {
        // hasContext tells apart a call with no context from one whose context was destroyed
        // during the refresh; in the second case nothing is sent.
        if (hasContext && !context) {
            return;
        }
        send(request, options, [context, hasContext, done](const ServiceResult<HttpAnswer>& result) {
            if (!hasContext || context) {
                done(result);
            }
        });
    });
}

void ServiceClient::ensureFreshToken(std::function<void()> then)
{
    // The token is refreshed first only when auto-refresh is on, a session exists and it expires
    // within 30 s. expiresAt is in seconds, hence the factor 1000. With expiresAt 1000 and now
    // 980000 ms, 20000 ms are left, so the refresh runs first.
    if (!m_options.autoRefresh || !m_session || m_session->expiresAt * 1000 - nowMs() > RequestMarginMs) {
        then();
        return;
    }
    // Whatever the refresh gives, the request goes ahead; the service judges its token.
    refreshWith(m_session->refreshToken, false, [then](const ServiceResult<std::optional<AuthSession>>&) {
        then();
    });
}

void ServiceClient::refreshWith(const QString& refreshToken, bool fromTimer, SessionCallback done)
{
    // Refreshes of the current session's token share one request; with rotating refresh
    // tokens, a second request with the same token would look like reuse.
    const bool current = m_session && m_session->refreshToken == refreshToken;
    // A token other than the current session's gets its own request and is not shared with others.
    if (!current) {
        requestRefresh(refreshToken, false, std::move(done));
        return;
    }
    // done is queued before the in-flight check, so a caller who joins a running refresh still
    // gets its outcome.
    if (done) {
        m_refreshWaiters.push_back(std::move(done));
    }
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    requestRefresh(refreshToken, fromTimer, [this](const ServiceResult<std::optional<AuthSession>>& outcome) {
        m_refreshing = false;
        // The waiters are moved out before they run, so one that starts a new refresh queues into
        // a fresh list.
        auto waiters = std::move(m_refreshWaiters);
        m_refreshWaiters.clear();
        for (const auto& waiter : waiters) {
            waiter(outcome);
        }
    });
}

void ServiceClient::requestRefresh(const QString& refreshToken, bool fromTimer, SessionCallback done)
{
    Request request { "POST",
        QStringLiteral("/auth/v1/token"),
        QStringLiteral("grant_type=refresh_token"),
        { { "Content-Type", "application/json" } },
        QJsonDocument(QJsonObject { { QStringLiteral("refresh_token"), refreshToken } }).toJson(QJsonDocument::Compact),
        false };
    send(request,
        CallOptions { AuthCallTimeoutMs, {} },
        [this, refreshToken, fromTimer, done](const ServiceResult<HttpAnswer>& result) {
            // Starts as an empty session and is replaced below by the error or the new session.
            ServiceResult<std::optional<AuthSession>> outcome = std::optional<AuthSession>();
            if (const auto* error = std::get_if<ServiceError>(&result)) {
                outcome = *error;
                const bool ownToken = m_session && m_session->refreshToken == refreshToken;
                // Only a 4xx to the current session's own token, with auto-refresh on, ends the
                // session; a 5xx, no answer, or a token from another session keeps it.
                if (error->isHttp() && error->status >= 400 && error->status < 500 && ownToken
                    && m_options.autoRefresh) {
                    // The refresh token is no longer accepted: this session is over.
                    dropSession(true);
                } else if (fromTimer && m_session) {
                    // No answer: keep the session and try again later.
                    m_refreshTimer.start(RefreshRetryMs);
                }
            } else {
                const auto& answer = std::get<HttpAnswer>(result);
                const auto session =
                    AuthSession::fromJson(QJsonDocument::fromJson(answer.body).object(), nowMs() / 1000, true);
                if (session) {
                    adoptSession(*session, AuthEvent::TokenRefreshed);
                    outcome = session;
                } else {
                    // A 2xx body that does not make a session is reported as BadAnswer with its
                    // status.
                    outcome = ServiceError { ServiceError::Kind::BadAnswer, answer.status, {}, {} };
                }
            }
            if (done) {
                done(outcome);
            }
        });
}

void ServiceClient::adoptSession(const AuthSession& session, AuthEvent event)
{
    // The session is set first, then the write is requested, the timer re-armed and the event
    // emitted, so listeners see it already scheduled for refresh.
    m_session = session;
    persist();
    scheduleRefresh();
    emit authStateChanged(event, m_session);
}

void ServiceClient::dropSession(bool announce)
{
    const bool had = m_session.has_value();
    // The session and timer are cleared at once; the stored copy is removed asynchronously, and a
    // failure there is only logged.
    m_session.reset();
    m_refreshTimer.stop();
    if (m_options.storage) {
        m_options.storage->remove(m_options.storageKey, this, [](const StorageResult& result) {
            if (!result.ok) {
                qCWarning(lcService) << "could not remove the stored session:" << result.error;
            }
        });
    }
    // SignedOut is emitted only when asked for and a session really was dropped, so a second drop
    // stays silent.
    if (announce && had) {
        emit authStateChanged(AuthEvent::SignedOut, std::nullopt);
    }
}

void ServiceClient::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_options.autoRefresh || !m_session) {
        return;
    }
    // The refresh is due 60 s before expiry and is clamped to between 10 s and 24 h. An expiry 5
    // min away gives 240000 ms; one already past gives 10000 ms, so an expired token cannot cause
    // a tight refresh loop.
    const qint64 due = m_session->expiresAt * 1000 - RefreshMarginMs - nowMs();
    m_refreshTimer.start(static_cast<int>(qBound<qint64>(MinimumRefreshGapMs, due, 24LL * 3600 * 1000)));
}

void ServiceClient::persist()
{
    if (!m_options.storage || !m_session) {
        return;
    }
    // The session is written as compact JSON under the storage key; a failed write is only logged.
    const QString text = QString::fromUtf8(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact));
    m_options.storage->write(m_options.storageKey, text, this, [](const StorageResult& result) {
        if (!result.ok) {
            qCWarning(lcService) << "could not persist the session:" << result.error;
        }
    });
}

void ServiceClient::initialize()
{
    if (!m_options.storage) {
        // Without storage there is nothing to read; m_session as it stands is still reported,
        // through the event loop.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                emit authStateChanged(AuthEvent::InitialSession, m_session);
            },
            Qt::QueuedConnection);
        return;
    }
    m_options.storage->read(m_options.storageKey, this, [this](const StorageResult& stored) {
        std::optional<AuthSession> session;
        if (stored.ok && stored.value) {
            // A failed read, a missing record or a record that fromJson rejects reports no session
            // and leaves m_session untouched.
            session = AuthSession::fromJson(QJsonDocument::fromJson(stored.value->toUtf8()).object(), nowMs() / 1000);
        }
        if (!session) {
            emit authStateChanged(AuthEvent::InitialSession, std::nullopt);
            return;
        }
        m_session = session;
        // A session more than 30 s from expiry, or any session when auto-refresh is off, is taken
        // as stored and its refresh scheduled.
        if (!m_options.autoRefresh || session->expiresAt * 1000 - nowMs() > RequestMarginMs) {
            scheduleRefresh();
            emit authStateChanged(AuthEvent::InitialSession, m_session);
            return;
        }
        // Expired while the program was closed: refresh before reporting it.
        const bool blocked = signalsBlocked();
        // Signals are blocked during the start-up refresh, so its TokenRefreshed or SignedOut
        // never comes before InitialSession; the previous blocked state is restored afterwards.
        blockSignals(true);
        refreshWith(
            session->refreshToken, false, [this, blocked](const ServiceResult<std::optional<AuthSession>>& result) {
                blockSignals(blocked);
                // A transport failure keeps the old session and retries in 10 s; a 4xx has already
                // cleared it through dropSession, so InitialSession then reports none.
                if (const auto* error = std::get_if<ServiceError>(&result); error && !error->isHttp() && m_session) {
                    m_refreshTimer.start(RefreshRetryMs);
                }
                emit authStateChanged(AuthEvent::InitialSession, m_session);
            });
    });
}

void ServiceClient::signInWithPassword(
    const QString& email, const QString& password, QObject* context, SessionCallback done)
{
    done = guarded(context, std::move(done));
    Request request { "POST",
        QStringLiteral("/auth/v1/token"),
        QStringLiteral("grant_type=password"),
        { { "Content-Type", "application/json" } },
        QJsonDocument(QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } })
            .toJson(QJsonDocument::Compact),
        false };
    send(request, CallOptions { AuthCallTimeoutMs, {} }, [this, done](const ServiceResult<HttpAnswer>& result) {
        if (const auto* error = std::get_if<ServiceError>(&result)) {
            done(*error);
            return;
        }
        const auto session = AuthSession::fromJson(
            QJsonDocument::fromJson(std::get<HttpAnswer>(result).body).object(), nowMs() / 1000, true);
        // A 2xx body that is not a session reaches done as an empty session, not as an error.
        if (session) {
            adoptSession(*session, AuthEvent::SignedIn);
        }
        done(session);
    });
}

void ServiceClient::refreshSession(const QString& refreshToken, QObject* context, SessionCallback done)
{
    refreshWith(refreshToken, false, guarded(context, std::move(done)));
}

void ServiceClient::setSession(
    const QString& accessToken, const QString& refreshToken, QObject* context, SessionCallback done)
{
    done = guarded(context, std::move(done));
    // withSession is false, so the token checked is the one passed in, not the current session's.
    Request request { "GET", QStringLiteral("/auth/v1/user"), {}, {}, {}, false };
    request.headers.append({ "Authorization", "Bearer " + accessToken.toUtf8() });
    send(request,
        CallOptions { AuthCallTimeoutMs, {} },
        [this, accessToken, refreshToken, done](const ServiceResult<HttpAnswer>& result) {
            if (const auto* error = std::get_if<ServiceError>(&result)) {
                if (error->isHttp() && error->status == 401) {
                    // An expired access token: the refresh token may still be good.
                    refreshWith(refreshToken, false, done);
                    return;
                }
                done(*error);
                return;
            }
            const QJsonObject user = QJsonDocument::fromJson(std::get<HttpAnswer>(result).body).object();
            QJsonObject raw { { QStringLiteral("access_token"), accessToken },
                { QStringLiteral("refresh_token"), refreshToken },
                { QStringLiteral("token_type"), QStringLiteral("bearer") },
                { QStringLiteral("expires_at"), static_cast<double>(expiryOfToken(accessToken)) },
                { QStringLiteral("user"), user } };
            const auto session = AuthSession::fromJson(raw, nowMs() / 1000);
            if (!session) {
                // Status 200 is reported for any 2xx answer whose data does not form a session.
                done(ServiceError { ServiceError::Kind::BadAnswer, 200, {}, {} });
                return;
            }
            adoptSession(*session, AuthEvent::SignedIn);
            done(session);
        });
}

void ServiceClient::getSession(QObject* context, SessionCallback done)
{
    done = guarded(context, std::move(done));
    // The answer always comes through the event loop, never from inside the call.
    QMetaObject::invokeMethod(
        this,
        [this, done]() {
            done(m_session);
        },
        Qt::QueuedConnection);
}

void ServiceClient::signOut(QObject* context, DoneCallback done)
{
    done = guarded(context, std::move(done));
    // With no session there is no request: success is reported at once, through the event loop.
    if (!m_session) {
        QMetaObject::invokeMethod(
            this,
            [done]() {
                done(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    Request request { "POST", QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=local"), {}, {}, true };
    send(request, CallOptions { AuthCallTimeoutMs, {} }, [this, done](const ServiceResult<HttpAnswer>& result) {
        if (const auto* error = std::get_if<ServiceError>(&result)) {
            // A session the service no longer knows is signed out all the same.
            const bool gone = error->isHttp() && (error->status == 401 || error->status == 403 || error->status == 404);
            if (!gone) {
                done(*error);
                return;
            }
        }
        // Any other error leaves the session in place; success, or a session already gone, drops
        // it and announces SignedOut.
        dropSession(true);
        done(std::nullopt);
    });
}

void ServiceClient::select(const TableQuery& query, const CallOptions& options, QObject* context, AnswerCallback done)
{
    Request request { "GET", QStringLiteral("/rest/v1/") + query.table, query.encodedQuery(), {}, {}, true };
    // An exact count comes back in Content-Range and becomes the answer's total.
    if (query.countExact) {
        request.headers.append(qMakePair(QByteArray("Prefer"), QByteArray("count=exact")));
    }
    // single asks for one object instead of an array.
    request.headers.append(qMakePair(
        QByteArray("Accept"), QByteArray(query.single ? "application/vnd.pgrst.object+json" : "application/json")));
    // context != nullptr lets sendAuthed tell a destroyed context from a call that never had one.
    sendAuthed(request, options, QPointer<QObject>(context), context != nullptr, std::move(done));
}

void ServiceClient::rpc(const QString& function,
    const QJsonObject& arguments,
    const CallOptions& options,
    QObject* context,
    AnswerCallback done)
{
    Request request { "POST",
        QStringLiteral("/rest/v1/rpc/") + function,
        {},
        { { "Content-Type", "application/json" } },
        QJsonDocument(arguments).toJson(QJsonDocument::Compact),
        true };
    sendAuthed(request, options, QPointer<QObject>(context), context != nullptr, std::move(done));
}

void ServiceClient::rpcRaw(
    const QString& function, const QByteArray& body, const CallOptions& options, QObject* context, AnswerCallback done)
{
    // Unlike rpc, the body is not rebuilt from JSON, so the same bytes go out on every call.
    Request request {
        "POST", QStringLiteral("/rest/v1/rpc/") + function, {}, { { "Content-Type", "application/json" } }, body, true
    };
    sendAuthed(request, options, QPointer<QObject>(context), context != nullptr, std::move(done));
}

void ServiceClient::invokeFunction(const QString& name,
    const QByteArray& body,
    const QByteArray& contentType,
    const CallOptions& options,
    QObject* context,
    AnswerCallback done)
{
    Request request {
        "POST", QStringLiteral("/functions/v1/") + name, {}, { { "Content-Type", contentType } }, body, true
    };
    sendAuthed(request, options, QPointer<QObject>(context), context != nullptr, std::move(done));
}

void ServiceClient::download(
    const QString& bucket, const QString& path, const CallOptions& options, QObject* context, AnswerCallback done)
{
    QStringList segments;
    // Each path segment is percent-encoded on its own and the slashes are kept, so "a b/c" becomes
    // "a%20b/c".
    for (const QString& segment : path.split(u'/')) {
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    Request request { "GET",
        QStringLiteral("/storage/v1/object/authenticated/") + bucket + u'/' + segments.join(u'/'),
        {},
        {},
        {},
        true };
    sendAuthed(request, options, QPointer<QObject>(context), context != nullptr, std::move(done));
}
