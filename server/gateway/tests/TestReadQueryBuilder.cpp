/*
 * Tests the step that turns a parsed ReadQuery into SQL text plus bound parameters for one known
 * relation. Each case parses query pairs, builds against the public items relation with four typed
 * columns, and inspects either the BuiltRead's sql and params or the GatewayError. The checks show
 * that filter values only travel as parameters and that names outside the relation are refused
 * with 42703 and status 400. They also show that placeholders are cast to the column's declared
 * type.
 */
#include "rest/ReadQueryBuilder.h"

#include <QtTest>

using namespace korvane;

namespace {

// The builder checks every name against this column list, and the second field of each pair is the
// type used for parameter casts.
db::Relation items()
{
    return { "items",
        { { "id", "uuid" }, { "name", "text" }, { "deleted_at", "timestamp with time zone" }, { "tags", "text[]" } } };
}

// Aborts the run on a parse failure so that only the builder's behaviour is under test. count asks
// for the extra count query as well.
std::variant<rest::BuiltRead, GatewayError> build(
    const std::vector<std::pair<std::string, std::string>>& params, bool count = false)
{
    auto parsed = rest::parseReadQuery(params);
    if (!std::holds_alternative<rest::ReadQuery>(parsed)) {
        qFatal("parse failed");
    }
    return rest::buildRead(std::get<rest::ReadQuery>(parsed), "public", items(), count);
}

} // namespace

class TestReadQueryBuilder : public QObject
{
    Q_OBJECT

private slots:
    void valuesAreBoundNeverSpliced_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("bound");
        QTest::newRow("quote break-out") << "name"
                                         << "eq.x'); drop table items; --"
                                         << "x'); drop table items; --";
        QTest::newRow("dollar quoting") << "name"
                                        << "eq.$$ or true $$"
                                        << "$$ or true $$";
        QTest::newRow("inside a tree") << "or"
                                       << "(name.eq.\"a' or '1'='1\",id.gt.x)"
                                       << "a' or '1'='1";
        QTest::newRow("in list") << "name"
                                 << "in.(a,\"b'c\")"
                                 << "b'c";
    }

    void valuesAreBoundNeverSpliced()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, bound);
        auto built = build({ { key.toStdString(), value.toStdString() } });
        QVERIFY(std::holds_alternative<rest::BuiltRead>(built));
        const auto& read = std::get<rest::BuiltRead>(built);
        // The literal value, quotes and all, must not appear anywhere in the SQL text.
        QVERIFY(read.sql.find(bound.toStdString()) == std::string::npos);
        bool found = false;
        for (const auto& p : read.params) {
            // Params may hold empty entries, so each one is checked before it is compared.
            found = found || (p && *p == bound.toStdString());
        }
        QVERIFY(found);
    }

    void unknownNamesAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("filter column") << "secret"
                                       << "eq.1";
        // The key itself contains double quotes. It must be matched as one unknown name and
        // refused.
        QTest::newRow("quoted break-out column") << "name\" is not null or \"id"
                                                 << "eq.1";
        QTest::newRow("select column") << "select"
                                       << "id,password_hash";
        QTest::newRow("order column") << "order"
                                      << "id;drop";
        QTest::newRow("column in tree") << "or"
                                        << "(id.eq.1,nope.eq.2)";
    }

    void unknownNamesAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        auto built = build({ { key.toStdString(), value.toStdString() } });
        QVERIFY(std::holds_alternative<GatewayError>(built));
        QCOMPARE(std::get<GatewayError>(built).code, std::string("42703"));
        QCOMPARE(std::get<GatewayError>(built).status, 400);
    }

    void castsToColumnTypesAndCountsTheSameFilter()
    {
        // Placeholders are numbered in parameter order. The uuid comparison takes $1, is.null
        // binds nothing and cs takes $2, so exactly two params are expected.
        auto built = build({ { "id", "gt.00000000-0000-0000-0000-000000000000" },
                               { "deleted_at", "is.null" },
                               { "tags", "cs.{a}" },
                               { "order", "id.asc" },
                               { "limit", "500" } },
            true);
        const auto& read = std::get<rest::BuiltRead>(built);
        QVERIFY(read.sql.find("\"id\" > $1::uuid") != std::string::npos);
        QVERIFY(read.sql.find("\"tags\" @> $2::text[]") != std::string::npos);
        QVERIFY(read.sql.find("\"deleted_at\" is null") != std::string::npos);
        // The count must cover the filtered rows, not the page: the same predicate, without limit.
        const auto countAt = read.sql.find("select count(*) from \"public\".\"items\" where");
        QVERIFY(countAt != std::string::npos);
        // Takes the text from the start of the count up to the first ')' after its is null
        // predicate, and checks that no limit falls inside it.
        const auto countEnd = read.sql.find(')', read.sql.find("is null", countAt));
        QVERIFY(read.sql.substr(countAt, countEnd - countAt).find("limit") == std::string::npos);
        // Two params and not four, so the count reuses the page's placeholders and does not bind
        // the values again.
        QCOMPARE(read.params.size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestReadQueryBuilder)
#include "TestReadQueryBuilder.moc"
