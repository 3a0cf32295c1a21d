/*
 * Exercises loadArchive, which builds one building's snapshot for a user, against two back ends.
 * One is a running local service fixture seeded through SQL; the other is a ScriptedPeer whose
 * handler answers each table request by hand. Each test gets a client, calls loadAndWait to block
 * until the load's completion callback has fired, then reads the result variant through snapshotOf
 * or errorOf. The live cases check which building is chosen and what the snapshot holds. The
 * scripted case checks that a refusal fails the load only when it concerns the chosen building.
 */
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include "service/ArchiveLoader.h"
#include "service/ScriptedPeer.h"
#include "service/ServiceClient.h"
#include "support/LiveService.h"

namespace {

// Builds a UUID-shaped key by zero-padding n to twelve digits in the last group, so id(1) gives
// 00000000-0000-4000-8000-000000000001 and scripted keys compare as plain text.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Starts loadArchive with no context object and spins the event loop until the callback has stored
// a result. If 60 seconds pass without one, qFatal aborts the whole run, so the dereference at the
// end never sees an empty optional.
ArchiveLoadResult loadAndWait(ServiceClient& client, const QString& building, const QString& user)
{
    std::optional<ArchiveLoadResult> out;
    loadArchive(client, ArchiveLoadRequest { building, user, {} }, nullptr, [&out](const ArchiveLoadResult& r) {
        out = r;
    });
    if (!QTest::qWaitFor(
            [&out]() {
                return out.has_value();
            },
            60'000)) {
        qFatal("the load never ended");
    }
    return *out;
}

// Yields null when the load ended in an error, so a QVERIFY on the returned pointer also checks
// that the load succeeded.
ArchiveSnapshotPtr snapshotOf(const ArchiveLoadResult& result)
{
    const auto* s = std::get_if<ArchiveSnapshotPtr>(&result);
    return s ? *s : nullptr;
}

// Points into the caller's result variant, so that result must outlive every use of the pointer.
const ArchiveReadError* errorOf(const ArchiveLoadResult& result)
{
    return std::get_if<ArchiveReadError>(&result);
}

ScriptedPeer::Response rows(const QByteArray& json, int count)
{
    return { 200,
        json,
        count ? "0-" + QByteArray::number(count - 1) + "/" + QByteArray::number(count) : QByteArray("*/0"),
        false };
}

} // namespace

class TestArchiveLoader : public QObject
{
    Q_OBJECT

private:
    LiveService m_service;
    QString m_userB;

