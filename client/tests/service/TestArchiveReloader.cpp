/*
 * Drives ArchiveReloader through boot, sign-in, reloads and failures with every outside dependency
 * replaced. Loads are queued in m_calls and finished only when a test calls their done callbacks.
 * The session user, whether sign-in is known, and the clock all come from member fields. The saved
 * copy lives in a SnapshotCache over a MemoryHost-backed StorageAdapter, whose raw values the
 * tests inspect. Cache writes finish asynchronously, so tests wait for isIdle before checking
 * stored keys. The last cases test RefreshTriggers alone: one reload at a time, held back by
 * stopping, hiding or the allow callback.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "service/ArchiveReloader.h"
#include "service/RefreshTriggers.h"
#include "service/StorageAdapter.h"
#include "support/MemoryHost.h"

Q_DECLARE_METATYPE(ArchiveSnapshotPtr)

namespace {

// Same UUID-shaped key builder as the other suites: n fills the last group, zero-padded to twelve
// digits.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

const QString UserA = id(1);
const QString UserB = id(2);
const QString BuildingA = id(10);
const QString BuildingB = id(11);
// Fixed clock start; tests move m_now forward from it and compare saved times and read times
// against it.
const qint64 Now = 1'750'000'000'000;
const ServiceSettings Settings {
    QUrl(QStringLiteral("http://localhost:54321")), QStringLiteral("key"), QStringLiteral("example.test")
};

// Assembles a snapshot that sees both buildings but has a membership only in the given one, plus
// one item. Changing itemName is what gives two snapshots different content, which the
// change-detection cases rely on. The profile key depends only on whether user is UserA.
ArchiveSnapshotPtr snapshotOf(
    const QString& user, const QString& building, const QString& itemName = QStringLiteral("试剂"))
{
    const QString profile = user == UserA ? id(21) : id(22);
    ArchiveSnapshot::Rows rows;
    rows.buildings = { { { QStringLiteral("id"), BuildingA } }, { { QStringLiteral("id"), BuildingB } } };
    rows.profile = { { QStringLiteral("id"), profile }, { QStringLiteral("auth_user_id"), user } };
    rows.memberships = { { { QStringLiteral("building_id"), building },
        { QStringLiteral("profile_id"), profile },
        { QStringLiteral("role"), QStringLiteral("member") } } };
    rows.items = { { { QStringLiteral("id"), id(30) }, { QStringLiteral("name"), itemName } } };
    return ArchiveSnapshot::assemble(building, rows);
}

// One load the reloader asked for; calling done later plays that load's completion at a moment the
// test chooses.
struct LoadCall
{
    QString building;
    QString user;
    std::function<void(const ArchiveLoadResult&)> done;
};

} // namespace

class TestArchiveReloader : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;
    std::unique_ptr<SnapshotCache> m_cache;
    std::unique_ptr<ArchiveReloader> m_reloader;
    QList<LoadCall> m_calls;
    QString m_user;
    bool m_known = false;
    qint64 m_now = Now;
    int m_textReloads = 0;

    // Wires the reloader to the fields above. The load hook only records the request, so no load
    // finishes until a test calls its done.
    void makeReloader()
    {
        ArchiveReloader::Options options;
        options.load = [this](const QString& building, const QString& user, QObject*, auto done) {
            m_calls.append({ building, user, std::move(done) });
        };
        options.cache = m_cache.get();
        options.sessionUserId = [this]() {
            return m_user;
        };
        options.isSignInKnown = [this]() {
            return m_known;
        };
        options.reloadTexts = [this]() {
            ++m_textReloads;
        };
        options.nowMs = [this]() {
            return m_now;
        };
        m_reloader = std::make_unique<ArchiveReloader>(options);
    }

    // Leaves a stored auth token record naming user and a saved snapshot of building for that
    // user, then waits until the cache write has finished so start can read it back.
    void storeBootRecord(const QString& user, const QString& building)
    {
        m_host->values.insert(Settings.authTokenKey(), QStringLiteral(R"({"user":{"id":"%1"}})").arg(user));
        m_cache->save(user, building, snapshotOf(user, building));
        QTRY_VERIFY(m_cache->isIdle());
    }

    // Makes the session known with user as its owner, then tells the reloader, which reacts by
    // requesting a load.
    void signIn(const QString& user)
    {
        m_user = user;
        m_known = true;
        m_reloader->handleSessionChanged();
    }

    // Boots from whatever is stored, signs in, and waits until exactly one load has been
    // requested; the cases that follow index m_calls from zero.
    void bootAndSignIn(const QString& user)
    {
        m_reloader->start();
        QTRY_VERIFY(m_reloader->isBootReadDone());
        signIn(user);
        QTRY_COMPARE(m_calls.size(), 1);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ArchiveSnapshotPtr>();
    }

    // Rebuilds host, storage, cache and reloader for every test function, so no stored value or
    // queued load carries over. The reloader is built last because it takes the cache pointer.
    void init()
    {
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
        m_cache = std::make_unique<SnapshotCache>(*m_storage, Settings, [this]() {
            return m_now;
        });
        m_calls.clear();
        m_user.clear();
        m_known = false;
        m_now = Now;
        m_textReloads = 0;
        makeReloader();
    }

    void bootCopyIsShownAsNotCurrent()
    {
        storeBootRecord(UserA, BuildingB);
        // The copy was saved at Now; moving the clock 5 seconds ahead shows that lastReadAt
        // reports the save time rather than the time the copy was read back.
        m_now = Now + 5'000;
        m_reloader->start();
        QTRY_VERIFY(m_reloader->isShowingCache());
        QVERIFY(m_reloader->isNotCurrent());
        QCOMPARE(m_reloader->loadError(), ArchiveReloader::LoadError::None);
        QCOMPARE(m_reloader->lastReadAt(), Now);
        QCOMPARE(m_reloader->currentBuilding(), BuildingB);

        // The restored session is the copy's user: it stays while the load asks for its building.
        signIn(UserA);
        QVERIFY(m_reloader->isShowingCache());
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls.first().building, BuildingB);
        QCOMPARE(m_calls.first().user, UserA);
        // Signing in also reloads the texts exactly once.
        QCOMPARE(m_textReloads, 1);
    }

    void successfulLoadReplacesTheCopyAndSavesIt()
    {
        storeBootRecord(UserA, BuildingA);
        bootAndSignIn(UserA);
        QVERIFY(m_reloader->isRefreshing());
        QVERIFY(m_reloader->isLoadRunning());
        m_now = Now + 9'000;
        const ArchiveSnapshotPtr loaded = snapshotOf(UserA, BuildingB, QStringLiteral("新"));
        // Completing the load with another building and a different item replaces the copy. The
        // save that follows records that building and the clock at completion, Now plus 9 seconds.
        m_calls.first().done(loaded);
        QCOMPARE(m_reloader->snapshot(), loaded);
        QVERIFY(!m_reloader->isShowingCache());
        QVERIFY(!m_reloader->isNotCurrent());
        QCOMPARE(m_reloader->lastReadAt(), Now + 9'000);
        QCOMPARE(m_reloader->currentBuilding(), BuildingB);
        QVERIFY(!m_reloader->isRefreshing());
        QVERIFY(!m_reloader->isLoadRunning());
        // The save runs asynchronously, so the stored record is read only once the cache is idle.
        QTRY_VERIFY(m_cache->isIdle());
        const QJsonObject saved =
            QJsonDocument::fromJson(m_host->values.value(m_cache->keyFor(UserA)).toUtf8()).object();
        QCOMPARE(saved.value(QStringLiteral("building")).toString(), BuildingB);
        QCOMPARE(saved.value(QStringLiteral("savedAt")).toDouble(), double(Now + 9'000));
    }

    void unchangedReloadKeepsTheSameObject()
    {
        bootAndSignIn(UserA);
        QSignalSpy changed(m_reloader.get(), &ArchiveReloader::snapshotChanged);
        const ArchiveSnapshotPtr first = snapshotOf(UserA, BuildingA);
        m_calls.at(0).done(first);
        m_reloader->reload();
        QTRY_COMPARE(m_calls.size(), 2);
        m_calls.at(1).done(snapshotOf(UserA, BuildingA));
        // A result with equal content keeps the first object and emits nothing, while changed
        // content replaces it. That makes two signals in all: one from the first load and one from
        // the changed content.
        QCOMPARE(m_reloader->snapshot(), first);
        m_reloader->reload();
        QTRY_COMPARE(m_calls.size(), 3);
        const ArchiveSnapshotPtr changedContent = snapshotOf(UserA, BuildingA, QStringLiteral("改"));
        m_calls.at(2).done(changedContent);
        QCOMPARE(m_reloader->snapshot(), changedContent);
        QCOMPARE(changed.count(), 2);
    }

    void onlyTheNewestLoadTakesEffect()
    {
        bootAndSignIn(UserA);
        // A submission noted while the first load runs makes that load stale; reload then requests
        // a second one.
        m_reloader->noteSubmission();
        m_reloader->reload();
        QTRY_COMPARE(m_calls.size(), 2);
        // The stale result is dropped, and the running mark stays set because the second load is
        // still open.
        m_calls.at(0).done(snapshotOf(UserA, BuildingA, QStringLiteral("旧")));
        QVERIFY(!m_reloader->snapshot());
        QVERIFY(m_reloader->isLoadRunning());
        const ArchiveSnapshotPtr newest = snapshotOf(UserA, BuildingA, QStringLiteral("新"));
        m_calls.at(1).done(newest);
        QCOMPARE(m_reloader->snapshot(), newest);
        QVERIFY(!m_reloader->isLoadRunning());
        QVERIFY(!m_reloader->isRefreshing());
    }

    void loadOverrunBySubmissionIsIgnored()
    {
        bootAndSignIn(UserA);
        // With no reload after the submission, the stale result is still dropped, yet the running
        // and refreshing marks are cleared instead of staying set forever.
        m_reloader->noteSubmission();
        m_calls.at(0).done(snapshotOf(UserA, BuildingA));
        QVERIFY(!m_reloader->snapshot());
        // No reload followed; the marks are not left set.
        QVERIFY(!m_reloader->isLoadRunning());
        QVERIFY(!m_reloader->isRefreshing());
    }

    // Only the refusal rows, those with the flag true, drop the shown snapshot and its saved copy.
    // Network, incomplete and too-large errors keep both. Every row maps its kind to the LoadError
    // of the same name.
    void failures_data()
    {
        QTest::addColumn<ArchiveReadError>("error");
        QTest::addColumn<bool>("keepsDisplay");
        QTest::addColumn<ArchiveReloader::LoadError>("shown");
        QTest::newRow("network") << ArchiveReadError { ArchiveReadError::Kind::Failed, false } << true
                                 << ArchiveReloader::LoadError::Failed;
        QTest::newRow("incomplete") << ArchiveReadError { ArchiveReadError::Kind::Incomplete, false } << true
                                    << ArchiveReloader::LoadError::Incomplete;
        QTest::newRow("too large") << ArchiveReadError { ArchiveReadError::Kind::TooLarge, false } << true
                                   << ArchiveReloader::LoadError::TooLarge;
        QTest::newRow("refused") << ArchiveReadError { ArchiveReadError::Kind::Failed, true } << false
                                 << ArchiveReloader::LoadError::Failed;
        QTest::newRow("no access") << ArchiveReadError { ArchiveReadError::Kind::NoAccess, true } << false
                                   << ArchiveReloader::LoadError::NoAccess;
    }

    void failures()
    {
        QFETCH(ArchiveReadError, error);
        QFETCH(bool, keepsDisplay);
        QFETCH(ArchiveReloader::LoadError, shown);
        bootAndSignIn(UserA);
        const ArchiveSnapshotPtr first = snapshotOf(UserA, BuildingA);
        m_calls.at(0).done(first);
        // A saved copy must exist before the failing reload, so the final check can tell whether
        // the failure removed it.
        QTRY_VERIFY(m_cache->isIdle());
        QVERIFY(m_host->values.contains(m_cache->keyFor(UserA)));
        m_reloader->reload();
        QTRY_COMPARE(m_calls.size(), 2);
        m_calls.at(1).done(error);
        QCOMPARE(m_reloader->snapshot() == first, keepsDisplay);
        QVERIFY(m_reloader->isNotCurrent());
        QCOMPARE(m_reloader->loadError(), shown);
        QTRY_VERIFY(m_cache->isIdle());
        QCOMPARE(m_host->values.contains(m_cache->keyFor(UserA)), keepsDisplay);
        QVERIFY(!m_reloader->isLoadRunning());
    }

    void changeOfUserWhileWaitingForTheCopyClearsTheMarks()
    {
        storeBootRecord(UserA, BuildingA);
        signIn(UserA);
        bool finished = false;
        // start is never called, so the copy has not been read when reload is requested. The
        // sign-out that follows must still run the reload's callback and start no load.
        m_reloader->reload([&finished]() {
            finished = true;
        });
        // The copy has not been read yet when the user signs out.
        m_user.clear();
        m_reloader->handleSessionChanged();
        QTRY_VERIFY(finished);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(!m_reloader->isLoadRunning());
        QVERIFY(!m_reloader->isRefreshing());
        QVERIFY(!m_reloader->snapshot());
    }

    void anotherUserRemovesThePreviousCopy()
    {
        storeBootRecord(UserA, BuildingA);
        bootAndSignIn(UserA);
        m_calls.at(0).done(snapshotOf(UserA, BuildingA));
        QTRY_VERIFY(m_cache->isIdle());
        // Switching to another user clears the shown snapshot and its building and deletes the
        // previous user's saved copy.
        signIn(UserB);
        QVERIFY(!m_reloader->snapshot());
        QVERIFY(m_reloader->currentBuilding().isEmpty());
        QTRY_VERIFY(m_cache->isIdle());
        QVERIFY(!m_host->values.contains(m_cache->keyFor(UserA)));
        QCOMPARE(m_calls.size(), 2);
        QCOMPARE(m_calls.at(1).user, UserB);
        // The copy belonged to the other user: its building is not asked for.
        QVERIFY(m_calls.at(1).building.isEmpty());
    }

    void noSessionDropsTheStoredUsersCopy()
    {
        storeBootRecord(UserA, BuildingA);
        m_reloader->start();
        QTRY_VERIFY(m_reloader->isShowingCache());
        // A known sign-in with an empty user counts as having no session: the copy shown at boot
        // is dropped along with its stored record.
        m_known = true;
        m_reloader->handleSessionChanged();
        QVERIFY(!m_reloader->snapshot());
        QTRY_VERIFY(m_cache->isIdle());
        QVERIFY(!m_host->values.contains(m_cache->keyFor(UserA)));
        // A reload without a session must request nothing; the short wait gives any queued load a
        // chance to appear.
        m_reloader->reload();
        QTest::qWait(20);
        QVERIFY(m_calls.isEmpty());
    }

    void goingOfflineMarksNotCurrent()
    {
        bootAndSignIn(UserA);
        m_calls.at(0).done(snapshotOf(UserA, BuildingA));
        // Going offline keeps the snapshot shown but marks it not current, with the Disconnected
        // error.
        m_reloader->setOnline(false);
        QVERIFY(m_reloader->isNotCurrent());
        QCOMPARE(m_reloader->loadError(), ArchiveReloader::LoadError::Disconnected);
        QVERIFY(m_reloader->snapshot());
    }

    // Each row blocks one condition. Only the row that blocks nothing starts a reload, and it
    // starts only one even though both window activation and coming online fire.
    void triggersHoldOff_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("reloads");
        QTest::newRow("runs") << false << true << true << 1;
        QTest::newRow("stopped") << true << true << true << 0;
        QTest::newRow("hidden") << false << false << true << 0;
        QTest::newRow("held off by the window") << false << true << false << 0;
    }

    void triggersHoldOff()
    {
        QFETCH(bool, stopped);
        QFETCH(bool, visible);
        QFETCH(bool, allowed);
        QFETCH(int, reloads);
        int started = 0;
        std::function<void()> finish;
        // Built with a run hook that keeps done for later, the allow callback, and a 60-second
        // third argument; the timer case below shows this value paces the timed runs.
        RefreshTriggers triggers(
            [&](std::function<void()> done) {
                ++started;
                finish = done;
            },
            [&allowed]() {
                return allowed;
            },
            60'000);
        if (!visible) {
            triggers.handleVisibilityChanged(false);
            // Anything the hide call itself started is left out of the count.
            started = 0;
        }
        if (stopped) {
            triggers.stop();
        }
        triggers.handleWindowActivated();
        triggers.handleOnline();
        QCOMPARE(started, reloads);
        if (reloads) {
            // One at a time: the next trigger waits until the running reload has ended.
            QVERIFY(triggers.isRunning());
            // Ending the first reload frees the triggers, so the next online event starts a second
            // one.
            finish();
            triggers.handleOnline();
            QCOMPARE(started, 2);
        }
    }

    void triggersFireOnTheTimer()
    {
        int started = 0;
        // With a 30 ms interval and a run hook that finishes at once, the timer alone must start
        // at least two runs.
        RefreshTriggers triggers(
            [&started](std::function<void()> done) {
                ++started;
                done();
            },
            []() {
                return true;
            },
            30);
        QTRY_VERIFY(started >= 2);
    }
};

QTEST_GUILESS_MAIN(TestArchiveReloader)
#include "TestArchiveReloader.moc"
