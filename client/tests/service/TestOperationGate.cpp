/*
 * Tests OperationGate against the live local service, reached through a CuttingProxy that can
 * pass, cut or hold the service's answers. FakeWindow stands in for the window: each
 * GateEnvironment callback reads or counts one of its fields, so a test steers the gate by
 * flipping switches. Each test signs a ServiceClient in through the proxy, builds a gate over a
 * WindowSessionStore, and submits check_placement. It then checks the outcome status, the
 * placement version and history rows read straight from the database, what stays in the session
 * store, and the reload and submission counters. All tests share one placement created in
 * initTestCase, so its version keeps rising from test to test.
 */
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "core/common/WindowSessionStore.h"
#include "service/OperationGate.h"
#include "service/ServiceClient.h"
#include "support/CuttingProxy.h"
#include "support/LiveService.h"

namespace {

// The window state the gate consults, as plain switches.
struct FakeWindow
{
    // The first six fields are returned live by the matching lambdas in environment(), so a change
    // made after the gate is built is still seen at submit time.
    bool locks = false;
    QString user;
    bool fresh = true;
    bool current = true;
    bool online = true;
    QString building;
    // Counts calls of the seventh callback; a test reads zero as proof that the gate stopped
    // before beginning a submission.
    int submissionsBegun = 0;
    int reloads = 0;
    // Runs inside the reload callback before done(), so a test can look at gate state in the
    // middle of a reload.
    std::function<void()> onReload;

    // Every lambda captures this, so the FakeWindow must stay alive and in place for as long as
    // the gate that holds these callbacks.
    GateEnvironment environment()
    {
        return GateEnvironment { [this]() {
                                    return locks;
                                },
            [this]() {
                return user;
            },
            [this]() {
                return fresh;
            },
            [this]() {
                return current;
            },
            [this]() {
                return online;
            },
            [this]() {
                return building;
            },
            [this]() {
                ++submissionsBegun;
            },
            []() {},
            [this](std::function<void()> done) {
                ++reloads;
                if (onReload) {
                    onReload();
                }
                // done() is called at once, so from the gate's side the reload finishes
                // synchronously.
                done();
            } };
    }
};

} // namespace

// Each slot signs in afresh and builds its own gate; only the service fixture, the proxy and the
// placement ids set up in initTestCase carry across slots.
class TestOperationGate : public QObject
{
    Q_OBJECT

private:
    LiveService m_service;
    // Every client talks to the proxy's port, so the proxy's mode decides whether requests pass,
    // answers are cut, or answers are held.
    std::unique_ptr<CuttingProxy> m_proxy;
    QString m_space;
    QString m_placement;

