/*
 * Checks SnapshotCache, which persists one archive snapshot per user as JSON text through a
 * StorageAdapter over an in-memory host, with the clock fixed at Now. Helpers build a valid record
 * and variants that change one field. These are written straight into the host and read back
 * through read, to show which records the cache accepts. Further tests cover saving, refusing a
 * snapshot that belongs to another user, removing oversized records, and the order of queued saves
 * and removals. They also cover the boot-time read that follows the stored session and the
 * isCacheUsable decision.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"
#include "support/MemoryHost.h"

namespace {

// Builds a UUID-shaped id from n padded to 12 digits; for example id(3) gives
// 00000000-0000-4000-8000-000000000003.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

const QString Actor = id(1);
const QString ProfileId = id(2);
const QString BuildingA = id(3);
// Fixed clock in milliseconds; together with Day it lets the age limits be tested to the
// millisecond.
const qint64 Now = 1'750'000'000'000;
// One day in milliseconds: 24 × 3600 × 1000.
const qint64 Day = 86'400'000;
// Its localhost host appears in the expected cache key.
const ServiceSettings Settings {
    QUrl(QStringLiteral("http://localhost:54321")), QStringLiteral("key"), QStringLiteral("example.test")
};

// Builds a consistent payload: the profile belongs to authUser, the membership links ProfileId to
// BuildingA, and BuildingA is among the buildings. The record rules reject records that break any
// of these links.
QJsonObject value(const QString& authUser = Actor)
{
    return QJsonObject {
        { QStringLiteral("buildings"), QJsonArray { QJsonObject { { QStringLiteral("id"), BuildingA } } } },
        { QStringLiteral("profile"),
            QJsonObject { { QStringLiteral("id"), ProfileId }, { QStringLiteral("auth_user_id"), authUser } } },
        { QStringLiteral("memberships"),
            QJsonArray { QJsonObject { { QStringLiteral("building_id"), BuildingA },
                { QStringLiteral("profile_id"), ProfileId },
                { QStringLiteral("role"), QStringLiteral("member") } } } },
        { QStringLiteral("spaces"), QJsonArray {} },
        { QStringLiteral("items"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), id(9) }, { QStringLiteral("unread"), 5 } } } },
        { QStringLiteral("categories"), QJsonArray {} },
        { QStringLiteral("placements"), QJsonArray {} },
    };
}

// A valid record for Actor and BuildingA, sourced from Settings.url and saved at Now.
QJsonObject record()
{
    return QJsonObject { { QStringLiteral("version"), 1 },
        { QStringLiteral("actor"), Actor },
        { QStringLiteral("source"), Settings.url.toString() },
        { QStringLiteral("building"), BuildingA },
        { QStringLiteral("savedAt"), static_cast<double>(Now) },
        { QStringLiteral("value"), value() } };
}

// Changes one key inside the payload; inserting QJsonValue::Undefined removes the key, which the
// "list missing" row relies on.
QJsonObject withValue(const QString& key, const QJsonValue& v)
{
    QJsonObject r = record();
    QJsonObject inner = r.value(QStringLiteral("value")).toObject();
    inner.insert(key, v);
    r.insert(QStringLiteral("value"), inner);
    return r;
}

// Replaces one top-level field of the record.
QJsonObject with(const QString& key, const QJsonValue& v)
{
    QJsonObject r = record();
    r.insert(key, v);
    return r;
}

QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestSnapshotCache : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;
    std::unique_ptr<SnapshotCache> m_cache;

    // The nested optional tells "not answered yet" apart from "answered with no archive"; a read
    // that never ends aborts the run.
    std::optional<CachedArchive> readBack(const QString& actor = Actor)
    {
        std::optional<std::optional<CachedArchive>> out;
        m_cache->read(actor, this, [&out](const std::optional<CachedArchive>& r) {
            out = r;
        });
        if (!QTest::qWaitFor(
                [&out]() {
                    return out.has_value();
                },
                10'000)) {
            qFatal("the cache read never ended");
        }
        return *out;
    }

    // Padding replaces the items list with one item carrying a long note, which pushes the
    // snapshot past the size limit.
    ArchiveSnapshotPtr snapshot(const QString& authUser = Actor, const QString& padding = QString())
    {
        QJsonObject v = value(authUser);
        if (!padding.isEmpty()) {
            v.insert(QStringLiteral("items"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), id(9) }, { QStringLiteral("note"), padding } } });
        }
        return ArchiveSnapshot::fromJson(BuildingA, v);
    }

    void waitDrained()
    {
        // Saves and removes run queued in the background, so tests wait for the queue to empty
        // before looking at the host.
        QTRY_VERIFY(m_cache->isIdle());
    }

private slots:
    void init()
    {
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
        // Clock fixed at Now, so savedAt and the age checks are exact.
        m_cache = std::make_unique<SnapshotCache>(*m_storage, Settings, []() {
            return Now;
        });
    }

    void keyNamesHostAndUser()
    {
        // The key embeds localhost, the host of Settings.url, followed by the user id.
        QCOMPARE(m_cache->keyFor(Actor), QStringLiteral("sb-localhost-archive-") + Actor);
    }

    void recordRules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("usable");
        const auto at = [](qint64 savedAt) {
            return text(with(QStringLiteral("savedAt"), QJsonValue(static_cast<double>(savedAt))));
        };
        QTest::newRow("valid") << text(record()) << true;
        // 59 s ahead is accepted and 61 s is not, so a little clock skew into the future is
        // tolerated.
        QTest::newRow("59 s ahead") << at(Now + 59'000) << true;
        QTest::newRow("61 s ahead") << at(Now + 61'000) << false;
        // The age limit is inclusive: exactly 7 days passes, and 1 ms more fails.
        QTest::newRow("exactly 7 days old") << at(Now - 7 * Day) << true;
        QTest::newRow("7 days and 1 ms old") << at(Now - 7 * Day - 1) << false;
        // Number types are strict: savedAt or version given as text is rejected.
        QTest::newRow("savedAt as text") << text(with(QStringLiteral("savedAt"), QString::number(Now))) << false;
        QTest::newRow("version 2") << text(with(QStringLiteral("version"), 2)) << false;
        QTest::newRow("version as text") << text(with(QStringLiteral("version"), QStringLiteral("1"))) << false;
        QTest::newRow("other actor") << text(with(QStringLiteral("actor"), id(7))) << false;
        QTest::newRow("other service") << text(
            with(QStringLiteral("source"), QStringLiteral("https://elsewhere.example")))
                                       << false;
        QTest::newRow("profile of another user") << text(withValue(QStringLiteral("profile"),
            QJsonObject { { QStringLiteral("id"), ProfileId }, { QStringLiteral("auth_user_id"), id(7) } }))
                                                 << false;
        QTest::newRow("list not a list") << text(withValue(QStringLiteral("spaces"), QJsonObject {})) << false;
        QTest::newRow("list missing") << text(withValue(QStringLiteral("placements"), QJsonValue::Undefined)) << false;
        QTest::newRow("building not among the buildings") << text(with(QStringLiteral("building"), id(8))) << false;
        QTest::newRow("membership removed") << text(withValue(QStringLiteral("memberships"), QJsonArray {})) << false;
        QTest::newRow("membership of another profile") << text(withValue(QStringLiteral("memberships"),
            QJsonArray { QJsonObject {
                { QStringLiteral("building_id"), BuildingA }, { QStringLiteral("profile_id"), id(7) } } }))
                                                       << false;
        QTest::newRow("not JSON") << QStringLiteral("{\"version\":1,") << false;
        QTest::newRow("JSON but a list") << QStringLiteral("[1]") << false;
        // 470,000 copies of a character that takes 3 bytes in UTF-8 come to about 1,410,000 bytes,
        // well over the 950,000 in the row name.
        QJsonObject big = withValue(QStringLiteral("items"),
            QJsonArray {
                QJsonObject { { QStringLiteral("id"), id(9) }, { QStringLiteral("note"), QString(470'000, u'档') } } });
        QTest::newRow("over 950,000 bytes") << text(big) << false;
    }

    void recordRules()
    {
        QFETCH(QString, stored);
        QFETCH(bool, usable);
        // Written directly into the host, bypassing save, so read alone decides whether the record
        // is usable.
        m_host->values.insert(m_cache->keyFor(Actor), stored);
        const auto got = readBack();
        QCOMPARE(got.has_value(), usable);
        if (usable) {
            QCOMPARE(got->building, BuildingA);
            QCOMPARE(got->value->profile().id(), ProfileId);
        }
    }

    void nothingStoredOrStoreFailing()
    {
        QVERIFY(!readBack());
        m_host->values.insert(m_cache->keyFor(Actor), text(record()));
        m_host->failReadsWith = QStringLiteral("SESSION_READ_FAILED");
        // A read failure yields no archive rather than an error.
        QVERIFY(!readBack());
        // An actor that is not shaped like an id finds nothing.
        QVERIFY(!readBack(QStringLiteral("not-an-id")));
    }

    void savedRecordReadsBackWhole()
    {
        const ArchiveSnapshotPtr s = snapshot();
        m_cache->save(Actor, BuildingA, s);
        waitDrained();
        const QJsonObject stored =
            QJsonDocument::fromJson(m_host->values.value(m_cache->keyFor(Actor)).toUtf8()).object();
        // savedAt comes from the injected clock and source from Settings.url.
        QCOMPARE(stored.value(QStringLiteral("savedAt")).toDouble(), static_cast<double>(Now));
        QCOMPARE(stored.value(QStringLiteral("source")).toString(), Settings.url.toString());
        const auto got = readBack();
        QVERIFY(got);
        QCOMPARE(got->savedAt, Now);
        // The whole payload round-trips, including item fields such as unread.
        QCOMPARE(got->value->toJson(), s->toJson());
        QCOMPARE(got->value->items().first().row().value(QStringLiteral("unread")).toInt(), 5);
    }

    void saveUnderAnotherUserIsRefused()
    {
        // The snapshot's profile belongs to Actor, so saving it under id(7) is refused without any
        // write.
        m_cache->save(id(7), BuildingA, snapshot());
        waitDrained();
        QVERIFY(m_host->values.isEmpty());
        QCOMPARE(m_host->writes, 0);
    }

    void oversizedSnapshotRemovesTheRecord()
    {
        m_host->values.insert(m_cache->keyFor(Actor), text(record()));
        // 480,000 three-byte characters exceed the limit, so the save removes the existing record
        // instead; the removal does not add to writes.
        m_cache->save(Actor, BuildingA, snapshot(Actor, QString(480'000, u'档')));
        waitDrained();
        QVERIFY(!m_host->values.contains(m_cache->keyFor(Actor)));
        QCOMPARE(m_host->writes, 0);
    }

    void queueRunsInOrderAndSurvivesFailures()
    {
        QSignalSpy drained(m_cache.get(), &SnapshotCache::drained);
        m_host->failWritesWith = QStringLiteral("SESSION_WRITE_FAILED");
        // Both are queued before either runs, and isIdle reads false right after queuing.
        m_cache->save(Actor, BuildingA, snapshot());
        m_cache->remove(Actor);
        QVERIFY(!m_cache->isIdle());
        waitDrained();
        // Only the failed save counted as a write, and the remove after it still ran.
        QCOMPARE(m_host->writes, 1);
        m_host->failWritesWith.clear();
        m_cache->remove(Actor);
        // Remove then save leaves a record, while save then remove below leaves none, so
        // operations run in call order.
        m_cache->save(Actor, BuildingA, snapshot());
        waitDrained();
        QVERIFY(m_host->values.contains(m_cache->keyFor(Actor)));
        m_cache->save(Actor, BuildingA, snapshot());
        m_cache->remove(Actor);
        waitDrained();
        QVERIFY(!m_host->values.contains(m_cache->keyFor(Actor)));
        // drained fires once per emptied queue, three batches here, not once per operation.
        QCOMPARE(drained.count(), 3);
    }

    void bootReadFollowsTheStoredSession_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("found");
        // Only a stored session whose user id is the actor's finds the archive.
        QTest::newRow("session of the actor")
            << QStringLiteral(R"({"access_token":"a","user":{"id":"%1"}})").arg(Actor) << true;
        QTest::newRow("session of another user") << QStringLiteral(R"({"user":{"id":"%1"}})").arg(id(7)) << false;
        QTest::newRow("user id not text") << QStringLiteral(R"({"user":{"id":5}})") << false;
        QTest::newRow("damaged") << QStringLiteral("{\"user\":") << false;
        QTest::newRow("no session") << QString() << false;
    }

    void bootReadFollowsTheStoredSession()
    {
        QFETCH(QString, session);
        QFETCH(bool, found);
        m_host->values.insert(m_cache->keyFor(Actor), text(record()));
        // A null session leaves the auth key absent.
        if (!session.isNull()) {
            m_host->values.insert(Settings.authTokenKey(), session);
        }
        std::optional<std::optional<CachedArchive>> out;
        m_cache->readForStoredSession(this, [&out](const std::optional<CachedArchive>& r) {
            out = r;
        });
        QTRY_VERIFY(out.has_value());
        QCOMPARE(out->has_value(), found);
    }

    void cacheUsability_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<bool>("usable");
        // The rows show a cache is usable only with no fresh snapshot and either an unknown
        // sign-in state or a session of the actor itself.
        QTest::newRow("sign-in not known yet") << false << QString() << false << true;
        QTest::newRow("same user") << true << Actor << false << true;
        QTest::newRow("other user") << true << id(7) << false << false;
        QTest::newRow("signed out") << true << QString() << false << false;
        QTest::newRow("fresh snapshot present") << true << Actor << true << false;
        QTest::newRow("fresh snapshot, state unknown") << false << QString() << true << false;
    }

    void cacheUsability()
    {
        QFETCH(bool, known);
        QFETCH(QString, session);
        QFETCH(bool, fresh);
        QFETCH(bool, usable);
        // Arguments in order: the actor, whether the sign-in state is known, the session user, and
        // whether a fresh snapshot exists.
        QCOMPARE(isCacheUsable(Actor, known, session, fresh), usable);
    }
};

QTEST_GUILESS_MAIN(TestSnapshotCache)
#include "TestSnapshotCache.moc"