    // Signs in as the fixture account named who and waits up to 20 seconds. A callback that never
    // comes, or a client still without a session afterwards, aborts the run, so no test goes on
    // unauthenticated.
    std::unique_ptr<ServiceClient> liveClient(const QString& who)
    {
        const ServiceSettings settings = m_service.settings();
        auto client = std::make_unique<ServiceClient>(settings, ServiceClientOptions {});
        bool done = false;
        client->signInWithPassword(
            settings.signinEmail(m_service.account(who)), m_service.password(), nullptr, [&done](const auto&) {
                done = true;
            });
        if (!QTest::qWaitFor(
                [&done]() {
                    return done;
                },
                20'000)
            || !client->currentSession()) {
            qFatal("sign-in failed");
        }
        return client;
    }

    // Asks the database directly for the lowest building id, compared as text, among user_b's
    // active memberships; the loader is expected to fall back to this building.
    QString firstBuildingOfUserB()
    {
        return m_service.sql(
            QStringLiteral("select min(m.building_id::text) from public.memberships m join public.profiles p "
                           "on p.id = m.profile_id where p.auth_user_id = '%1' and m.is_active")
                .arg(m_userB));
    }

private slots:
    void initTestCase()
    {
        // Every case needs the fixture, so a failure here stops the whole suite before any test
        // runs.
        QVERIFY2(m_service.load(), "the local service fixture is not running");
        m_userB = m_service.userId(QStringLiteral("user_b"));
    }

    void loadsTheRequestedBuildingWhole()
    {
        // Seeds a fresh building with user_b as admin, three spaces, two active categories and one
        // inactive category, and three items. Each item gets one placement of quantity 2, all in
        // whichever space the subquery returns first.
        const QString b =
            m_service.sql(QStringLiteral("insert into public.buildings (name) values ('装载') returning id"));
        m_service.sql(QStringLiteral("insert into public.memberships (building_id, profile_id, role) "
                                     "select '%1', id, 'admin' from public.profiles where auth_user_id = '%2'")
                          .arg(b, m_userB));
        m_service.sql(QStringLiteral(
            "insert into public.space_nodes (building_id, name) values ('%1', '柜10'), ('%1', '柜2'), ('%1', '北架')")
                          .arg(b));
        m_service.sql(QStringLiteral(
            "insert into public.item_categories (building_id, name) values ('%1', '试剂'), ('%1', '仪器')")
                          .arg(b));
        m_service.sql(QStringLiteral(
            "insert into public.item_categories (building_id, name, is_active) values ('%1', '旧类', false)")
                          .arg(b));
        m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) "
                                     "select '%1', '物品' || g, '件', 'quantity' from generate_series(1, 3) g")
                          .arg(b));
        m_service.sql(
            QStringLiteral("insert into public.placements (building_id, item_id, space_node_id, quantity) "
                           "select '%1', i.id, (select id from public.space_nodes where building_id = '%1' limit 1), 2 "
                           "from public.items i where i.building_id = '%1'")
                .arg(b));

