/*
 * Checks readArchiveTable, which reads a whole table source in keyset pages. It runs against the
 * local service fixture and against a ScriptedPeer that fakes the REST replies. servePage imitates
 * the service's paging from each request's limit and id cursor, and the scripted cases then
 * inspect the recorded requests for filters, order and cursor. Further cases feed malformed pages,
 * refusals, silence, a dying peer and expired tokens. They assert which ArchiveReadError kind and
 * refusal flag end the read, and how many requests it took. readAndWait blocks each test until the
 * completion callback has delivered a result.
 */
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include "service/ArchiveTableReader.h"
#include "service/ScriptedPeer.h"
#include "service/ServiceClient.h"
#include "support/LiveService.h"

Q_DECLARE_METATYPE(ArchiveReadError::Kind)

namespace {

// n fills the last group, zero-padded to twelve digits; servePage reads those twelve digits back
// to locate the cursor.
QString syntheticId(qsizetype n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Runs one read with the given options and spins the event loop for up to 120 seconds; if no
// result arrives by then, qFatal aborts the run.
ArchiveReadResult readAndWait(
    ServiceClient& client, ArchiveSource source, const QString& building = QString(), ArchiveReadOptions options = {})
{
    std::optional<ArchiveReadResult> out;
    readArchiveTable(client, source, building, options, nullptr, [&out](const ArchiveReadResult& r) {
        out = r;
    });
    if (!QTest::qWaitFor(
            [&out]() {
                return out.has_value();
            },
            120'000)) {
        qFatal("the read never ended");
    }
    return *out;
}

const ArchiveReadError* errorOf(const ArchiveReadResult& result)
{
    return std::get_if<ArchiveReadError>(&result);
}

// Collects one column from each row as text. An error result gives an empty list, so a comparison
// against it fails instead of crashing.
QStringList idsOf(const ArchiveReadResult& result, const QString& column = QStringLiteral("id"))
{
    QStringList ids;
    if (const auto* rows = std::get_if<ArchiveRows>(&result)) {
        for (const QJsonObject& row : *rows) {
            ids << row.value(column).toString();
        }
    }
    return ids;
}

// Serves `total` synthetic rows with keyset pages the way the service does.
ScriptedPeer::Response servePage(const ScriptedPeer::Request& request, qsizetype total)
{
    const QUrlQuery query(request.url);
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt();
    qsizetype first = 0;
    const QString after = query.queryItemValue(QStringLiteral("id"));
    if (after.startsWith(u"gt.")) {
        // The cursor arrives as id=gt.<key>, and the key's last twelve digits are the row number.
        // For example, a cursor ending in 000000000499 resumes at row 500.
        first = after.right(12).toLongLong() + 1;
    }
    QByteArray body = "[";
    // The content-range total counts the rows from the cursor onward, not the whole table. With
    // 501 rows and limit 500, the first page says 0-499/501 and the second, starting at 500, says
    // 0-0/1.
    const qsizetype remaining = total - first;
    const qsizetype count = std::min<qsizetype>(limit, remaining);
    for (qsizetype i = 0; i < count; ++i) {
        body += QByteArray(i ? ",{\"id\":\"" : "{\"id\":\"") + syntheticId(first + i).toLatin1()
            + "\",\"n\":" + QByteArray::number(first + i) + "}";
    }
    body += "]";
    const QByteArray range = count
        ? QByteArray("0-" + QByteArray::number(count - 1) + "/" + QByteArray::number(remaining))
        : QByteArray("*/" + QByteArray::number(remaining));
    return { 200, body, range, false };
}

// Token-endpoint reply carrying the given access and refresh tokens, valid for 3600 seconds, for
// the fixed user syntheticId(9).
QByteArray sessionBody(const QString& access, const QString& refresh)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("access_token"), access },
                             { QStringLiteral("refresh_token"), refresh },
                             { QStringLiteral("token_type"), QStringLiteral("bearer") },
                             { QStringLiteral("expires_in"), 3600 },
                             { QStringLiteral("user"),
                                 QJsonObject { { QStringLiteral("id"), syntheticId(9) },
                                     { QStringLiteral("email"), QStringLiteral("1000000009@example.test") } } } })
        .toJson(QJsonDocument::Compact);
}

} // namespace

