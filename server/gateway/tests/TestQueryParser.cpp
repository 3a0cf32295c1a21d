/*
 * Tests the parser that turns query-string pairs into a ReadQuery or into a ParseError. A
 * ReadQuery holds selected columns, a filter tree, ordering and a limit. Each top-level filter
 * pair becomes one child of the where node, while or/and values parse into nested FilterNode trees
 * whose leaves hold a condition. Accepted inputs go through the parsed helper. The data-driven
 * refusals test feeds one pair per row and only checks that a ParseError comes back.
 */
#include "rest/QueryParser.h"

#include <QtTest>

using namespace korvane::rest;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Unwraps a successful parse. Any ParseError aborts the whole test run through qFatal with its
// message and details, so callers can read fields without checking the variant.
ReadQuery parsed(const Params& params)
{
    auto result = parseReadQuery(params);
    if (auto* error = std::get_if<ParseError>(&result)) {
        qFatal("unexpected parse error: %s (%s)", error->message.c_str(), error->details.c_str());
    }
    return std::get<ReadQuery>(result);
}

} // namespace

class TestQueryParser : public QObject
{
    Q_OBJECT

private slots:
    void keysetCursorTree()
    {
        // This is the shape of a two-column keyset cursor: rows after (b1, p1) in building_id,
        // profile_id order.
        const auto q = parsed({ { "select", "*" },
            { "or", "(building_id.gt.b1,and(building_id.eq.b1,profile_id.gt.p1))" },
            { "order", "building_id.asc,profile_id.asc" },
            { "limit", "500" } });
        // select=* leaves the column list empty instead of storing a star.
        QVERIFY(q.columns.empty());
        QCOMPARE(q.where.children.size(), std::size_t(1));
        const FilterNode& orNode = q.where.children[0];
        QCOMPARE(orNode.kind, FilterNode::Kind::Or);
        QCOMPARE(orNode.children.size(), std::size_t(2));
        QCOMPARE(orNode.children[0].condition.column, std::string("building_id"));
        QCOMPARE(orNode.children[0].condition.op, Op::Gt);
        QCOMPARE(orNode.children[0].condition.value, std::string("b1"));
        const FilterNode& andNode = orNode.children[1];
        QCOMPARE(andNode.kind, FilterNode::Kind::And);
        QCOMPARE(andNode.children[1].condition.column, std::string("profile_id"));
        QCOMPARE(andNode.children[1].condition.value, std::string("p1"));
        QCOMPARE(q.order.size(), std::size_t(2));
        // value_or(-1) makes a missing limit fail the comparison instead of throwing.
        QCOMPARE(q.limit.value_or(-1), 500LL);
    }

    void operatorsAndValues()
    {
        const auto q = parsed({ { "a", "eq.x.y" },
            { "b", "not.is.null" },
            { "c", "in.(1,\"2,3\",4)" },
            { "d", "cs.{\"k\":1}" },
            { "e", "gte.2025-01-01T00:00:00.000Z" },
            { "f", "is.true" },
            { "g", "neq." } });
        const auto& c = q.where.children;
        // Seven pairs give seven children, and the indexes below rely on them staying in input
        // order.
        QCOMPARE(c.size(), std::size_t(7));
        // The first dot separates the operator; the value keeps its own dots.
        QCOMPARE(c[0].condition.value, std::string("x.y"));
        // The not. prefix sets negated on the condition, and the rest (is.null) is parsed as
        // usual.
        QVERIFY(c[1].condition.negated);
        QCOMPARE(c[1].condition.isValue, IsValue::Null);
        // A double-quoted list element keeps its comma, so "2,3" stays one value.
        QCOMPARE(c[2].condition.values, (std::vector<std::string> { "1", "2,3", "4" }));
        QCOMPARE(c[3].condition.value, std::string("{\"k\":1}"));
        QCOMPARE(c[4].condition.value, std::string("2025-01-01T00:00:00.000Z"));
        QCOMPARE(c[5].condition.isValue, IsValue::True);
        // neq. with nothing after the dot parses to an empty value and is not refused.
        QCOMPARE(c[6].condition.value, std::string());
    }

    void quotedValuesInTrees()
    {
        const auto q = parsed({ { "or", "(name.eq.\"a,b(c)\",name.eq.\"say \\\"hi\\\"\",not.and(x.lt.1,y.gt.2))" } });
        const auto& items = q.where.children[0].children;
        // Inside quotes, commas and parentheses do not split items, and a backslash escapes a
        // quote.
        QCOMPARE(items[0].condition.value, std::string("a,b(c)"));
        QCOMPARE(items[1].condition.value, std::string("say \"hi\""));
        // A not. before and( negates the whole node, not a condition inside it.
        QVERIFY(items[2].negated);
        QCOMPARE(items[2].kind, FilterNode::Kind::And);
    }

    void selectAndOrder()
    {
        const auto q = parsed({ { "select", "labels, version" }, { "order", "occurred_at.desc.nullslast,id" } });
        // Spaces after the comma in select are trimmed.
        QCOMPARE(q.columns, (std::vector<std::string> { "labels", "version" }));
        QVERIFY(q.order[0].descending);
        // nullslast is stored as nullsFirst false, and a column with no direction, such as id,
        // sorts ascending.
        QCOMPARE(q.order[0].nullsFirst, std::optional<bool>(false));
        QVERIFY(!q.order[1].descending);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown operator") << "name"
                                          << "like.x%";
        QTest::newRow("no operator") << "name"
                                     << "x";
        QTest::newRow("sql as operator") << "name"
                                         << "eq;drop table items.x";
        QTest::newRow("is with other value") << "deleted_at"
                                             << "is.nothing";
        QTest::newRow("in without list") << "id"
                                         << "in.1,2";
        QTest::newRow("unbalanced tree") << "or"
                                         << "(a.eq.1,and(b.eq.2)";
        QTest::newRow("unterminated quote") << "or"
                                            << "(a.eq.\"x)";
        QTest::newRow("empty tree") << "or"
                                    << "()";
        QTest::newRow("tree item without operator") << "or"
                                                    << "(a,b)";
        QTest::newRow("negative limit") << "limit"
                                        << "-1";
        QTest::newRow("limit with text") << "limit"
                                         << "10;select";
        // Twenty digits exceed the largest signed 64-bit value (about 9.2e18), so the limit must
        // be refused and not wrapped.
        QTest::newRow("huge limit") << "limit"
                                    << "99999999999999999999";
        QTest::newRow("bad order direction") << "order"
                                             << "id.sideways";
        QTest::newRow("star in a list") << "select"
                                        << "*,name";
        QTest::newRow("empty column in select") << "select"
                                                << "id,,name";
        // One or( around twenty nested and( groups, 21 levels in all, is refused. The test only
        // shows that this depth is over the parser's limit.
        QTest::newRow("deep nesting") << "or"
                                      << QStringLiteral("(") + QStringLiteral("and(").repeated(20)
                + QStringLiteral("a.eq.1") + QStringLiteral(")").repeated(20) + QStringLiteral(")");
    }

    void refusals()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Only the variant alternative is checked. The error's message and details are not.
        auto result = parseReadQuery({ { key.toStdString(), value.toStdString() } });
        QVERIFY(std::holds_alternative<ParseError>(result));
    }

    void duplicateLimitRefused()
    {
        // A repeated limit is an error; neither the first nor the last value wins.
        auto result = parseReadQuery({ { "limit", "1" }, { "limit", "2" } });
        QVERIFY(std::holds_alternative<ParseError>(result));
    }
};

QTEST_GUILESS_MAIN(TestQueryParser)
#include "TestQueryParser.moc"