        auto client = liveClient(QStringLiteral("user_b"));
        const ArchiveLoadResult result = loadAndWait(*client, b, m_userB);
        const ArchiveSnapshotPtr s = snapshotOf(result);
        QVERIFY(s);
        QCOMPARE(s->buildingId(), b);
        QVERIFY(s->hasBuilding(b));
        QCOMPARE(s->profile().authUserId(), m_userB);
        QVERIFY(s->isAdmin());
        QStringList paths;
        for (const Space& space : s->spaces()) {
            paths << space.path();
        }
        // The expected order puts 柜2 before 柜10, so spaces are not sorted by plain character
        // comparison of their paths.
        QCOMPARE(paths, (QStringList { QStringLiteral("北架"), QStringLiteral("柜2"), QStringLiteral("柜10") }));
        // The inactive category is left out, which leaves two.
        QCOMPARE(s->categories().size(), 2);
        QCOMPARE(s->categories().first().name(), QStringLiteral("试剂"));
        QCOMPARE(s->items().size(), 3);
        QCOMPARE(s->placements().size(), 3);
        // Each placement must resolve to both its item and its space inside the same snapshot.
        for (const Placement& p : s->placements()) {
            QVERIFY(s->item(p.itemId()));
            QVERIFY(s->space(p.spaceNodeId()));
        }
    }

    void buildingNoLongerSeenLoadsTheFirst()
    {
        auto client = liveClient(QStringLiteral("user_b"));
        // Building A exists but user_b is no member of it.
        const ArchiveSnapshotPtr s = snapshotOf(loadAndWait(*client, m_service.buildingA(), m_userB));
        QVERIFY(s);
        // A request for an unseen building falls back to the lowest-id building instead of
        // failing; the same fallback is then checked for an empty request.
        QCOMPARE(s->buildingId(), firstBuildingOfUserB());
        QVERIFY(!s->hasBuilding(m_service.buildingA()));
        const ArchiveSnapshotPtr unrequested = snapshotOf(loadAndWait(*client, QString(), m_userB));
        QVERIFY(unrequested);
        QCOMPARE(unrequested->buildingId(), firstBuildingOfUserB());
    }

    void withoutOwnProfileOrBuildingThereIsNoAccess()
    {
        auto client = liveClient(QStringLiteral("user_b"));
        // The profile is chosen by the session's user, not by row order.
        const ArchiveLoadResult foreign = loadAndWait(*client, QString(), m_service.userId(QStringLiteral("admin_a")));
        QVERIFY(errorOf(foreign));
        // A foreign user id and a user with no active membership both end in NoAccess with the
        // refusal flag set.
        QCOMPARE(*errorOf(foreign), (ArchiveReadError { ArchiveReadError::Kind::NoAccess, true }));

        const QString deactivate =
            QStringLiteral("update public.memberships m set is_active = %1 from public.profiles p "
                           "where p.id = m.profile_id and p.auth_user_id = '%2'");
        m_service.sql(deactivate.arg(QStringLiteral("false"), m_userB));
        const ArchiveLoadResult none = loadAndWait(*client, QString(), m_userB);
        // The memberships are reactivated before any assertion, so a failing comparison cannot
        // leave user_b without buildings for the later tests.
        m_service.sql(deactivate.arg(QStringLiteral("true"), m_userB));
        QVERIFY(errorOf(none));
        QCOMPARE(*errorOf(none), (ArchiveReadError { ArchiveReadError::Kind::NoAccess, true }));
    }

    // In the first row, the refused items read belongs to the requested building id(1). In the
    // second row, the scripted user is no member of id(9), so the loader must fall back to id(1)
    // and discard any refusal for id(9).
    void failuresOfTheChosenBuildingFailTheLoad_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("requested building refused") << id(1) << false;
        QTest::newRow("refused building not chosen is dropped") << id(9) << true;
    }

    void failuresOfTheChosenBuildingFailTheLoad()
    {
        QFETCH(QString, requested);
        QFETCH(bool, succeeds);
        const QString user = id(50);
        ScriptedPeer peer;
        // Answers by table name, taken as the last path segment, and by building filter, with its
        // eq. prefix stripped. Buildings lists only id(1), the profile id(40) belongs to user
        // id(50), and its only membership is in id(1).
        peer.handler = [&](const ScriptedPeer::Request& r) -> ScriptedPeer::Response {
            const QString table = r.url.path().section(u'/', -1);
            const QString building = QUrlQuery(r.url).queryItemValue(QStringLiteral("building_id")).mid(3);
            if (table == u"buildings") {
                return rows(QStringLiteral(R"([{"id":"%1"}])").arg(id(1)).toLatin1(), 1);
            }
            if (table == u"profiles") {
                return rows(QStringLiteral(R"([{"id":"%1","auth_user_id":"%2"}])").arg(id(40), user).toLatin1(), 1);
            }
            if (table == u"memberships") {
                return rows(QStringLiteral(R"([{"building_id":"%1","profile_id":"%2","role":"member"}])")
                                .arg(id(1), id(40))
                                .toLatin1(),
                    1);
            }
            // Refuses the items of id(1) with 42501, PostgreSQL's insufficient-privilege code, but
            // only in the row that requests id(1).
            if (building == id(1) && requested == id(1) && table == u"items") {
                return { 403, "{\"code\":\"42501\"}", {}, false };
            }
            // In both rows, any request filtered on id(9) is refused.
            if (building == id(9)) {
                return { 403, "{\"code\":\"42501\"}", {}, false };
            }
            return rows("[]", 0);
        };
        ServiceClient client(ServiceSettings { peer.url(), QStringLiteral("key"), QStringLiteral("example.test") },
            ServiceClientOptions {});
        const ArchiveLoadResult result = loadAndWait(client, requested, user);
        if (succeeds) {
            QVERIFY(snapshotOf(result));
            QCOMPARE(snapshotOf(result)->buildingId(), id(1));
        } else {
            QVERIFY(errorOf(result));
            QCOMPARE(*errorOf(result), (ArchiveReadError { ArchiveReadError::Kind::Failed, true }));
        }
    }
};

QTEST_GUILESS_MAIN(TestArchiveLoader)
#include "TestArchiveLoader.moc"
