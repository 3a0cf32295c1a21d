/*
 * A table-driven check of StorageKey::isValid. The accepted rows start with lower-case "sb-",
 * continue with ASCII letters, digits and hyphens, and are at most 150 characters long. The
 * rejected rows break exactly one of these rules: a wrong or upper-case prefix, a dot, slash,
 * backslash, space, underscore, non-ASCII or full-width character, a NUL, or one character too
 * many.
 */
#include <QTest>

#include "host/StorageKey.h"

class TestStorageKey : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");

        QTest::newRow("prefix only") << QStringLiteral("sb-") << true;
        QTest::newRow("session key") << QStringLiteral("sb-localhost-auth-token") << true;
        QTest::newRow("mixed case after prefix") << QStringLiteral("sb-AbC-09") << true;
        // "sb-" plus 147 letters is 150 ASCII characters, which is also 150 bytes. The next row
        // adds one more and must be rejected.
        QTest::newRow("150 bytes") << (QStringLiteral("sb-") + QString(147, u'a')) << true;
        QTest::newRow("151 bytes") << (QStringLiteral("sb-") + QString(148, u'a')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("two characters") << QStringLiteral("sb") << false;
        QTest::newRow("underscore in prefix") << QStringLiteral("sb_x") << false;
        QTest::newRow("upper-case prefix") << QStringLiteral("SB-x") << false;
        QTest::newRow("half upper-case prefix") << QStringLiteral("Sb-x") << false;
        QTest::newRow("dot") << QStringLiteral("sb-a.b") << false;
        QTest::newRow("slash") << QStringLiteral("sb-a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("sb-a\\b") << false;
        QTest::newRow("parent folder") << QStringLiteral("sb-..") << false;
        QTest::newRow("space") << QStringLiteral("sb-a b") << false;
        QTest::newRow("underscore later") << QStringLiteral("sb-a_b") << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("sb-档案") << false;
        QTest::newRow("full-width digit") << QStringLiteral("sb-１") << false;
        // The NUL is appended as a separate QChar, making a five-character key whose last
        // character is NUL.
        QTest::newRow("NUL") << QString(QStringLiteral("sb-a") + QChar(u'\0')) << false;
        QTest::newRow("not at start") << QStringLiteral("x-sb-a") << false;
    }

    void rule()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(StorageKey::isValid(key), valid);
    }
};

QTEST_GUILESS_MAIN(TestStorageKey)
#include "TestStorageKey.moc"
