/*
 * Table-driven check of isSafeObjectPath. paths_data lists raw byte paths, each with whether it
 * must be accepted, and paths runs once per row. Only the plain multi-segment object path is
 * expected to be safe.
 */
#include "routes/StoragePath.h"

#include <QtTest>

using namespace korvane;

class TestStoragePath : public QObject
{
    Q_OBJECT

private slots:
    void paths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("object") << QByteArray("1717e2d1-bd4b-472d-bd45-4864967282f2/item/x/photo_1.jpg") << true;
        QTest::newRow("parent") << QByteArray("b/../../secrets.json") << false;
        QTest::newRow("only parent") << QByteArray("..") << false;
        QTest::newRow("dot segment") << QByteArray("b/./x.jpg") << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("empty segment") << QByteArray("b//x.jpg") << false;
        QTest::newRow("trailing slash") << QByteArray("b/x/") << false;
        QTest::newRow("backslash") << QByteArray("b\\..\\x.jpg") << false;
        QTest::newRow("still encoded") << QByteArray("b/%2e%2e/x.jpg") << false;
        // The explicit length 13 keeps the embedded NUL and the bytes after it.
        QTest::newRow("nul") << QByteArray("b/x.jpg\0.png", 13) << false;
        QTest::newRow("space") << QByteArray("b/x y.jpg") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("too long") << QByteArray(600, 'a') << false;
    }

    void paths()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, safe);
        // The size is passed with the data so embedded NUL bytes are not cut off.
        QCOMPARE(isSafeObjectPath(std::string_view(path.constData(), static_cast<std::size_t>(path.size()))), safe);
    }
};

QTEST_GUILESS_MAIN(TestStoragePath)
#include "TestStoragePath.moc"
