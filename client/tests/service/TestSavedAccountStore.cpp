/*
 * Exercises SavedAccountStore against an in-memory host, reached through a StorageAdapter, with a
 * clock the tests set by hand. Each test gets a new host, adapter and store in init. It seeds the
 * stored record as JSON text under one key, then drives the asynchronous store operations and
 * waits on their completion callbacks. The checks cover which stored entries survive loading, how
 * remembering orders and names accounts, and that a failed write leaves both memory and storage
 * unchanged. They also cover how damaged records are moved aside and that queued operations finish
 * in the order they were called.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "service/SavedAccountStore.h"
#include "service/StorageAdapter.h"
#include "support/MemoryHost.h"

namespace {

// Storage key that the store reads and writes; the damaged-record tests expect the set-aside copy
// under this key with "-damaged" appended.
const QString Key = QStringLiteral("sb-localhost-saved-accounts");
// Only addresses at this domain are expected to be remembered; rememberRules uses another domain
// to show that other addresses are refused.
const QString Domain = QStringLiteral("accounts.korvane.local");

// The suffix ends both tokens, so a later remember that uses suffix "2" can be told apart in
// storage from the first one.
AuthSession sessionFor(const QString& id, const QString& email, const QString& suffix = QStringLiteral("1"))
{
    AuthSession s;
    s.userId = id;
    s.email = email;
    s.accessToken = QStringLiteral("access-") + suffix;
    s.refreshToken = QStringLiteral("refresh-") + suffix;
    s.expiresAt = 4'000'000'000;
    return s;
}

// Builds one stored entry with the record's field names. A null name falls back to the account
// text, and both tokens are always set, so the entry is valid unless a test edits it.
QJsonObject entry(const QString& id, const QString& account, double lastUsed, const QString& name = QString())
{
    return QJsonObject { { QStringLiteral("id"), id },
        { QStringLiteral("account"), account },
        { QStringLiteral("name"), name.isNull() ? account : name },
        { QStringLiteral("lastUsed"), lastUsed },
        { QStringLiteral("needsLogin"), false },
        { QStringLiteral("access_token"), QStringLiteral("a") },
        { QStringLiteral("refresh_token"), QStringLiteral("r") } };
}

// Wraps entries in the versioned top-level object as compact JSON, the text form the host holds;
// the version argument lets a test write a newer record.
QString record(const QJsonArray& accounts, int version = 1)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { QStringLiteral("version"), version }, { QStringLiteral("accounts"), accounts } })
            .toJson(QJsonDocument::Compact));
}

// Reduces a snapshot to its ids so that order can be compared as one list.
QStringList ids(const QList<PublicAccount>& list)
{
    QStringList out;
    for (const auto& a : list) {
        out << a.id;
    }
    return out;
}

} // namespace

class TestSavedAccountStore : public QObject
{
    Q_OBJECT

private:
    // Members are declared host, adapter, store, so destruction runs in reverse: the store goes
    // first, then the adapter it was built on, then the host.
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_adapter;
    std::unique_ptr<SavedAccountStore> m_store;
    // Value returned by the store's clock; tests raise it between calls so each remember gets a
    // later lastUsed.
    double m_now = 1000;

    // Runs one store operation and processes events until its Done callback fires. It returns the
    // callback's error, or "TIMEOUT" after 5 s, so a hung operation fails the comparison against
    // std::nullopt instead of blocking the run.
    std::optional<QString> wait(const std::function<void(SavedAccountStore::Done)>& op)
    {
        bool finished = false;
        std::optional<QString> error;
        op([&](const std::optional<QString>& e) {
            error = e;
            finished = true;
        });
        if (!QTest::qWaitFor(
                [&finished]() {
                    return finished;
                },
                5000)) {
            return QStringLiteral("TIMEOUT");
        }
        return error;
    }

private slots:
    // Fresh objects per test, so values and the writes counter start empty and no loaded state
    // carries over.
    void init()
    {
        m_host = std::make_unique<MemoryHost>();
        m_adapter = std::make_unique<StorageAdapter>(m_host->bridge);
        m_now = 1000;
        // The clock lambda reads m_now at call time, so later assignments to m_now take effect.
        m_store = std::make_unique<SavedAccountStore>(*m_adapter, Key, Domain, [this]() {
            return m_now;
        });
    }

    void loadKeepsOnlyValidEntries()
    {
        // An entry without a refresh token; it is expected to be dropped.
        QJsonObject noTokens = entry(QStringLiteral("u3"), QStringLiteral("3333333333"), 3);
        noTokens.remove(QStringLiteral("refresh_token"));
        // lastUsed stored as text instead of a number; it is expected to be dropped.
        QJsonObject textTime = entry(QStringLiteral("u4"), QStringLiteral("4444444444"), 4);
        textTime.insert(QStringLiteral("lastUsed"), QStringLiteral("4"));
        // Of these seven items the test expects only the first u1 and u6 to survive. Dropped are
        // u2 with its short account, the entry without a token, the one with a text time, the
        // second u1 and the non-object.
        const QJsonArray accounts { entry(QStringLiteral("u1"), QStringLiteral("1111111111"), 10),
            entry(QStringLiteral("u2"), QStringLiteral("12345"), 20),
            noTokens,
            textTime,
            entry(QStringLiteral("u1"), QStringLiteral("5555555555"), 50),
            QStringLiteral("not an object"),
            entry(QStringLiteral("u6"), QStringLiteral("6666666666"), 5) };
        m_host->values.insert(Key, record(accounts));

        QCOMPARE(wait([this](auto done) {
            m_store->load(this, done);
        }),
            std::nullopt);
        QCOMPARE(ids(m_store->snapshot()), (QStringList { QStringLiteral("u1"), QStringLiteral("u6") }));
        // The surviving u1 is the first occurrence, not the later duplicate, even though the
        // duplicate's lastUsed of 50 is newer.
        QCOMPARE(m_store->snapshot().first().account, QStringLiteral("1111111111"));
    }

    void rememberRules()
    {
        QSignalSpy changed(m_store.get(), &SavedAccountStore::changed);
        // Not a sign-in address: never remembered, nothing written.
        QCOMPARE(wait([this](auto d) {
            m_store->remember(sessionFor(QStringLiteral("x"), QStringLiteral("123@") + Domain), std::nullopt, this, d);
        }),
            std::nullopt);
        QCOMPARE(wait([this](auto d) {
            m_store->remember(
                sessionFor(QStringLiteral("x"), QStringLiteral("1234567890@other.example")), std::nullopt, this, d);
        }),
            std::nullopt);
        // Neither refused address caused a storage write.
        QCOMPARE(m_host->writes, 0);
        QVERIFY(m_store->snapshot().isEmpty());

        m_now = 2000;
        QCOMPARE(wait([this](auto d) {
            // At this point m_now is 2000, which becomes a's lastUsed, and a custom name is given.
            m_store->remember(sessionFor(QStringLiteral("a"), QStringLiteral("1000000001@") + Domain),
                QStringLiteral("张三"),
                this,
                d);
        }),
            std::nullopt);
        m_now = 3000;
        QCOMPARE(wait([this](auto d) {
            m_store->remember(
                sessionFor(QStringLiteral("b"), QStringLiteral("1000000002@") + Domain), std::nullopt, this, d);
        }),
            std::nullopt);
        // b (3000) precedes a (2000), so the snapshot is newest-first.
        QCOMPARE(ids(m_store->snapshot()), (QStringList { QStringLiteral("b"), QStringLiteral("a") }));
        // With no name given, the name defaults to the part of the address before @.
        QCOMPARE(m_store->snapshot().first().name, QStringLiteral("1000000002"));

        // Remembered again: moves to the top, keeps its custom name, takes the new tokens.
        m_now = 4000;
        QCOMPARE(wait([this](auto d) {
            m_store->remember(
                sessionFor(QStringLiteral("a"), QStringLiteral("1000000001@") + Domain, QStringLiteral("2")),
                std::nullopt,
                this,
                d);
        }),
            std::nullopt);
        QCOMPARE(ids(m_store->snapshot()), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
        QCOMPARE(m_store->snapshot().first().name, QStringLiteral("张三"));
        // Reads back what was persisted. The stored list ends with a, since only a's second
        // session carries refresh-2, so the stored order differs from the newest-first snapshot.
        const auto stored = SavedAccountStore::parseRecord(m_host->values.value(Key));
        QVERIFY(stored);
        QCOMPARE(stored->last().refreshToken, QStringLiteral("refresh-2"));
        // At least the three successful remembers announced a change.
        QVERIFY(changed.count() >= 3);
    }

    void credentialsInvalidateForget()
    {
        // Seeded without calling load; credentials is expected to load the record itself.
        m_host->values.insert(Key, record({ entry(QStringLiteral("a"), QStringLiteral("1000000001"), 1) }));
        std::optional<SavedAccount> found;
        bool answered = false;
        // The second callback argument is not needed here.
        m_store->credentials(QStringLiteral("a"), this, [&](const auto& account, const auto&) {
            found = account;
            answered = true;
        });
        QTRY_VERIFY(answered);
        QVERIFY(found);
        QCOMPARE(found->refreshToken, QStringLiteral("r"));

        QCOMPARE(wait([this](auto d) {
            m_store->invalidate(QStringLiteral("a"), this, d);
        }),
            std::nullopt);
        // Invalidate keeps the entry but flags it for a new login and wipes both tokens from
        // storage.
        QVERIFY(m_store->snapshot().first().needsLogin);
        const auto stored = SavedAccountStore::parseRecord(m_host->values.value(Key));
        QVERIFY(stored && stored->first().refreshToken.isEmpty() && stored->first().accessToken.isEmpty());

        answered = false;
        m_store->credentials(QStringLiteral("a"), this, [&](const auto& account, const auto&) {
            found = account;
            answered = true;
        });
        QTRY_VERIFY(answered);
        // Once the tokens are wiped, credentials answers with no account.
        QVERIFY(!found);

        QCOMPARE(wait([this](auto d) {
            m_store->forget(QStringLiteral("a"), this, d);
        }),
            std::nullopt);
        QVERIFY(m_store->snapshot().isEmpty());
    }

    void failedWriteChangesNothing()
    {
        m_host->values.insert(
            Key, record({ entry(QStringLiteral("a"), QStringLiteral("1000000001"), 1, QStringLiteral("旧名")) }));
        QCOMPARE(wait([this](auto d) {
            m_store->load(this, d);
        }),
            std::nullopt);
        // Stored text before the failing rename, kept for an exact comparison afterwards.
        const QString before = m_host->values.value(Key);
        m_host->failWritesWith = QStringLiteral("SESSION_WRITE_FAILED");
        // The adapter's failure code comes back unchanged as the operation's error.
        QCOMPARE(wait([this](auto d) {
            m_store->rename(QStringLiteral("a"), QStringLiteral("新名"), this, d);
        }),
            std::optional<QString>(QStringLiteral("SESSION_WRITE_FAILED")));
        QCOMPARE(m_store->snapshot().first().name, QStringLiteral("旧名"));
        QCOMPARE(m_host->values.value(Key), before);
        // The queue goes on after a failure.
        m_host->failWritesWith.clear();
        QCOMPARE(wait([this](auto d) {
            m_store->rename(QStringLiteral("a"), QStringLiteral("新名"), this, d);
        }),
            std::nullopt);
        QCOMPARE(m_store->snapshot().first().name, QStringLiteral("新名"));
    }

    void renameToSameNameWritesNothing()
    {
        m_host->values.insert(
            Key, record({ entry(QStringLiteral("a"), QStringLiteral("1000000001"), 1, QStringLiteral("同")) }));
        // Renaming to the current name and renaming an unknown id both succeed without error and
        // without writing; no load call precedes them.
        QCOMPARE(wait([this](auto d) {
            m_store->rename(QStringLiteral("a"), QStringLiteral("同"), this, d);
        }),
            std::nullopt);
        QCOMPARE(wait([this](auto d) {
            m_store->rename(QStringLiteral("nobody"), QStringLiteral("x"), this, d);
        }),
            std::nullopt);
        QCOMPARE(m_host->writes, 0);
    }

    void damagedRecordIsSetAsideAndStoreStartsEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        // Version 2 is newer than the store accepts, so this record counts as damaged.
        QTest::newRow("newer version") << record({ entry(QStringLiteral("a"), QStringLiteral("1000000001"), 1) }, 2);
        QTest::newRow("not JSON") << QStringLiteral("{not json");
        // accounts holds an object instead of an array.
        QTest::newRow("no list") << QStringLiteral("{\"version\":1,\"accounts\":{}}");
    }

    void damagedRecordIsSetAsideAndStoreStartsEmpty()
    {
        QFETCH(QString, stored);
        m_host->values.insert(Key, stored);
        QSignalSpy aside(m_store.get(), &SavedAccountStore::recordSetAside);
        // remember loads first: the damaged text is moved aside and the new account goes into an
        // empty list.
        QCOMPARE(wait([this](auto d) {
            m_store->remember(
                sessionFor(QStringLiteral("b"), QStringLiteral("1000000002@") + Domain), std::nullopt, this, d);
        }),
            std::nullopt);
        QCOMPARE(aside.count(), 1);
        // The original text is kept unchanged under the -damaged key.
        QCOMPARE(m_host->values.value(Key + QStringLiteral("-damaged")), stored);
        QCOMPARE(ids(m_store->snapshot()), QStringList { QStringLiteral("b") });
    }

    void damagedRecordThatCannotBeSetAsideKeepsFailing()
    {
        m_host->values.insert(Key, QStringLiteral("{broken"));
        m_host->failWritesWith = QStringLiteral("SESSION_WRITE_FAILED");
        // With writes failing, the damaged record cannot be moved, so load fails with the store's
        // own code and leaves the original in place.
        QCOMPARE(wait([this](auto d) {
            m_store->load(this, d);
        }),
            std::optional<QString>(QStringLiteral("ACCOUNT_STORE_INVALID")));
        QVERIFY(!m_store->isLoaded());
        QCOMPARE(m_host->values.value(Key), QStringLiteral("{broken"));
        // Once the disk accepts writes again, the next operation sets it aside.
        m_host->failWritesWith.clear();
        QCOMPARE(wait([this](auto d) {
            m_store->load(this, d);
        }),
            std::nullopt);
        QVERIFY(m_store->isLoaded());
    }

    void unreadableRecordFailsEveryOperationWithTheAdapterCode()
    {
        m_host->failReadsWith = QStringLiteral("SESSION_READ_FAILED");
        // Every operation loads first, so a read failure surfaces as the adapter's code even for
        // forget.
        QCOMPARE(wait([this](auto d) {
            m_store->forget(QStringLiteral("a"), this, d);
        }),
            std::optional<QString>(QStringLiteral("SESSION_READ_FAILED")));
        QVERIFY(!m_store->isLoaded());
    }

    void operationsRunInCallOrder()
    {
        // Captured by reference; each callback appends its name when its operation ends.
        QStringList order;
        // All three calls are queued before any of them finishes; rename and forget only find "a"
        // if remember has already run.
        m_store->remember(sessionFor(QStringLiteral("a"), QStringLiteral("1000000001@") + Domain),
            QStringLiteral("一"),
            this,
            [&order](const auto&) {
                order << QStringLiteral("remember");
            });
        m_store->rename(QStringLiteral("a"), QStringLiteral("二"), this, [&order](const auto&) {
            order << QStringLiteral("rename");
        });
        m_store->forget(QStringLiteral("a"), this, [&order](const auto&) {
            order << QStringLiteral("forget");
        });
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(
            order, (QStringList { QStringLiteral("remember"), QStringLiteral("rename"), QStringLiteral("forget") }));
        QVERIFY(m_store->snapshot().isEmpty());
        // Exactly one write per operation.
        QCOMPARE(m_host->writes, 3);
    }
};

// Test entry point without a GUI application.
QTEST_GUILESS_MAIN(TestSavedAccountStore)
#include "TestSavedAccountStore.moc"
