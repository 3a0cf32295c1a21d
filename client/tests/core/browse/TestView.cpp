/*
 * Exercises the browse View helpers with Qt Test: owner strings, the JSON-array key built from a
 * view, the selection key that ignores the sort, page-size normalization and page arithmetic, the
 * filter predicates, and clearing search and filters. Each `_data` slot adds rows of View values
 * and expected results, which the matching slot reads with QFETCH and compares. The expected
 * strings fix the exact output formats the helpers must keep.
 */
#include <QTest>

#include "core/browse/View.h"

// Registering View as a metatype lets it be a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(View)

class TestView : public QObject
{
    Q_OBJECT

private slots:
    void owners()
    {
        // viewOwner joins its two arguments with a colon, giving "u1:b1"; displayOwner then puts
        // its first argument and another colon in front of that owner.
        const QString owner = viewOwner(QStringLiteral("u1"), QStringLiteral("b1"));
        QCOMPARE(owner, QStringLiteral("u1:b1"));
        QCOMPARE(displayOwner(QStringLiteral("http://localhost:54321"), owner),
            QStringLiteral("http://localhost:54321:u1:b1"));
    }

    void keyText_data()
    {
        QTest::addColumn<View>("view");
        QTest::addColumn<QString>("key");

        // The key is a JSON array: the owner, then fifteen view fields in a fixed order (scope,
        // query, category, status, sort, includeChildren, tracking, quantityMin, quantityMax,
        // unit, distribution, checkRecord, checkFrom, checkTo, checkPerson). A default View gives
        // empty strings, "all" for status, tracking, distribution and check record, "name" for
        // sort, and true for includeChildren.
        const QString initialKey =
            QStringLiteral(R"(["u:b","","","","all","name",true,"all","","","","all","all","","",""])");
        QTest::newRow("initial") << View() << initialKey;

        // Every keyed field is set so that each array position is checked. The checker "  王 五 "
        // appears in the key as "王 五", trimmed at both ends with its inner space kept.
        View full;
        full.scope = QStringLiteral("s1");
        full.query = QStringLiteral("试剂 瓶");
        full.category = QStringLiteral("unclassified");
        full.status = QStringLiteral("not_found");
        full.sort = QStringLiteral("check-oldest");
        full.includeChildren = false;
        full.tracking = QStringLiteral("quantity");
        full.quantityMin = QStringLiteral("1");
        full.quantityMax = QStringLiteral("20");
        full.unit = QStringLiteral("瓶");
        full.distribution = QStringLiteral("multiple");
        full.checkRecord = QStringLiteral("checked");
        full.checkFrom = QStringLiteral("2025-01-01");
        full.checkTo = QStringLiteral("2025-02-01");
        full.checkPerson = QStringLiteral("  王 五 ");
        QTest::newRow("every criterion")
            << full
            << QStringLiteral(
                   R"(["u:b","s1","试剂 瓶","unclassified","not_found","check-oldest",false,"quantity","1","20","瓶","multiple","checked","2025-01-01","2025-02-01","王 五"])");

        // Selection and paging are no part of the key.
        View paged;
        paged.selected = QStringLiteral("i1");
        paged.page = 3;
        paged.size = 200;
        QTest::newRow("selection and paging") << paged << initialKey;

        // The query is kept as typed; quotes and backslashes are escaped as JSON.
        View quoted;
        quoted.query = QStringLiteral(" a\"b\\c ");
        quoted.tracking = QStringLiteral("all");
        QTest::newRow("escaped query")
            << quoted
            << QStringLiteral("[\"u:b\",\"\",\" a\\\"b\\\\c "
                              "\",\"\",\"all\",\"name\",true,\"all\",\"\",\"\",\"\",\"all\",\"all\",\"\",\"\",\"\"]");
    }

    void keyText()
    {
        QFETCH(View, view);
        QFETCH(QString, key);
        // Every row uses owner "u:b", which is always the first array element.
        QCOMPARE(viewKey(QStringLiteral("u:b"), view), key);
    }

    void selectionKeyIgnoresOnlyTheSort()
    {
        // Views that differ only in sort share a selection key. That key also equals the full view
        // key of a default View, so it matches the view key with the sort at its default. The full
        // view keys of a and b still differ.
        View a;
        a.sort = QStringLiteral("newest");
        View b;
        b.sort = QStringLiteral("places-desc");
        QCOMPARE(selectionKey(QStringLiteral("o"), a), selectionKey(QStringLiteral("o"), b));
        QCOMPARE(selectionKey(QStringLiteral("o"), a), viewKey(QStringLiteral("o"), View()));
        QVERIFY(viewKey(QStringLiteral("o"), a) != viewKey(QStringLiteral("o"), b));

        // A changed query, or a different owner, must change the selection key, so only the sort
        // is ignored.
        b.query = QStringLiteral("x");
        QVERIFY(selectionKey(QStringLiteral("o"), a) != selectionKey(QStringLiteral("o"), b));
        QVERIFY(selectionKey(QStringLiteral("o"), a) != selectionKey(QStringLiteral("p"), a));
    }

    void paging_data()
    {
        // Only 50, 100 and 200 are kept as given; each other size tried (0, 75, 500) becomes 50.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("normalized");
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("200") << 200 << 200;
        QTest::newRow("0") << 0 << 50;
        QTest::newRow("75") << 75 << 50;
        QTest::newRow("500") << 500 << 50;
    }

    void paging()
    {
        QFETCH(int, size);
        QFETCH(int, normalized);
        QCOMPARE(normalizedPageSize(size), normalized);
    }