class TestArchiveTableReader : public QObject
{
    Q_OBJECT

private:
    LiveService m_service;
    std::unique_ptr<ScriptedPeer> m_peer;

    // Client pointed at the scripted peer; it has no session unless a test signs in through the
    // peer.
    std::unique_ptr<ServiceClient> peerClient()
    {
        return std::make_unique<ServiceClient>(
            ServiceSettings { m_peer->url(), QStringLiteral("key"), QStringLiteral("example.test") },
            ServiceClientOptions {});
    }

    // Signs in as a fixture account and aborts the run if the callback does not arrive within 20
    // seconds or leaves no session behind.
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

    // A building of its own for user_b, so nothing here disturbs other tests' data.
    QString newBuildingOfUserB(const QString& name)
    {
        const QString id =
            m_service.sql(QStringLiteral("insert into public.buildings (name) values ('%1') returning id").arg(name));
        m_service.sql(QStringLiteral("insert into public.memberships (building_id, profile_id, role) "
                                     "select '%1', p.id, 'member' from public.profiles p where p.auth_user_id = '%2'")
                          .arg(id, m_service.userId(QStringLiteral("user_b"))));
        return id;
    }

    // Adds count active items named 物品1 upward through generate_series; count 0 adds none.
    void addItems(const QString& building, int count)
    {
        m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) "
                                     "select '%1', '物品' || g, '件', 'individual' from generate_series(1, %2) g")
                          .arg(building)
                          .arg(count));
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ArchiveReadError::Kind>();
        QVERIFY2(m_service.load(), "the local service fixture is not running");
    }

    void init()
    {
        m_peer = std::make_unique<ScriptedPeer>();
    }

    // Zero rows, exactly one default page of 500, and one row beyond it, which needs a second
    // page.
    void liveSourceIsReadWholeInKeyOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << 0;
        QTest::newRow("one full page") << 500;
        QTest::newRow("one row past a page") << 501;
    }

    void liveSourceIsReadWholeInKeyOrder()
    {
        QFETCH(int, count);
        const QString building = newBuildingOfUserB(QStringLiteral("读取 %1").arg(count));
        addItems(building, count);
        // A trashed item is not read.
        m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode, deleted_at) "
                                     "values ('%1', '已删除', '件', 'individual', now())")
                          .arg(building));
        auto client = liveClient(QStringLiteral("user_b"));
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, building);
        QVERIFY(!errorOf(result));
        const QStringList ids = idsOf(result);
        // The expected keys come straight from the database in id order. SkipEmptyParts turns the
        // zero-row case into an empty list instead of a list holding one empty string.
        const QStringList expected =
            m_service
                .sql(QStringLiteral("select string_agg(id::text, ',' order by id) from public.items "
                                    "where building_id = '%1' and deleted_at is null")
                         .arg(building))
                .split(u',', Qt::SkipEmptyParts);
        QCOMPARE(ids.size(), count);
        QCOMPARE(ids, expected);
    }

    void liveMembershipsPageOnBothKeys()
    {
        // Three new memberships plus those user_b already has in the fixture; with pages of one
        // row, the read must step across several building keys.
        for (int i = 0; i < 3; ++i) {
            newBuildingOfUserB(QStringLiteral("成员 %1").arg(i));
        }
        auto client = liveClient(QStringLiteral("user_b"));
        ArchiveReadOptions options;
        options.pageSize = 1;
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Memberships, QString(), options);
        QVERIFY(!errorOf(result));
        const QStringList expected =
            m_service
                .sql(QStringLiteral("select string_agg(m.building_id::text, ',' order by m.building_id, m.profile_id) "
                                    "from public.memberships m join public.profiles p on p.id = m.profile_id "
                                    "where p.auth_user_id = '%1' and m.is_active")
                         .arg(m_service.userId(QStringLiteral("user_b"))))
                .split(u',');
        // The three new rows and at least one membership user_b already had.
        QVERIFY(expected.size() >= 4);
        QCOMPARE(idsOf(result, QStringLiteral("building_id")), expected);
    }

    void pagesFollowTheCursor()
    {
        // 501 rows at the default page size make one full page and then a single row, so exactly
        // two requests.
        m_peer->handler = [](const ScriptedPeer::Request& r) {
            return servePage(r, 501);
        };
        auto client = peerClient();
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, syntheticId(0));
        QCOMPARE(idsOf(result).size(), 501);
        QCOMPARE(idsOf(result).last(), syntheticId(500));
        QCOMPARE(m_peer->requests.size(), 2);
        // Both requests carry the same exact-count preference, key order, limit, building filter
        // and trash filter.
        for (const auto& request : m_peer->requests) {
            const QUrlQuery query(request.url);
            QCOMPARE(request.url.path(), QStringLiteral("/rest/v1/items"));
            QCOMPARE(request.headers.value("prefer"), QByteArray("count=exact"));
            QCOMPARE(query.queryItemValue(QStringLiteral("order")), QStringLiteral("id.asc"));
            QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("500"));
            QCOMPARE(query.queryItemValue(QStringLiteral("building_id")), QStringLiteral("eq.") + syntheticId(0));
            QCOMPARE(query.queryItemValue(QStringLiteral("deleted_at")), QStringLiteral("is.null"));
        }
        // Only the second request carries a cursor, set to the last key of the first page.
        QVERIFY(!QUrlQuery(m_peer->requests.at(0).url).hasQueryItem(QStringLiteral("id")));
        QCOMPARE(QUrlQuery(m_peer->requests.at(1).url).queryItemValue(QStringLiteral("id")),
            QStringLiteral("gt.") + syntheticId(499));
    }

    void fullPageEndsTheRead()
    {
        // The page's range reports 500 rows remaining and 500 delivered, so no second request is
        // sent even though the page was full.
        m_peer->handler = [](const ScriptedPeer::Request& r) {
            return servePage(r, 500);
        };
        auto client = peerClient();
        QCOMPARE(idsOf(readAndWait(*client, ArchiveSource::Buildings)).size(), 500);
        QCOMPARE(m_peer->requests.size(), 1);
    }

    void membershipCursorUsesBothKeys()
    {
        const QString b = syntheticId(1);
        const QString p1 = syntheticId(2);
        const QString p2 = syntheticId(3);
        // Serves one membership per request: p1 with two rows outstanding when there is no or
        // filter, and p2 as the last row once the filter appears.
        m_peer->handler = [&](const ScriptedPeer::Request& r) -> ScriptedPeer::Response {
            const auto row = [](const QString& b, const QString& p) -> QByteArray {
                return QStringLiteral("{\"building_id\":\"%1\",\"profile_id\":\"%2\",\"role\":\"member\"}")
                    .arg(b, p)
                    .toLatin1();
            };
            if (!QUrlQuery(r.url).hasQueryItem(QStringLiteral("or"))) {
                return { 200, "[" + row(b, p1) + "]", "0-0/2", false };
            }
            return { 200, "[" + row(b, p2) + "]", "0-0/1", false };
        };
        auto client = peerClient();
        ArchiveReadOptions options;
        options.pageSize = 1;
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Memberships, syntheticId(7), options);
        QCOMPARE(idsOf(result, QStringLiteral("profile_id")), (QStringList { p1, p2 }));
        const QUrlQuery second(m_peer->requests.at(1).url);
        // For a two-key order, the cursor asks for a larger building, or the same building with a
        // larger profile; here it resumes after (b, p1).
        QCOMPARE(second.queryItemValue(QStringLiteral("or"), QUrl::FullyDecoded),
            QStringLiteral("(building_id.gt.%1,and(building_id.eq.%1,profile_id.gt.%2))").arg(b, p1));
        QCOMPARE(second.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded),
            QStringLiteral("building_id.asc,profile_id.asc"));
        // Account sources are never narrowed to a building.
        QVERIFY(!second.hasQueryItem(QStringLiteral("building_id")));
    }

    void faultyAnswersFailTheRead_data()
    {
        QTest::addColumn<QList<QByteArray>>("pages"); // "status|content-range|body"
        QTest::addColumn<ArchiveReadError::Kind>("kind");
        QTest::addColumn<bool>("accessDenied");

        const QByteArray a = syntheticId(1).toLatin1();
        const QByteArray b = syntheticId(2).toLatin1();
        const QByteArray c = syntheticId(3).toLatin1();
        // Builds a JSON list of id-only rows, putting a comma before each entry once the list
        // holds more than its opening bracket.
        const auto rows = [](std::initializer_list<QByteArray> ids) -> QByteArray {
            QByteArray out = "[";
            for (const QByteArray& id : ids) {
                out += QByteArray(out.size() > 1 ? ",{\"id\":\"" : "{\"id\":\"") + id + "\"}";
            }
            return out + "]";
        };
        using Kind = ArchiveReadError::Kind;
        // Each Incomplete row breaks one rule of a sound keyset read. The rules: keys rise
        // strictly within and across pages; each key is a lower-case UUID string; the range
        // carries a numeric total no smaller than the rows on the page; an empty page never
        // arrives while rows are outstanding; and the body is a JSON list.
        QTest::newRow("repeated key in a page")
            << QList<QByteArray> { "200|0-1/2|" + rows({ a, a }) } << Kind::Incomplete << false;
        QTest::newRow("descending keys") << QList<QByteArray> { "200|0-1/2|" + rows({ b, a }) } << Kind::Incomplete
                                         << false;
        QTest::newRow("last key again on the next page")
            << QList<QByteArray> { "200|0-1/3|" + rows({ a, b }), "200|0-0/1|" + rows({ b }) } << Kind::Incomplete
            << false;
        QTest::newRow("key before the cursor")
            << QList<QByteArray> { "200|0-1/3|" + rows({ a, c }), "200|0-0/1|" + rows({ b }) } << Kind::Incomplete
            << false;
        QTest::newRow("missing count") << QList<QByteArray> { "200||" + rows({ a }) } << Kind::Incomplete << false;
        QTest::newRow("uncounted") << QList<QByteArray> { "200|0-0/*|" + rows({ a }) } << Kind::Incomplete << false;
        QTest::newRow("count below the page")
            << QList<QByteArray> { "200|0-1/1|" + rows({ a, b }) } << Kind::Incomplete << false;
        QTest::newRow("empty page with rows outstanding")
            << QList<QByteArray> { "200|0-0/2|" + rows({ a }), "200|*/1|[]" } << Kind::Incomplete << false;
        QTest::newRow("upper-case key") << QList<QByteArray> {
            "200|0-0/1|" + rows({ QByteArray("0000000A-0000-4000-8000-000000000001") })
        } << Kind::Incomplete << false;
        QTest::newRow("numeric key") << QList<QByteArray> { "200|0-0/1|[{\"id\":7}]" } << Kind::Incomplete << false;
        QTest::newRow("row without key") << QList<QByteArray> { "200|0-0/1|[{\"name\":\"x\"}]" } << Kind::Incomplete
                                         << false;
        QTest::newRow("not a list") << QList<QByteArray> { "200|0-0/1|{\"id\":\"" + a + "\"}" } << Kind::Incomplete
                                    << false;
        QTest::newRow("not JSON") << QList<QByteArray> { "200|0-0/1|[{" } << Kind::Incomplete << false;
        // A server error fails without the refusal flag. A 403, or the 42501 code under any
        // status, counts as a refusal, even on a second page after a good first one.
        QTest::newRow("server error") << QList<QByteArray> { "500||{\"code\":\"XX000\",\"message\":\"boom\"}" }
                                      << Kind::Failed << false;
        QTest::newRow("forbidden") << QList<QByteArray> { "403||{\"code\":\"PGRST301\",\"message\":\"no\"}" }
                                   << Kind::Failed << true;
        QTest::newRow("insufficient privilege")
            << QList<QByteArray> { "400||{\"code\":\"42501\",\"message\":\"permission denied\"}" } << Kind::Failed
            << true;
        QTest::newRow("second page refused")
            << QList<QByteArray> { "200|0-0/2|" + rows({ a }), "403||{\"code\":\"42501\"}" } << Kind::Failed << true;
    }

    void faultyAnswersFailTheRead()
    {
        QFETCH(QList<QByteArray>, pages);
        QFETCH(ArchiveReadError::Kind, kind);
        QFETCH(bool, accessDenied);
        // The peer records the request before the handler runs, so size minus one indexes the
        // current page. The body is rejoined from everything after the second bar, so a body that
        // contains the bar character survives the split.
        m_peer->handler = [&pages, this](const ScriptedPeer::Request&) -> ScriptedPeer::Response {
            const QList<QByteArray> parts = pages.value(m_peer->requests.size() - 1).split('|');
            return { parts.value(0).toInt(), parts.mid(2).join('|'), parts.value(1), false };
        };
        auto client = peerClient();
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, syntheticId(0));
        QVERIFY(errorOf(result));
        QCOMPARE(errorOf(result)->kind, kind);
        QCOMPARE(errorOf(result)->accessDenied, accessDenied);
        // The read stops at the faulty page: it sends exactly as many requests as the row has
        // scripted pages.
        QCOMPARE(m_peer->requests.size(), pages.size());
    }

    void moreThanTheRowLimitIsTooLarge()
    {
        m_peer->handler = [](const ScriptedPeer::Request& r) {
            // One row more than ArchiveMaxRows must end as TooLarge and never as a refusal.
            return servePage(r, ArchiveMaxRows + 1);
        };
        auto client = peerClient();
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Placements, syntheticId(0));
        QVERIFY(errorOf(result));
        QCOMPARE(errorOf(result)->kind, ArchiveReadError::Kind::TooLarge);
        QCOMPARE(errorOf(result)->accessDenied, false);
    }

    void timeLimitsFailWithoutRefusal_data()
    {
        QTest::addColumn<int>("pageMs");
        QTest::addColumn<int>("wholeMs");
        // Each row sets one limit to 300 ms and the other far higher, so each row shows that this
        // limit alone can end the read.
        QTest::newRow("page limit") << 300 << 60'000;
        QTest::newRow("whole-read limit") << 15'000 << 300;
    }

    void timeLimitsFailWithoutRefusal()
    {
        QFETCH(int, pageMs);
        QFETCH(int, wholeMs);
        m_peer->handler = [](const ScriptedPeer::Request&) {
            // Every reply carries the flag these time-limit cases rely on, so the read can end
            // only through one of its limits, as a plain failure without the refusal flag.
            return ScriptedPeer::Response { 200, {}, {}, true };
        };
        auto client = peerClient();
        ArchiveReadOptions options;
        options.pageMs = pageMs;
        options.wholeReadMs = wholeMs;
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, syntheticId(0), options);
        QVERIFY(errorOf(result));
        QCOMPARE(*errorOf(result), (ArchiveReadError { ArchiveReadError::Kind::Failed, false }));
    }

    void serviceDyingMidReadFails()
    {
        // The first request gets two of three rows. The second queues a call that kills the peer
        // once the handler has returned, and answers with the same flag the time-limit cases use.
        m_peer->handler = [this](const ScriptedPeer::Request& r) -> ScriptedPeer::Response {
            if (m_peer->requests.size() == 1) {
                return servePage(r, 3);
            }
            QMetaObject::invokeMethod(
                m_peer.get(),
                [this]() {
                    m_peer->die();
                },
                Qt::QueuedConnection);
            return { 200, {}, {}, true };
        };
        auto client = peerClient();
        ArchiveReadOptions options;
        options.pageSize = 2;
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, syntheticId(0), options);
        QVERIFY(errorOf(result));
        QCOMPARE(*errorOf(result), (ArchiveReadError { ArchiveReadError::Kind::Failed, false }));
    }

    void badPageSizeIsRefused_data()
    {
        QTest::addColumn<int>("pageSize");
        // Zero and 501 lie just outside the sizes used successfully elsewhere, 1 and 500. Both
        // must be refused as InvalidQuery before any request is sent.
        QTest::newRow("zero") << 0;
        QTest::newRow("above 500") << 501;
    }

    void badPageSizeIsRefused()
    {
        QFETCH(int, pageSize);
        auto client = peerClient();
        ArchiveReadOptions options;
        options.pageSize = pageSize;
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, QString(), options);
        QVERIFY(errorOf(result));
        QCOMPARE(errorOf(result)->kind, ArchiveReadError::Kind::InvalidQuery);
        QVERIFY(m_peer->requests.isEmpty());
    }

    void expiredTokenIsRefreshedBeforeCountingAsRefusal_data()
    {
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<int>("retryStatus");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("accessDenied");
        // The first read meets a 401 and triggers one refresh. A refreshed token that still gets
        // 401 counts as a refusal, and so does a refresh rejected with 400, while a 503 from the
        // refresh is a plain failure. In the rows where the refresh fails, retryStatus 0 would
        // serve a good page if a retry were sent, which would break the expected failure.
        QTest::newRow("refreshed, then read") << 200 << 200 << true << false;
        QTest::newRow("refreshed, still refused") << 200 << 401 << false << true;
        QTest::newRow("refresh token refused") << 400 << 0 << false << true;
        QTest::newRow("refresh not answered") << 503 << 0 << false << false;
    }

    void expiredTokenIsRefreshedBeforeCountingAsRefusal()
    {
        QFETCH(int, refreshStatus);
        QFETCH(int, retryStatus);
        QFETCH(bool, succeeds);
        QFETCH(bool, accessDenied);
        int reads = 0;
        // Tells the password and refresh_token grants apart by grant_type and counts every other
        // request as a table read.
        m_peer->handler = [&](const ScriptedPeer::Request& r) -> ScriptedPeer::Response {
            const QString grant = QUrlQuery(r.url).queryItemValue(QStringLiteral("grant_type"));
            if (grant == u"password") {
                return { 200, sessionBody(QStringLiteral("old-access"), QStringLiteral("old-refresh")), {}, false };
            }
            if (grant == u"refresh_token") {
                if (refreshStatus != 200) {
                    return { refreshStatus, "{\"error_code\":\"refresh_token_not_found\"}", {}, false };
                }
                return { 200, sessionBody(QStringLiteral("new-access"), QStringLiteral("new-refresh")), {}, false };
            }
            ++reads;
            // The first read always meets an expired token.
            if (reads == 1) {
                return { 401, "{\"code\":\"PGRST303\",\"message\":\"JWT expired\"}", {}, false };
            }
            if (retryStatus == 401) {
                return { 401, "{\"code\":\"PGRST303\",\"message\":\"JWT expired\"}", {}, false };
            }
            return servePage(r, 1);
        };
        auto client = peerClient();
        bool signedIn = false;
        client->signInWithPassword(
            QStringLiteral("1000000009@example.test"), QStringLiteral("pw"), nullptr, [&signedIn](const auto&) {
                signedIn = true;
            });
        QTRY_VERIFY(signedIn);
        const ArchiveReadResult result = readAndWait(*client, ArchiveSource::Items, syntheticId(0));
        if (succeeds) {
            QCOMPARE(idsOf(result), QStringList { syntheticId(0) });
            // The successful retry must carry the refreshed access token.
            QCOMPARE(m_peer->requests.last().headers.value("authorization"), QByteArray("Bearer new-access"));
        } else {
            QVERIFY(errorOf(result));
            QCOMPARE(*errorOf(result), (ArchiveReadError { ArchiveReadError::Kind::Failed, accessDenied }));
        }
        // One read, one refresh, at most one more read: never a loop.
        QVERIFY(reads <= 2);
    }
};

QTEST_GUILESS_MAIN(TestArchiveTableReader)
#include "TestArchiveTableReader.moc"
