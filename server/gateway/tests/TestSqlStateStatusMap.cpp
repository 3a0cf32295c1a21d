/*
 * Checks the mapping from a PostgreSQL SQLSTATE code and a signed-in flag to an HTTP status, and
 * which codes may pass their message on to clients. statuses is data driven: statuses_data adds
 * one row per code, and Qt runs statuses once per row with that row's values.
 */
#include "errors/SqlStateStatusMap.h"

#include <QtTest>

using namespace korvane;

class TestSqlStateStatusMap : public QObject
{
    Q_OBJECT

private slots:
    void statuses_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<int>("status");
        QTest::newRow("application refusal") << "P0001" << false << 400;
        QTest::newRow("other plpgsql error") << "P0002" << false << 500;
        QTest::newRow("rights, signed in") << "42501" << false << 403;
        // Among these rows only the rights error 42501 changes with the flag: 401 when anonymous,
        // 403 when signed in.
        QTest::newRow("rights, anonymous") << "42501" << true << 401;
        QTest::newRow("unique") << "23505" << false << 409;
        QTest::newRow("foreign key") << "23503" << false << 409;
        QTest::newRow("not null") << "23502" << false << 400;
        QTest::newRow("check") << "23514" << false << 400;
        QTest::newRow("bad text representation") << "22P02" << false << 400;
        QTest::newRow("numeric out of range") << "22003" << false << 400;
        QTest::newRow("serialization") << "40001" << false << 409;
        QTest::newRow("connection failure") << "08006" << false << 503;
        QTest::newRow("shutting down") << "57P01" << false << 503;
        QTest::newRow("undefined function") << "42883" << false << 404;
        QTest::newRow("syntax error") << "42601" << false << 500;
        QTest::newRow("internal") << "XX000" << false << 500;
        // A code of an unlisted class falls back to 500.
        QTest::newRow("unknown class") << "ZZ999" << false << 500;
    }

    void statuses()
    {
        QFETCH(QString, state);
        QFETCH(bool, anonymous);
        QFETCH(int, status);
        QCOMPARE(httpStatusForSqlState(state.toStdString(), anonymous), status);
    }

    void onlyRefusalMessagesArePublic()
    {
        // Refusal, rights, unique and bad text codes must be public; every code in the second list
        // must not.
        for (const char* state : { "P0001", "42501", "23505", "22P02" }) {
            QVERIFY2(sqlStateMessageIsPublic(state), state);
        }
        // Syntax and internal errors would reveal statements and object names.
        for (const char* state : { "42601", "42P01", "XX000", "08006", "P0002", "40001" }) {
            QVERIFY2(!sqlStateMessageIsPublic(state), state);
        }
    }
};

QTEST_GUILESS_MAIN(TestSqlStateStatusMap)
#include "TestSqlStateStatusMap.moc"
