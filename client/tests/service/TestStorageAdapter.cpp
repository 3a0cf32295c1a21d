/*
 * Tests the storage adapter over a host bridge whose session commands are backed by a sealed store
 * in a temporary directory. init builds a fresh store and bridge before each test and wraps the
 * read command with a counter, so tests can check how many reads actually reached the host. Each
 * test issues adapter calls, then spins the event loop with the QTRY_ macros until the callbacks
 * have fired. The temporary directory is one member for the whole test object, so values written
 * by one test stay on disk for later ones.
 */
#include <QTemporaryDir>
#include <QTest>

#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"
#include "service/StorageAdapter.h"

class TestStorageAdapter : public QObject
{
    Q_OBJECT

private:
    // Created once with the test object. Its path serves as the local app data folder for every
    // store that init builds.
    QTemporaryDir m_dir;
    std::unique_ptr<SealedSessionStore> m_store;
    std::unique_ptr<HostBridge> m_bridge;
    int m_hostReads = 0;

private slots:
    void init()
    {
        const QString base = m_dir.path();
        // The folder lookup answers only the LOCALAPPDATA name, with the temporary path. Any other
        // name gets an empty string.
        m_store = std::make_unique<SealedSessionStore>(StorageFolder([base](const char* name) {
            return QByteArray(name) == "LOCALAPPDATA" ? base : QString();
        }));
        m_bridge = std::make_unique<HostBridge>();
        registerSessionCommands(*m_bridge, *m_store);
        // Count the host calls by wrapping the real read command.
        m_hostReads = 0;
        SealedSessionStore* store = m_store.get();
        // The counts in the tests assume this registration replaces the read command that
        // registerSessionCommands just installed, so every adapter read lands here.
        m_bridge->registerCommand(QStringLiteral("read_auth_storage"),
            { QStringLiteral("key") },
            QStringLiteral("SESSION_READ_FAILED"),
            [this, store](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
                ++m_hostReads;
                const auto result = store->read(args.value(QStringLiteral("key")));
                // A store error goes back as a failed reply carrying its code. A missing key
                // becomes a JSON null, and a stored value becomes a JSON string.
                if (const auto* e = std::get_if<ErrorCode>(&result)) {
                    reply(HostReply::failed(e->code));
                    return;
                }
                const auto& v = std::get<std::optional<QString>>(result);
                reply(HostReply::ok(v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null)));
            });
    }

    void overlappingReadsShareOneHostCall()
    {
        StorageAdapter adapter(*m_bridge);
        const QString key = QStringLiteral("sb-localhost-auth-token");
        QVERIFY(std::holds_alternative<std::monostate>(m_store->write(key, QStringLiteral("session"))));

        QList<StorageResult> results;
        // Both reads are issued before the event loop runs, so the second arrives while the first
        // is still in flight. The host sees one call, and both callbacks get the same value.
        adapter.read(key, this, [&results](const StorageResult& r) {
            results.append(r);
        });
        adapter.read(key, this, [&results](const StorageResult& r) {
            results.append(r);
        });
        QTRY_COMPARE(results.size(), 2);
        QCOMPARE(m_hostReads, 1);
        for (const StorageResult& r : results) {
            QVERIFY(r.ok);
            QCOMPARE(r.value.value_or(QString()), QStringLiteral("session"));
        }

        // Once settled, the next read asks the host again and sees newer data.
        QVERIFY(std::holds_alternative<std::monostate>(m_store->write(key, QStringLiteral("newer"))));
        std::optional<StorageResult> later;
        adapter.read(key, this, [&later](const StorageResult& r) {
            later = r;
        });
        QTRY_VERIFY(later.has_value());
        QCOMPARE(m_hostReads, 2);
        QCOMPARE(later->value.value_or(QString()), QStringLiteral("newer"));
    }

    void differentKeysAreNotMerged()
    {
        StorageAdapter adapter(*m_bridge);
        int answers = 0;
        // Two different keys in flight at once give two host calls and two answers.
        adapter.read(QStringLiteral("sb-a"), this, [&answers](const StorageResult&) {
            ++answers;
        });
        adapter.read(QStringLiteral("sb-b"), this, [&answers](const StorageResult&) {
            ++answers;
        });
        QTRY_COMPARE(answers, 2);
        QCOMPARE(m_hostReads, 2);
    }

    void hostCodesPassThroughUnchanged()
    {
        StorageAdapter adapter(*m_bridge);
        std::optional<StorageResult> read;
        std::optional<StorageResult> write;
        std::optional<StorageResult> removal;
        // Each call here is expected to be rejected: a key with an underscore, a key in upper
        // case, and a value one character over MaxValueBytes. The value is all 'x', so each
        // character is one byte. The test expects the host's codes verbatim in
        // StorageResult::error.
        adapter.read(QStringLiteral("sb_bad"), this, [&read](const StorageResult& r) {
            read = r;
        });
        adapter.write(QStringLiteral("sb-x"),
            QString(SealedSessionStore::MaxValueBytes + 1, u'x'),
            this,
            [&write](const StorageResult& r) {
                write = r;
            });
        adapter.remove(QStringLiteral("SB-x"), this, [&removal](const StorageResult& r) {
            removal = r;
        });
        QTRY_VERIFY(read && write && removal);
        QCOMPARE(read->error, QStringLiteral("INVALID_STORAGE_KEY"));
        QCOMPARE(write->error, QStringLiteral("INVALID_SESSION_SIZE"));
        QCOMPARE(removal->error, QStringLiteral("INVALID_STORAGE_KEY"));
    }

    void writeThenReadThenRemove()
    {
        StorageAdapter adapter(*m_bridge);
        const QString key = QStringLiteral("sb-localhost-saved-accounts");
        std::optional<StorageResult> step;
        adapter.write(key, QStringLiteral("{\"version\":1}"), this, [&step](const StorageResult& r) {
            step = r;
        });
        QTRY_VERIFY(step.has_value());
        QVERIFY(step->ok);
        step.reset();
        adapter.read(key, this, [&step](const StorageResult& r) {
            step = r;
        });
        QTRY_VERIFY(step.has_value());
        QCOMPARE(step->value.value_or(QString()), QStringLiteral("{\"version\":1}"));
        step.reset();
        adapter.remove(key, this, [&step](const StorageResult& r) {
            step = r;
        });
        QTRY_VERIFY(step.has_value());
        QVERIFY(step->ok);
        step.reset();
        // A read after removal still succeeds, with an empty value rather than an error.
        adapter.read(key, this, [&step](const StorageResult& r) {
            step = r;
        });
        QTRY_VERIFY(step.has_value());
        QVERIFY(step->ok && !step->value.has_value());
    }

    void goneContextHearsNothing()
    {
        StorageAdapter adapter(*m_bridge);
        bool heard = false;
        // This callback's context is deleted before the event loop runs, so its answer must be
        // dropped.
        auto* context = new QObject;
        adapter.read(QStringLiteral("sb-x"), context, [&heard](const StorageResult&) {
            heard = true;
        });
        delete context;
        bool other = false;
        // This read uses the same key as the dead read and is issued while that read is pending,
        // so by the merging shown above both share one host call. The live context must still be
        // answered.
        adapter.read(QStringLiteral("sb-x"), this, [&other](const StorageResult&) {
            other = true;
        });
        QTRY_VERIFY(other);
        QVERIFY(!heard);
    }
};

QTEST_GUILESS_MAIN(TestStorageAdapter)
#include "TestStorageAdapter.moc"
