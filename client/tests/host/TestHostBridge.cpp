/*
 * Drives HostBridge through its asynchronous call interface, using both handlers registered inline
 * and the session commands bound to a SealedSessionStore in a temporary folder. callAndWait turns
 * each call into a blocking one by spinning the event loop for up to five seconds, and turns a
 * timeout into a declined reply reading "no answer". The tests separate two outcomes. Declined
 * covers unknown names and bad arguments, which are refused before any file is touched. Failed
 * covers handler exceptions and store errors, which are reported as their codes.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"

namespace {

// Calls the bridge and waits for its answer on the event loop.
HostReply callAndWait(HostBridge& bridge, const QString& name, const QJsonObject& args)
{
    std::optional<HostReply> answer;
    bridge.call(name, args, [&answer](HostReply reply) {
        answer = std::move(reply);
    });
    // qWaitFor keeps processing events while it polls, so the bridge's deferred reply can be
    // delivered to the callback.
    if (!QTest::qWaitFor(
            [&answer]() {
                return answer.has_value();
            },
            5000)) {
        return HostReply::declined(QStringLiteral("no answer"));
    }
    return *answer;
}

} // namespace

class TestHostBridge : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole class, so the tests that use m_dir share a data folder and its
    // sealing key. Each of them uses its own key or only reads.
    QTemporaryDir m_dir;

    // The environment lookup answers only LOCALAPPDATA and returns an empty string for every other
    // name, so the store's files land under base.
    SealedSessionStore storeIn(const QString& base)
    {
        return SealedSessionStore(StorageFolder([base](const char* name) {
            return QByteArray(name) == "LOCALAPPDATA" ? base : QString();
        }));
    }

    QString sessionsFolder() const
    {
        return m_dir.filePath(QStringLiteral("KorvaneData/sessions"));
    }

private slots:
    void answersAreNeverSynchronous()
    {
        HostBridge bridge;
        bool answered = false;
        // The third argument is the code reported when the handler fails, as
        // handlerFailureBecomesItsCode checks.
        bridge.registerCommand(QStringLiteral("ping"),
            {},
            QStringLiteral("FAILED"),
            [](const HostBridge::Arguments&, const HostBridge::Reply& reply) {
                reply(HostReply::ok(QStringLiteral("pong")));
            });
        bridge.call(QStringLiteral("ping"), {}, [&answered](HostReply) {
            answered = true;
        });
        // Still false right after call() returns, so the reply was deferred to the event loop.
        // QTRY_VERIFY then spins the loop until it arrives.
        QVERIFY(!answered);
        QTRY_VERIFY(answered);
    }

    // The first four rows differ from "read_auth_storage" only in case, spacing or spelling. The
    // last row is a name that registerSessionCommands does not register.
    void namesAreComparedExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("upper-case first letter") << QStringLiteral("Read_auth_storage");
        QTest::newRow("all upper-case") << QStringLiteral("READ_AUTH_STORAGE");
        QTest::newRow("trailing space") << QStringLiteral("read_auth_storage ");
        QTest::newRow("camel case") << QStringLiteral("readAuthStorage");
        QTest::newRow("export not registered yet") << QStringLiteral("export_archive_csv");
    }

    void namesAreComparedExactly()
    {
        QFETCH(QString, name);
        HostBridge bridge;
        const SealedSessionStore store = storeIn(m_dir.path());
        registerSessionCommands(bridge, store);

        const HostReply reply = callAndWait(bridge, name, { { QStringLiteral("key"), QStringLiteral("sb-x") } });
        QCOMPARE(reply.status, HostReply::Status::Declined);
        // The decline message must name the command exactly as it was called.
        QVERIFY(reply.error.contains(name));
    }

    // Each row either leaves out a required argument or gives one of the wrong JSON type: a number
    // key, a null value or an object value.
    void badArgumentsNeverReachTheDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("args");
        const QString key = QStringLiteral("key");
        const QString value = QStringLiteral("value");
        QTest::newRow("read without key") << QStringLiteral("read_auth_storage") << QJsonObject {};
        QTest::newRow("remove without key") << QStringLiteral("remove_auth_storage") << QJsonObject {};
        QTest::newRow("write without value")
            << QStringLiteral("write_auth_storage") << QJsonObject { { key, QStringLiteral("sb-x") } };
        QTest::newRow("write without key")
            << QStringLiteral("write_auth_storage") << QJsonObject { { value, QStringLiteral("v") } };
        QTest::newRow("numeric key") << QStringLiteral("write_auth_storage")
                                     << QJsonObject { { key, 12 }, { value, QStringLiteral("v") } };
        QTest::newRow("null value") << QStringLiteral("write_auth_storage")
                                    << QJsonObject { { key, QStringLiteral("sb-x") }, { value, QJsonValue::Null } };
        QTest::newRow("object value") << QStringLiteral("write_auth_storage")
                                      << QJsonObject { { key, QStringLiteral("sb-x") }, { value, QJsonObject {} } };
    }

    void badArgumentsNeverReachTheDisk()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, args);
        // A fresh folder for each row lets the test require it to stay empty, meaning neither the
        // data folder nor a sealing key was created.
        QTemporaryDir dir;
        HostBridge bridge;
        const SealedSessionStore store = storeIn(dir.path());
        registerSessionCommands(bridge, store);

        const HostReply reply = callAndWait(bridge, name, args);
        QCOMPARE(reply.status, HostReply::Status::Declined);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The handler throws instead of replying. The bridge must turn that into Failed with the code
    // given at registration, not the exception's text.
    void handlerFailureBecomesItsCode()
    {
        HostBridge bridge;
        bridge.registerCommand(QStringLiteral("write_auth_storage"),
            { QStringLiteral("key") },
            QStringLiteral("SESSION_WRITE_FAILED"),
            [](const HostBridge::Arguments&, const HostBridge::Reply&) {
                throw std::runtime_error("disk on fire");
            });

        const HostReply reply = callAndWait(
            bridge, QStringLiteral("write_auth_storage"), { { QStringLiteral("key"), QStringLiteral("sb-x") } });
        QCOMPARE(reply.status, HostReply::Status::Failed);
        QCOMPARE(reply.error, QStringLiteral("SESSION_WRITE_FAILED"));
    }

    // A full cycle on one key. The first read of an unwritten key is ok with a null value. The
    // write is ok and returns null. The next read returns the exact text, and after remove the
    // value reads null again.
    void sessionCommandsRoundTrip()
    {
        HostBridge bridge;
        const SealedSessionStore store = storeIn(m_dir.path());
        registerSessionCommands(bridge, store);
        const QString key = QStringLiteral("sb-localhost-auth-token");

        HostReply reply = callAndWait(bridge, QStringLiteral("read_auth_storage"), { { QStringLiteral("key"), key } });
        QVERIFY(reply.isOk());
        QVERIFY(reply.value.isNull());

        reply = callAndWait(bridge,
            QStringLiteral("write_auth_storage"),
            { { QStringLiteral("key"), key },
                { QStringLiteral("value"), QStringLiteral("{\"user\":{\"id\":\"u\"}}") } });
        QVERIFY(reply.isOk());
        QVERIFY(reply.value.isNull());

        reply = callAndWait(bridge, QStringLiteral("read_auth_storage"), { { QStringLiteral("key"), key } });
        QCOMPARE(reply.value.toString(), QStringLiteral("{\"user\":{\"id\":\"u\"}}"));

        reply = callAndWait(bridge, QStringLiteral("remove_auth_storage"), { { QStringLiteral("key"), key } });
        QVERIFY(reply.isOk());
        reply = callAndWait(bridge, QStringLiteral("read_auth_storage"), { { QStringLiteral("key"), key } });
        QVERIFY(reply.value.isNull());
    }

    void storeErrorsTravelAsCodes()
    {
        HostBridge bridge;
        const SealedSessionStore store = storeIn(m_dir.path());
        registerSessionCommands(bridge, store);

        // "sb_bad" is a string, so it passes the bridge's argument check. It breaks the storage
        // key rule, so the reply is Failed with the store's code rather than Declined.
        const HostReply reply = callAndWait(
            bridge, QStringLiteral("read_auth_storage"), { { QStringLiteral("key"), QStringLiteral("sb_bad") } });
        QCOMPARE(reply.status, HostReply::Status::Failed);
        QCOMPARE(reply.error, QStringLiteral("INVALID_STORAGE_KEY"));
    }
};

QTEST_GUILESS_MAIN(TestHostBridge)
#include "TestHostBridge.moc"
