/*
 * Starts two writer processes that each replace the same sealed key 60 times with large values,
 * while this process keeps reading that key and fails on any read that returns nothing or a value
 * neither writer produced. The reader seeds the key with "A:start" before the writers start, so
 * the sealing key already exists and the very first read has a value. The loop runs until both
 * processes stop. It then requires a normal exit with code 0 from each, and a well-formed final
 * value. KORVANE_SEALED_WRITER must be defined at build time as the path of the writer program.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "host/SealedSessionStore.h"

namespace {

// Exactly what one writer wrote: "A:start", or tag, counter and 400,000 copies of the tag.
bool isWellFormed(const QString& value)
{
    static const QRegularExpression head(QStringLiteral("^([AB]):(\\d{6}):"));
    if (value == QStringLiteral("A:start")) {
        return true;
    }
    const auto match = head.match(value);
    if (!match.hasMatch()) {
        return false;
    }
    // capturedLength() is the whole head, nine characters such as "B:000042:". The body is
    // everything after it, so a cut-short or mixed body fails the comparison.
    const QString body = value.mid(match.capturedLength());
    return body == QString(400'000, match.captured(1).at(0));
}

} // namespace

class TestConcurrentSealedWrites : public QObject
{
    Q_OBJECT

private slots:
    void twoProcessesNeverLeaveATornFile()
    {
        QTemporaryDir dir;
        const QString key = QStringLiteral("sb-localhost-saved-accounts");
        const QString base = dir.path();
        const SealedSessionStore reader(StorageFolder([base](const char* name) {
            return QByteArray(name) == "LOCALAPPDATA" ? base : QString();
        }));
        // Create the sealing key first, so both writers share it from their first write.
        QVERIFY(std::holds_alternative<std::monostate>(reader.write(key, QStringLiteral("A:start"))));

        QProcess first;
        QProcess second;
        first.start(QStringLiteral(KORVANE_SEALED_WRITER), { base, key, QStringLiteral("A"), QStringLiteral("60") });
        second.start(QStringLiteral(KORVANE_SEALED_WRITER), { base, key, QStringLiteral("B"), QStringLiteral("60") });
        QVERIFY(first.waitForStarted());
        QVERIFY(second.waitForStarted());

        int reads = 0;
        // Each pass reads once, then waits at most one millisecond on each writer. This keeps the
        // reads going while the writers run, instead of blocking until they finish.
        while (first.state() != QProcess::NotRunning || second.state() != QProcess::NotRunning) {
            const auto result = reader.read(key);
            QVERIFY(std::holds_alternative<std::optional<QString>>(result));
            const auto& value = std::get<std::optional<QString>>(result);
            QVERIFY2(value.has_value(), "a reader saw no readable value while writers were replacing it");
            QVERIFY2(isWellFormed(*value), "a reader saw a value no writer wrote");
            ++reads;
            first.waitForFinished(1);
            second.waitForFinished(1);
        }
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        // If both writers finished before the first check, no read would have overlapped them.
        // This line makes such a run fail instead of passing.
        QVERIFY(reads > 0);

        const auto last = std::get<std::optional<QString>>(reader.read(key));
        QVERIFY(last.has_value());
        QVERIFY(isWellFormed(*last));
    }
};

QTEST_GUILESS_MAIN(TestConcurrentSealedWrites)
#include "TestConcurrentSealedWrites.moc"