    // Spins the event loop for up to 15 s until the sign-in callback fires. On failure it only
    // logs a warning and still returns the client.
    std::unique_ptr<ServiceClient> signedInClient(const QString& who)
    {
        ServiceSettings settings = m_service.settings();
        settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port()));
        auto client = std::make_unique<ServiceClient>(
            settings, ServiceClientOptions { nullptr, QStringLiteral("sb-x"), true, 0, {} });
        bool done = false;
        client->signInWithPassword(
            settings.signinEmail(m_service.account(who)), m_service.password(), this, [&done](const auto&) {
                done = true;
            });
        if (!QTest::qWaitFor(
                [&done]() {
                    return done;
                },
                15'000)
            || !client->currentSession()) {
            qWarning("sign-in failed");
        }
        return client;
    }

    // The window of the signed-in user of `client`, showing building A.
    FakeWindow windowFor(const ServiceClient& client) const
    {
        FakeWindow window;
        window.user = client.currentSession()->userId;
        window.building = m_service.buildingA();
        return window;
    }

    // Read fresh from the database on each call, because earlier tests have already raised the
    // shared placement's version.
    int placementVersion() const
    {
        return m_service.sql(QStringLiteral("select version from public.placements where id = '%1'").arg(m_placement))
            .toInt();
    }

    // Builds the check_placement payload. path_token is read from the space node at call time, and
    // the expected version decides whether the service accepts the check or reports a conflict.
    QJsonObject checkFields(int expectedVersion, const QString& state = QStringLiteral("verified")) const
    {
        return QJsonObject { { QStringLiteral("placement_id"), m_placement },
            { QStringLiteral("expected_placement_version"), expectedVersion },
            { QStringLiteral("path_token"),
                m_service.sql(
                    QStringLiteral("select path_token from public.space_nodes where id = '%1'").arg(m_space)) },
            { QStringLiteral("state"), state },
            { QStringLiteral("note"), QStringLiteral("门后第二格") } };
    }

    // Counts history rows for one operation id: 1 means applied exactly once, 0 means not applied.
    int eventsOf(const QString& operationId) const
    {
        return m_service
            .sql(
                QStringLiteral("select count(*) from public.history_events where operation_id = '%1'").arg(operationId))
            .toInt();
    }

    // Hands call a done callback that stores the outcome, then spins the event loop for up to 30
    // s. On timeout it returns Blocked/TEST_TIMEOUT, so the test fails on a status compare instead
    // of hanging.
    OperationOutcome wait(const std::function<void(OperationGate::Done)>& call)
    {
        std::optional<OperationOutcome> out;
        call([&out](const OperationOutcome& o) {
            out = o;
        });
        if (!QTest::qWaitFor(
                [&out]() {
                    return out.has_value();
                },
                30'000)) {
            return OperationOutcome { OperationOutcome::Status::Blocked, QStringLiteral("TEST_TIMEOUT") };
        }
        return *out;
    }

private slots:
    // Creates one space, one item and one placement with quantity 4 in building A. The proxy
    // listens on localhost and forwards to the service's own port.
    void initTestCase()
    {
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
        m_proxy = std::make_unique<CuttingProxy>(QHostAddress::LocalHost, m_service.settings().url.port());
        QVERIFY(m_proxy->listen());
        const QString building = m_service.buildingA();
        m_space = m_service.sql(
            QStringLiteral("insert into public.space_nodes (building_id, name) values ('%1', '核对室') returning id")
                .arg(building));
        QVERIFY(!m_space.isEmpty());
        const QString item =
            m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) values "
                                         "('%1', '离心管架', '个', 'quantity') returning id")
                              .arg(building));
        m_placement = m_service.sql(QStringLiteral("insert into public.placements (building_id, item_id, "
                                                   "space_node_id, quantity) values ('%1', '%2', '%3', 4) returning id")
                                        .arg(building, item, m_space));
        QVERIFY(!m_placement.isEmpty());
    }

    void savedRequestIsAppliedAndForgotten()
    {
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        WindowSessionStore session;
        FakeWindow window = windowFor(*client);
        OperationGate gate(*client, session, window.environment());

        // A building id from the caller is replaced by the current building.
        QJsonObject fields = checkFields(placementVersion());
        // A foreign building id is inserted to show that the save still goes through.
        fields.insert(QStringLiteral("building_id"), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        const int before = placementVersion();
        const OperationOutcome out = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), fields, done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Saved);
        QCOMPARE(placementVersion(), before + 1);
        QCOMPARE(eventsOf(out.operationId), 1);
        QCOMPARE(gate.completedOperationId(), out.operationId);
        QCOMPARE(gate.noticeLine().kind, GateLine::Kind::Saved);
        QVERIFY(!gate.hasPendingRequest());
        // After a save the held request is gone from the session store as well as from the gate.
        QVERIFY(!session.read(OperationGate::pendingKey(window.user)));
        // A successful save triggers exactly one reload and begins exactly one submission.
        QCOMPARE(window.reloads, 1);
        QCOMPARE(window.submissionsBegun, 1);
    }

    void lostAnswerIsHeldAndTheRetryAppliesOnce()
    {
        WindowSessionStore session;
        QString operationId;
        // Read once. The cut submission applies at before, so the later submission and the checks
        // use before + 1.
        const int before = placementVersion();
        {
            // The inner scope destroys the first client, window and gate, so only the session
            // store carries over, like a reopened window.
            m_proxy->setMode(CuttingProxy::Mode::Pass);
            auto client = signedInClient(QStringLiteral("member_a"));
            FakeWindow window = windowFor(*client);
            OperationGate gate(*client, session, window.environment());
            // Cut lets the request reach the service but drops its answer.
            m_proxy->setMode(CuttingProxy::Mode::Cut);
            const OperationOutcome out = wait([&](auto done) {
                gate.submit(QStringLiteral("check_placement"), checkFields(before), done);
            });
            QCOMPARE(out.status, OperationOutcome::Status::Pending);
            QCOMPARE(gate.errorLine().kind, GateLine::Kind::OpenNoAnswer);
            QVERIFY(gate.isOutcomeOpen());
            QCOMPARE(gate.pendingOperationId(), out.operationId);
            QVERIFY(m_proxy->cutAnswers() > 0);
            operationId = out.operationId;
            // The service did apply it; the client does not know yet.
            QCOMPARE(eventsOf(operationId), 1);
            // The unanswered request is held in the session store under this user's key.
            QVERIFY(session.read(OperationGate::pendingKey(window.user)));
        }

        // The window state starts over: a new sign-in finds the held request.
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        FakeWindow window = windowFor(*client);
        // With current false a new submit is refused as NotCurrent, while retry of the held
        // request may still go out.
        window.current = false;
        OperationGate gate(*client, session, window.environment());
        // Setting the user loads that user's held request from the session store.
        gate.setUser(window.user);
        QVERIFY(gate.hasPendingRequest());
        QVERIFY(gate.isOutcomeOpen());
        QCOMPARE(gate.pendingOperationId(), operationId);
        // Captured to show that the refused submit below leaves the held request byte for byte
        // unchanged.
        const QString storedText = *session.read(OperationGate::pendingKey(window.user));

        // A first submission is refused while the archive is not current; the retry goes out.
        const OperationOutcome refused = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), checkFields(before + 1), done);
        });
        QCOMPARE(refused.status, OperationOutcome::Status::Blocked);
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::NotCurrent);
        QCOMPARE(*session.read(OperationGate::pendingKey(window.user)), storedText);

        const OperationOutcome retried = wait([&](auto done) {
            // The retry resends the held operation id, so the service does not apply it a second
            // time.
            gate.retry(done);
        });
        QCOMPARE(retried.status, OperationOutcome::Status::Saved);
        QCOMPARE(retried.operationId, operationId);
        // Still one event and still only one version step, although two requests carried this
        // operation id.
        QCOMPARE(eventsOf(operationId), 1);
        QCOMPARE(placementVersion(), before + 1);
        QVERIFY(!gate.hasPendingRequest());
    }

    void answerPastTheLimitIsHeld()
    {
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        WindowSessionStore session;
        FakeWindow window = windowFor(*client);
        // The gate gets an extra argument of 500 here, and the proxy then holds the answer.
        OperationGate gate(*client, session, window.environment(), 500);
        m_proxy->setMode(CuttingProxy::Mode::Hold);
        const OperationOutcome out = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), checkFields(placementVersion()), done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Pending);
        // OpenAnswered, not OpenNoAnswer, and the gate is no longer submitting even though the
        // outcome is still open.
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::OpenAnswered);
        QVERIFY(!gate.isSubmitting());
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        const OperationOutcome retried = wait([&](auto done) {
            gate.retry(done);
        });
        QCOMPARE(retried.status, OperationOutcome::Status::Saved);
        // The retry reuses out.operationId, and the history still shows a single application.
        QCOMPARE(eventsOf(out.operationId), 1);
    }

    void refusalShowsItsCodeAfterTheReload()
    {
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        WindowSessionStore session;
        FakeWindow window = windowFor(*client);
        OperationGate gate(*client, session, window.environment());
        // Starts as Saved, so reading None afterwards proves the error line was cleared during the
        // reload.
        GateLine seenDuringReload { GateLine::Kind::Saved, {} };
        window.onReload = [&]() {
            seenDuringReload = gate.errorLine();
        };

        const OperationOutcome out = wait([&](auto done) {
            // An expected version one behind the stored one makes the service reject with
            // VERSION_CONFLICT.
            gate.submit(QStringLiteral("check_placement"), checkFields(placementVersion() - 1), done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Rejected);
        QCOMPARE(window.reloads, 1);
        // The error line is empty while the reload runs and shows the refusal code only once the
        // reload has finished.
        QCOMPARE(seenDuringReload.kind, GateLine::Kind::None);
        QCOMPARE(gate.errorLine(), (GateLine { GateLine::Kind::Refused, QStringLiteral("VERSION_CONFLICT") }));
        QVERIFY(!gate.hasPendingRequest());
        QVERIFY(!session.read(OperationGate::pendingKey(window.user)));
        // A rejected operation leaves no history event and no held request.
        QCOMPARE(eventsOf(out.operationId), 0);
    }

    void blockedWithoutAWord_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::newRow("lock held") << "locks";
        QTest::newRow("no session") << "user";
        QTest::newRow("no fresh snapshot") << "fresh";
    }

    // Each row removes one precondition. The gate then blocks with no operation id, sets no error
    // line and never begins a submission.
    void blockedWithoutAWord()
    {
        QFETCH(QString, condition);
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        WindowSessionStore session;
        FakeWindow window = windowFor(*client);
        window.locks = condition == QStringLiteral("locks");
        // fresh is false only in the "fresh" row; the other rows keep a fresh snapshot.
        window.fresh = condition != QStringLiteral("fresh");
        if (condition == QStringLiteral("user")) {
            window.user.clear();
        }
        OperationGate gate(*client, session, window.environment());
        const OperationOutcome out = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), checkFields(placementVersion()), done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Blocked);
        QVERIFY(out.operationId.isEmpty());
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::None);
        QCOMPARE(window.submissionsBegun, 0);
    }

    // Offline is reported as NotCurrent. A session store that refuses writes is reported as
    // StorageRefused, and in neither case is a submission begun.
    void offlineAndRefusingStorageSendNothing()
    {
        m_proxy->setMode(CuttingProxy::Mode::Pass);
        auto client = signedInClient(QStringLiteral("member_a"));
        WindowSessionStore session;
        FakeWindow window = windowFor(*client);
        OperationGate gate(*client, session, window.environment());

        // Flipped after the gate is built; the environment lambdas read it live.
        window.online = false;
        OperationOutcome out = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), checkFields(placementVersion()), done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Blocked);
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::NotCurrent);

        window.online = true;
        session.setRefusing(true);
        out = wait([&](auto done) {
            gate.submit(QStringLiteral("check_placement"), checkFields(placementVersion()), done);
        });
        QCOMPARE(out.status, OperationOutcome::Status::Blocked);
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::StorageRefused);
        QCOMPARE(window.submissionsBegun, 0);
    }

    // Held requests are keyed per user. Switching user drops the in-memory request but leaves the
    // other user's stored entry in place. An unparsable stored entry yields RecoveryFailed.
    void heldRequestFollowsItsUser()
    {
        WindowSessionStore session;
        const QString request =
            QStringLiteral("{\"kind\":\"check_placement\",\"operation_id\":\"11111111-1111-4111-8111-111111111111\"}");
        QVERIFY(session.write(OperationGate::pendingKey(QStringLiteral("user-a")), request));
        QVERIFY(session.write(OperationGate::pendingKey(QStringLiteral("user-c")), QStringLiteral("{not json")));
        // This client is never signed in; the test only exercises how the gate loads held requests
        // from the session store.
        ServiceClient client(
            m_service.settings(), ServiceClientOptions { nullptr, QStringLiteral("sb-x"), false, 0, {} });
        FakeWindow window;
        OperationGate gate(client, session, window.environment());

        gate.setUser(QStringLiteral("user-a"));
        QCOMPARE(gate.pendingOperationId(), QStringLiteral("11111111-1111-4111-8111-111111111111"));
        gate.setUser(QStringLiteral("user-b"));
        QVERIFY(!gate.hasPendingRequest());
        // Switching to user-b did not erase user-a's stored entry.
        QVERIFY(session.read(OperationGate::pendingKey(QStringLiteral("user-a"))));
        gate.setUser(QStringLiteral("user-a"));
        QVERIFY(gate.hasPendingRequest());
        QVERIFY(gate.isOutcomeOpen());

        gate.setUser(QStringLiteral("user-c"));
        QVERIFY(!gate.hasPendingRequest());
        // user-c's stored text is not valid JSON, so nothing is held and the failure is reported.
        QCOMPARE(gate.errorLine().kind, GateLine::Kind::RecoveryFailed);
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestOperationGate)
#include "TestOperationGate.moc"