    void pageArithmetic()
    {
        // Indices are zero-based and pages one-based. After the size is normalized, the page is
        // index / size + 1. For example, 150 with size 75 becomes 150 / 50 + 1 = 4, and a negative
        // index gives page 1.
        QCOMPARE(pageHolding(0, 50), 1);
        QCOMPARE(pageHolding(49, 50), 1);
        QCOMPARE(pageHolding(50, 50), 2);
        QCOMPARE(pageHolding(150, 75), 4); // an odd size counts as 50
        QCOMPARE(pageHolding(-1, 100), 1); // not in the result

        // The first argument is the page asked for, the second the row count, the third the page
        // size. The result is limited to 1 through the last page, ceil(rows / size), and is never
        // below 1. For example, 9 with 120 rows of 50 gives ceil(2.4) = 3, 101 rows of 100 give 2,
        // and zero rows give 1.
        QCOMPARE(clampedPage(3, 0, 50), 1);
        QCOMPARE(clampedPage(0, 120, 50), 1);
        QCOMPARE(clampedPage(9, 120, 50), 3);
        QCOMPARE(clampedPage(2, 100, 100), 1);
        QCOMPARE(clampedPage(2, 101, 100), 2);
    }

    void activeFilters_data()
    {
        QTest::addColumn<View>("view");
        QTest::addColumn<bool>("quantity");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("any");

        // with starts from a default View and applies one change, so each row differs from the
        // initial view in a single field.
        auto with = [](auto change) {
            View v;
            change(v);
            return v;
        };
        // These rows fix what counts as active. Whitespace-only query or checker, "all" values,
        // and sort or scope alone count as nothing. Tracking, either quantity bound (even "0"),
        // unit and distribution are quantity filters. Check record, check dates and checker are
        // check filters.
        QTest::newRow("initial") << View() << false << false << false;
        QTest::newRow("blank query") << with([](View& v) {
            v.query = QStringLiteral("  ");
        }) << false << false << false;
        QTest::newRow("query") << with([](View& v) {
            v.query = QStringLiteral("a");
        }) << false << false << true;
        QTest::newRow("category") << with([](View& v) {
            v.category = QStringLiteral("unclassified");
        }) << false << false << true;
        QTest::newRow("status") << with([](View& v) {
            v.status = QStringLiteral("pending");
        }) << false << false << true;
        QTest::newRow("sort alone") << with([](View& v) {
            v.sort = QStringLiteral("newest");
        }) << false << false << false;
        QTest::newRow("scope alone") << with([](View& v) {
            v.scope = QStringLiteral("s");
        }) << false << false << false;
        QTest::newRow("tracking all") << with([](View& v) {
            v.tracking = QStringLiteral("all");
        }) << false << false << false;
        QTest::newRow("tracking") << with([](View& v) {
            v.tracking = QStringLiteral("individual");
        }) << true << false << true;
        QTest::newRow("lower bound") << with([](View& v) {
            v.quantityMin = QStringLiteral("0");
        }) << true << false << true;
        QTest::newRow("unit") << with([](View& v) {
            v.unit = QStringLiteral("盒");
        }) << true << false << true;
        QTest::newRow("distribution all") << with([](View& v) {
            v.distribution = QStringLiteral("all");
        }) << false << false << false;
        QTest::newRow("distribution") << with([](View& v) {
            v.distribution = QStringLiteral("single");
        }) << true << false << true;
        QTest::newRow("check record all") << with([](View& v) {
            v.checkRecord = QStringLiteral("all");
        }) << false << false << false;
        QTest::newRow("unchecked") << with([](View& v) {
            v.checkRecord = QStringLiteral("unchecked");
        }) << false << true << true;
        QTest::newRow("check date") << with([](View& v) {
            v.checkTo = QStringLiteral("2025-01-01");
        }) << false << true << true;
        QTest::newRow("blank checker") << with([](View& v) {
            v.checkPerson = QStringLiteral(" ");
        }) << false << false << false;
        QTest::newRow("checker") << with([](View& v) {
            v.checkPerson = QStringLiteral("李");
        }) << false << true << true;
    }

    void activeFilters()
    {
        QFETCH(View, view);
        QFETCH(bool, quantity);
        QFETCH(bool, check);
        QFETCH(bool, any);
        QCOMPARE(hasQuantityFilter(view), quantity);
        QCOMPARE(hasCheckFilter(view), check);
        QCOMPARE(hasSearchOrFilter(view), any);
        // Whatever the row, clearing must leave a view in which no search or filter is active.
        QVERIFY(!hasSearchOrFilter(withoutSearchAndFilters(view)));
    }

    void clearingKeepsLocationSortAndPaging()
    {
        // Scope, sort, includeChildren, selection and paging survive clearing. Query, status, unit
        // and check record return to their defaults. The QCOMPARE on whole Views relies on View
        // equality.
        View v;
        v.scope = QStringLiteral("s");
        v.sort = QStringLiteral("oldest");
        v.includeChildren = false;
        v.query = QStringLiteral("q");
        v.status = QStringLiteral("verified");
        v.unit = QStringLiteral("个");
        v.checkRecord = QStringLiteral("checked");
        v.selected = QStringLiteral("i");
        v.page = 2;
        v.size = 100;

        View expected;
        expected.scope = v.scope;
        expected.sort = v.sort;
        expected.includeChildren = false;
        expected.selected = v.selected;
        expected.page = 2;
        expected.size = 100;
        QCOMPARE(withoutSearchAndFilters(v), expected);
    }
};

QTEST_GUILESS_MAIN(TestView)
#include "TestView.moc"
