/*
 * Drives ServiceClient against a live local service fixture, with the persisted session held by an
 * in-memory host behind a StorageAdapter. Tests build clients through mainClient, block on their
 * asynchronous callbacks with small helpers, and read each result as a variant of value or
 * ServiceError. They follow a session through sign-in, persistence, restart, refresh at start,
 * revocation and sign-out. They then check table reads, procedure refusals, and how timeouts,
 * aborts and unreachable servers are reported. initTestCase fails the whole run if the fixture
 * does not load.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "service/ServiceClient.h"
#include "service/StorageAdapter.h"
#include "support/LiveService.h"
#include "support/MemoryHost.h"

// Lets QVariant, and so QSignalSpy, carry AuthEvent values.
Q_DECLARE_METATYPE(AuthEvent)

namespace {

using SessionResult = ServiceResult<std::optional<AuthSession>>;

// Processes events until the callback stores a result. After 20 s it returns a TimedOut error, so
// a stuck call fails on the value instead of hanging the run.
SessionResult waitSession(const std::function<void(ServiceClient::SessionCallback)>& call)
{
    std::optional<SessionResult> out;
    call([&out](const SessionResult& r) {
        out = r;
    });
    if (!QTest::qWaitFor(
            [&out]() {
                return out.has_value();
            },
            20'000)) {
        return ServiceError { ServiceError::Kind::TimedOut, 0, QStringLiteral("test"), {} };
    }
    return *out;
}

// The same waiting pattern, used for table and procedure calls.
ServiceResult<HttpAnswer> waitAnswer(const std::function<void(ServiceClient::AnswerCallback)>& call)
{
    std::optional<ServiceResult<HttpAnswer>> out;
    call([&out](const ServiceResult<HttpAnswer>& r) {
        out = r;
    });
    if (!QTest::qWaitFor(
            [&out]() {
                return out.has_value();
            },
            20'000)) {
        return ServiceError { ServiceError::Kind::TimedOut, 0, QStringLiteral("test"), {} };
    }
    return *out;
}

// Returns null both for an error and for a success that carries no session, so callers need only
// one check.
const AuthSession* sessionOf(const SessionResult& r)
{
    const auto* s = std::get_if<std::optional<AuthSession>>(&r);
    return s && *s ? &**s : nullptr;
}

const ServiceError* errorOf(const SessionResult& r)
{
    return std::get_if<ServiceError>(&r);
}

} // namespace

class TestServiceClient : public QObject
{
    Q_OBJECT

private:
    // Running-service fixture that supplies the settings, accounts, user ids and shared password.
    LiveService m_service;
    // Shared by every client made in one test, so a later client sees what an earlier one stored.
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;

    // Builds a client on the fixture's settings that stores under the fixture's auth token key.
    // When given, now replaces the clock and returns milliseconds since the epoch, as the lambdas
    // below show.
    std::unique_ptr<ServiceClient> mainClient(std::function<qint64()> now = {})
    {
        const ServiceSettings settings = m_service.settings();
        return std::make_unique<ServiceClient>(
            settings, ServiceClientOptions { m_storage.get(), settings.authTokenKey(), true, 0, std::move(now) });
    }

    SessionResult signIn(ServiceClient& client, const QString& who, const QString& password = QString())
    {
        // The sign-in address is derived from the fixture account for who.
        const QString email = m_service.settings().signinEmail(m_service.account(who));
        // A null password means the fixture's password; an explicitly given string is used as it
        // is.
        const QString pw = password.isNull() ? m_service.password() : password;
        return waitSession([&](auto done) {
            client.signInWithPassword(email, pw, this, done);
        });
    }

private slots:
    void initTestCase()
    {
        // Registered before any spy on authStateChanged is created.
        qRegisterMetaType<AuthEvent>();
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
    }

    void init()
    {
        // Fresh storage per test, while the service fixture persists across tests.
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
    }

    void signInPersistsAndAnnounces()
    {
        auto client = mainClient();
        QSignalSpy events(client.get(), &ServiceClient::authStateChanged);
        const SessionResult result = signIn(*client, QStringLiteral("admin_a"));
        const AuthSession* session = sessionOf(result);
        QVERIFY(session);
        QCOMPARE(session->userId, m_service.userId(QStringLiteral("admin_a")));
        QCOMPARE(session->email, m_service.settings().signinEmail(m_service.account(QStringLiteral("admin_a"))));
        QVERIFY(session->expiresAt > QDateTime::currentSecsSinceEpoch());
        // The SignedIn event has already fired by the time the sign-in callback has run.
        QCOMPARE(events.count(), 1);
        QCOMPARE(events.first().first().value<AuthEvent>(), AuthEvent::SignedIn);
        // Persisting happens asynchronously, hence the retrying check.
        QTRY_VERIFY(m_host->values.contains(m_service.settings().authTokenKey()));
        const QJsonObject stored =
            QJsonDocument::fromJson(m_host->values.value(m_service.settings().authTokenKey()).toUtf8()).object();
        QCOMPARE(
            stored.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(), session->userId);
    }

    void wrongCredentialsLookAlike()
    {
        auto client = mainClient();
        const SessionResult wrongPassword =
            signIn(*client, QStringLiteral("admin_a"), QStringLiteral("not-the-password"));
        const SessionResult unknown = waitSession([&](auto done) {
            client->signInWithPassword(
                m_service.settings().signinEmail(QStringLiteral("9999999999")), m_service.password(), this, done);
        });
        // Unknown account and wrong password give the same status and code, so the answer does not
        // reveal which accounts exist.
        QVERIFY(errorOf(wrongPassword) && errorOf(unknown));
        QCOMPARE(errorOf(wrongPassword)->status, 400);
        QCOMPARE(errorOf(unknown)->status, 400);
        QCOMPARE(errorOf(wrongPassword)->code, errorOf(unknown)->code);
        QVERIFY(!client->currentSession());
        // A failed sign-in stores nothing at all.
        QVERIFY(m_host->values.isEmpty());
    }

    void restartRestoresTheSession()
    {
        QString userId;
        {
            // The block scope destroys this client, leaving only the stored session for the second
            // one.
            auto first = mainClient();
            userId = sessionOf(signIn(*first, QStringLiteral("member_a")))->userId;
            QTRY_VERIFY(m_host->values.contains(m_service.settings().authTokenKey()));
        }
        auto second = mainClient();
        QSignalSpy events(second.get(), &ServiceClient::authStateChanged);
        // initialize reads the stored session and announces it as InitialSession.
        second->initialize();
        QTRY_COMPARE(events.count(), 1);
        QCOMPARE(events.first().first().value<AuthEvent>(), AuthEvent::InitialSession);
        QVERIFY(second->currentSession());
        QCOMPARE(second->currentSession()->userId, userId);
    }

    void expiredStoredSessionIsRefreshedAtStart()
    {
        QString oldRefresh;
        {
            auto first = mainClient();
            oldRefresh = sessionOf(signIn(*first, QStringLiteral("member_a")))->refreshToken;
            QTRY_VERIFY(m_host->values.contains(m_service.settings().authTokenKey()));
        }
        // Pretend two hours passed since the sign-in.
        auto later = mainClient([]() {
            return QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000;
        });
        QSignalSpy events(later.get(), &ServiceClient::authStateChanged);
        later->initialize();
        QTRY_COMPARE(events.count(), 1);
        QCOMPARE(events.first().first().value<AuthEvent>(), AuthEvent::InitialSession);
        QVERIFY(later->currentSession());
        // A different refresh token shows that initialize refreshed the session instead of reusing
        // the stored one.
        QVERIFY(later->currentSession()->refreshToken != oldRefresh);
    }

    void revokedStoredSessionStartsSignedOut()
    {
        {
            auto first = mainClient();
            QVERIFY(sessionOf(signIn(*first, QStringLiteral("member_a"))));
            QTRY_VERIFY(m_host->values.contains(m_service.settings().authTokenKey()));
            // Starts engaged, so the check below passes only if signOut reports no error.
            std::optional<ServiceError> signOutError = ServiceError {};
            bool done = false;
            // Sign out elsewhere without touching the stored copy.
            auto other = mainClient();
            // other adopts first's tokens. The storage value after this step is copied and put
            // back after other signs out, so storage still holds the now-revoked tokens.
            other->setSession(first->currentSession()->accessToken,
                first->currentSession()->refreshToken,
                this,
                [&](const SessionResult&) {
                    done = true;
                });
            QTRY_VERIFY(done);
            const QString stored = m_host->values.value(m_service.settings().authTokenKey());
            done = false;
            other->signOut(this, [&](const std::optional<ServiceError>& e) {
                signOutError = e;
                done = true;
            });
            QTRY_VERIFY(done);
            QVERIFY(!signOutError);
            // Puts back the copy that signOut removed.
            m_host->values.insert(m_service.settings().authTokenKey(), stored);
        }
        // Two hours ahead forces a refresh at start, and that refresh uses the revoked token.
        auto later = mainClient([]() {
            return QDateTime::currentMSecsSinceEpoch() + 2 * 3600 * 1000;
        });
        QSignalSpy events(later.get(), &ServiceClient::authStateChanged);
        later->initialize();
        QTRY_COMPARE(events.count(), 1);
        // The failed refresh ends in one event with no session, and the stored copy is removed.
        QVERIFY(!later->currentSession());
        QTRY_VERIFY(!m_host->values.contains(m_service.settings().authTokenKey()));
    }

    void signOutRevokesTheRefreshToken()
    {
        auto client = mainClient();
        const QString refresh = sessionOf(signIn(*client, QStringLiteral("admin_a")))->refreshToken;
        QSignalSpy events(client.get(), &ServiceClient::authStateChanged);
        bool done = false;
        client->signOut(this, [&](const std::optional<ServiceError>& e) {
            QVERIFY(!e);
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(events.count(), 1);
        QCOMPARE(events.first().first().value<AuthEvent>(), AuthEvent::SignedOut);
        QVERIFY(!client->currentSession());
        QTRY_VERIFY(!m_host->values.contains(m_service.settings().authTokenKey()));

        // A separate client tries the old refresh token after sign-out and gets a 4xx status.
        auto other = mainClient();
        const SessionResult again = waitSession([&](auto d) {
            other->refreshSession(refresh, this, d);
        });
        QVERIFY(errorOf(again));
        QVERIFY(errorOf(again)->status >= 400 && errorOf(again)->status < 500);
    }

    void readsTheTableDialect()
    {
        auto client = mainClient();
        QVERIFY(sessionOf(signIn(*client, QStringLiteral("admin_a"))));

        TableQuery texts;
        texts.table = QStringLiteral("app_texts");
        texts.select = QStringLiteral("labels,version");
        // single asks for one object instead of an array, so the body parses as an object.
        texts.eq(QStringLiteral("id"), QStringLiteral("true"));
        texts.single = true;
        auto answer = waitAnswer([&](auto d) {
            client->select(texts, CallOptions {}, this, d);
        });
        QVERIFY(std::holds_alternative<HttpAnswer>(answer));
        const QJsonObject row = QJsonDocument::fromJson(std::get<HttpAnswer>(answer).body).object();
        QVERIFY(row.value(QStringLiteral("labels")).isObject());

        TableQuery memberships;
        memberships.table = QStringLiteral("memberships");
        // countExact makes the answer carry a total, which is one for the fixture's data.
        memberships.countExact = true;
        memberships.limit = 500;
        memberships.order = QStringLiteral("building_id.asc,profile_id.asc");
        answer = waitAnswer([&](auto d) {
            client->select(memberships, CallOptions {}, this, d);
        });
        QVERIFY(std::holds_alternative<HttpAnswer>(answer));
        QCOMPARE(std::get<HttpAnswer>(answer).total, 1);

        // A value full of the dialect's reserved characters is one value, not syntax.
        TableQuery odd;
        odd.table = QStringLiteral("buildings");
        // Commas, ampersand, equals, dot, parentheses, quotes and plus must all be encoded so the
        // string stays one filter value; a total of 0 instead of an error shows they were.
        odd.eq(QStringLiteral("name"), QStringLiteral("a,b&c=d.e(f)\"g'+h"));
        odd.countExact = true;
        answer = waitAnswer([&](auto d) {
            client->select(odd, CallOptions {}, this, d);
        });
        QVERIFY(std::holds_alternative<HttpAnswer>(answer));
        QCOMPARE(std::get<HttpAnswer>(answer).total, 0);

        TableQuery unknown;
        unknown.table = QStringLiteral("no_such_table");
        answer = waitAnswer([&](auto d) {
            client->select(unknown, CallOptions {}, this, d);
        });
        // An unknown table yields an HTTP error with a non-empty code.
        QVERIFY(std::holds_alternative<ServiceError>(answer));
        QCOMPARE(std::get<ServiceError>(answer).kind, ServiceError::Kind::Http);
        QVERIFY(!std::get<ServiceError>(answer).code.isEmpty());
    }

    void procedureRefusalsCarryTheirCode()
    {
        auto client = mainClient();
        QVERIFY(sessionOf(signIn(*client, QStringLiteral("member_a"))));
        auto answer = waitAnswer([&](auto d) {
            // Asks ping to fail with a given text; the refusal arrives as status 400 with a code,
            // and that text as the message.
            client->rpc(QStringLiteral("ping"),
                QJsonObject { { QStringLiteral("p_request"),
                    QJsonObject { { QStringLiteral("fail"), QStringLiteral("VERSION_CONFLICT") } } } },
                CallOptions {},
                this,
                d);
        });
        QVERIFY(std::holds_alternative<ServiceError>(answer));
        const ServiceError error = std::get<ServiceError>(answer);
        QCOMPARE(error.status, 400);
        QCOMPARE(error.code, QStringLiteral("P0001"));
        QCOMPARE(error.message, QStringLiteral("VERSION_CONFLICT"));
    }

    void silentServerTimesOutAndAbortEnds()
    {
        // Accepts connections but never replies, so only the client's own deadlines end the
        // requests.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ServiceSettings settings = m_service.settings();
        settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        // No storage here, and 0 as the fourth value; the last case below shows that a nonzero
        // fourth value limits every request.
        ServiceClient client(settings, ServiceClientOptions { nullptr, QStringLiteral("sb-x"), false, 0, {} });

        TableQuery query;
        query.table = QStringLiteral("items");
        QElapsedTimer timer;
        timer.start();
        auto answer = waitAnswer([&](auto d) {
            // A 300 ms timeout for this call.
            client.select(query, CallOptions { 300, {} }, this, d);
        });
        QVERIFY(std::holds_alternative<ServiceError>(answer));
        QCOMPARE(std::get<ServiceError>(answer).kind, ServiceError::Kind::TimedOut);

        AbortHandle abort;
        // The abort fires after 100 ms, well before the call's 10 s timeout, so the result must be
        // Aborted.
        QTimer::singleShot(100, &abort, &AbortHandle::abort);
        answer = waitAnswer([&](auto d) {
            client.select(query, CallOptions { 10'000, &abort }, this, d);
        });
        QVERIFY(std::holds_alternative<ServiceError>(answer));
        QCOMPARE(std::get<ServiceError>(answer).kind, ServiceError::Kind::Aborted);

        // A client-wide limit cuts every request, whatever the call asked for.
        ServiceClient limited(settings, ServiceClientOptions { nullptr, QStringLiteral("sb-x"), false, 200, {} });
        answer = waitAnswer([&](auto d) {
            limited.select(query, CallOptions { 10'000, {} }, this, d);
        });
        QCOMPARE(std::get<ServiceError>(answer).kind, ServiceError::Kind::TimedOut);
        // Both 10 s calls ended early, one aborted at 100 ms and one cut by the 200 ms limit; if
        // either had waited its full timeout, the elapsed time would exceed 8 s.
        QVERIFY(timer.elapsed() < 8'000);
    }

    void closedPortIsNoAnswer()
    {
        // Binds to obtain a free port and then closes it, so the connection is refused at once;
        // the reported kind is NoAnswer, distinct from TimedOut.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ServiceSettings settings = m_service.settings();
        settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        ServiceClient client(settings, ServiceClientOptions { nullptr, QStringLiteral("sb-x"), false, 0, {} });
        const SessionResult result = waitSession([&](auto d) {
            client.signInWithPassword(QStringLiteral("a@b"), QStringLiteral("p"), this, d);
        });
        QVERIFY(errorOf(result));
        QCOMPARE(errorOf(result)->kind, ServiceError::Kind::NoAnswer);
    }
};

QTEST_GUILESS_MAIN(TestServiceClient)
#include "TestServiceClient.moc"
