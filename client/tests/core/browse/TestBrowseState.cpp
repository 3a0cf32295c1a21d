/*
 * Tests BrowseState, which holds the page shown, the current View, a remembered return view and
 * the state of the filter panels. Each test builds a fresh state for Owner and usually applies
 * filtered(). It then drives one transition and checks the resulting view, page and return view.
 * The transitions are opening a placement's location, returning to a remembered view, searching
 * all locations, changing criteria or location, following a new snapshot, and changing owner or
 * user. snapshot() gives a fixed archive whose locations, categories and placements cover each
 * case of refusal and correction.
 */
#include <QJsonArray>
#include <QTest>

#include "core/browse/BrowseState.h"
#include "core/records/ArchiveSnapshot.h"

// These declarations let the types serve as columns in the data-driven tests and be compared with
// QCOMPARE.
Q_DECLARE_METATYPE(View)
Q_DECLARE_METATYPE(BrowsePage)
Q_DECLARE_METATYPE(BrowseNotice)
Q_DECLARE_METATYPE(ViewChange)

namespace {

// Owner keys take the form user:building; ownerChange later moves to u1:b2 and userChangeReset to
// u2:b1.
const QString Building = QStringLiteral("b1");
const QString Owner = QStringLiteral("u1:b1");
const QString Me = QStringLiteral("profile-me");

// Locations: Lab > Shelf; Store (out of use) > Box, whose own row still says active.
const QString Lab = QStringLiteral("lab");
const QString Shelf = QStringLiteral("shelf");
const QString Store = QStringLiteral("store");
const QString Box = QStringLiteral("box");
// No space row has the id Gone, so a placement or view pointing at it refers to a missing
// location.
const QString Gone = QStringLiteral("gone");

// path_active is the flag the row itself carries. The tests still expect Box, whose row passes
// true, to count as out of use, so usability also follows the ancestors listed in path_ids.
QJsonObject space(const QString& id, const QStringList& pathIds, bool active)
{
    return { { QStringLiteral("id"), id },
        { QStringLiteral("building_id"), Building },
        { QStringLiteral("name"), id },
        { QStringLiteral("path"), pathIds.join(u" / ") },
        { QStringLiteral("path_ids"), QJsonArray::fromStringList(pathIds) },
        { QStringLiteral("path_active"), active } };
}

QJsonObject item(const QString& id)
{
    return {
        { QStringLiteral("id"), id }, { QStringLiteral("building_id"), Building }, { QStringLiteral("name"), id }
    };
}

// Every placement has quantity 1 and no closed_at unless one is added, as done for p-closed.
QJsonObject placement(const QString& id, const QString& itemId, const QString& spaceId)
{
    return { { QStringLiteral("id"), id },
        { QStringLiteral("building_id"), Building },
        { QStringLiteral("item_id"), itemId },
        { QStringLiteral("space_node_id"), spaceId },
        { QStringLiteral("quantity"), 1 } };
}

// The role is Me's membership role in Building. followSnapshot passes member to check which pages
// fall back once administrator rights are gone.
ArchiveSnapshotPtr snapshot(const QString& role = QStringLiteral("admin"))
{
    ArchiveSnapshot::Rows rows;
    rows.buildings = { { { QStringLiteral("id"), Building } } };
    rows.profile = { { QStringLiteral("id"), Me } };
    rows.memberships = { { { QStringLiteral("building_id"), Building },
        { QStringLiteral("profile_id"), Me },
        { QStringLiteral("role"), role } } };
    rows.spaces = { space(Lab, { Lab }, true),
        space(Shelf, { Lab, Shelf }, true),
        space(Store, { Store }, false),
        space(Box, { Store, Box }, true) };
    rows.items = { item(QStringLiteral("i1")), item(QStringLiteral("i2")) };
    rows.categories = { { { QStringLiteral("id"), QStringLiteral("c1") },
                            { QStringLiteral("name"), QStringLiteral("试剂") },
                            { QStringLiteral("is_active"), true } },
        { { QStringLiteral("id"), QStringLiteral("c-off") },
            { QStringLiteral("name"), QStringLiteral("旧") },
            { QStringLiteral("is_active"), false } } };
    // There is one placement per refusal case: p-no-item points at the missing item i9, p-gone at
    // the missing location Gone, and p-box at Box below the out-of-use Store. p-shelf and p-lab
    // are the usable ones.
    rows.placements = { placement(QStringLiteral("p-shelf"), QStringLiteral("i1"), Shelf),
        placement(QStringLiteral("p-lab"), QStringLiteral("i2"), Lab),
        placement(QStringLiteral("p-box"), QStringLiteral("i1"), Box),
        placement(QStringLiteral("p-no-item"), QStringLiteral("i9"), Lab),
        placement(QStringLiteral("p-gone"), QStringLiteral("i1"), Gone) };
    // p-closed is usable in every other respect, so closed_at alone must make it refused.
    QJsonObject closed = placement(QStringLiteral("p-closed"), QStringLiteral("i2"), Shelf);
    closed.insert(QStringLiteral("closed_at"), QStringLiteral("2025-01-01T00:00:00.000Z"));
    rows.placements.append(closed);
    return ArchiveSnapshot::assemble(Building, rows);
}

// ids(3, "i1", 1) gives x0, i1, x2. With the default index of -1, only the generated ids are
// returned.
QStringList ids(int count, const QString& at = QString(), int index = -1)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << QStringLiteral("x%1").arg(i);
    }
    if (index >= 0) {
        out[index] = at;
    }
    return out;
}

// A result of `count` items with `at` at `index`, whatever the view.
ResultIds fixedResult(int count, const QString& at = QString(), int index = -1)
{
    // The list is built once and captured, so every call returns the same ids whatever view is
    // asked for.
    return [list = ids(count, at, index)](const View&) {
        return list;
    };
}

// Sets every criterion plus a selection, page 3 and size 100. Tests can then see exactly which
// fields a transition keeps, clears or resets.
View filtered()
{
    View v;
    v.scope = Lab;
    v.query = QStringLiteral("瓶");
    v.category = QStringLiteral("c1");
    v.status = QStringLiteral("pending");
    v.sort = QStringLiteral("newest");
    v.tracking = QStringLiteral("quantity");
    v.unit = QStringLiteral("瓶");
    v.checkRecord = QStringLiteral("checked");
    v.selected = QStringLiteral("i2");
    v.page = 3;
    v.size = 100;
    return v;
}

} // namespace

class TestBrowseState : public QObject
{
    Q_OBJECT

private slots:
    // These defaults are the baseline that other tests compare against through View(); viewKey
    // combines the owner with the view.
    void initialState()
    {
        const BrowseState state(Owner);
        QCOMPARE(state.page(), BrowsePage::Items);
        QCOMPARE(state.view(), View());
        QCOMPARE(state.view().status, QStringLiteral("all"));
        QCOMPARE(state.view().sort, QStringLiteral("name"));
        QVERIFY(state.view().includeChildren);
        QVERIFY(!state.returnView());
        QCOMPARE(state.viewKey(), viewKey(Owner, View()));
    }

    // Each row covers one way a placement's location can be unavailable. p-box is refused even
    // though its own location row says active.
    void placementRefused_data()
    {
        QTest::addColumn<QString>("placementId");
        QTest::newRow("unknown placement") << QStringLiteral("p-none");
        QTest::newRow("closed placement") << QStringLiteral("p-closed");
        QTest::newRow("item gone") << QStringLiteral("p-no-item");
        QTest::newRow("location gone") << QStringLiteral("p-gone");
        QTest::newRow("ancestor out of use") << QStringLiteral("p-box");
    }

    void placementRefused()
    {
        QFETCH(QString, placementId);
        BrowseState state(Owner);
        state.applyView(filtered());
        // The copy taken before the call lets the test show that a refusal changes neither the
        // view nor the return view.
        const BrowseState before = state;
        const ViewChangeResult result = state.openPlacementLocation(*snapshot(), placementId, fixedResult(10));
        QCOMPARE(result.change, ViewChange::None);
        QCOMPARE(result.notice, BrowseNotice::PlacementLocationUnavailable);
        QCOMPARE(state.view(), before.view());
        QVERIFY(!state.returnView());
    }

    void placementOpensItsLocation()
    {
        BrowseState state(Owner);
        View from = filtered();
        from.size = 75; // an odd size is taken as 50 for the target
        state.applyView(from);
        state.showPage(BrowsePage::History);

        // With 120 ids and i1 at index 75, a page size of 50 puts i1 on page 75 / 50 + 1 = 2,
        // which expected.page checks.
        const ViewChangeResult result = state.openPlacementLocation(
            *snapshot(), QStringLiteral("p-shelf"), fixedResult(120, QStringLiteral("i1"), 75));
        QCOMPARE(result, (ViewChangeResult { ViewChange::Applied, BrowseNotice::None }));

        View expected;
        expected.scope = Shelf;
        expected.sort = from.sort; // the sort is the only criterion kept
        expected.includeChildren = false;
        expected.selected = QStringLiteral("i1");
        expected.page = 2;
        expected.size = 50;
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.page(), BrowsePage::Items);

        // The remembered view is the one left behind, keeping its filters and page 3, but with its
        // odd size of 75 normalised to 50.
        View remembered = from;
        remembered.size = 50;
        QCOMPARE(state.returnView(), std::optional<View>(remembered));
    }

    // The current view already is the target view for Shelf, so the outcome depends only on
    // whether i1 falls on the current page. Index 60 at size 50 is page 2, index 10 is page 1,
    // index 60 at size 100 is page 1, and index 160 at size 100 is page 2.
    void placementInCurrentView_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("size");
        QTest::addColumn<ViewChange>("change");

        // The current view is the target's: Shelf, no filters, no sub-locations.
        QTest::newRow("same page") << 60 << 2 << 50 << ViewChange::Selection;
        QTest::newRow("item on another page") << 10 << 2 << 50 << ViewChange::Applied;
        QTest::newRow("another size") << 60 << 1 << 100 << ViewChange::Selection;
        QTest::newRow("another size, other page") << 160 << 1 << 100 << ViewChange::Applied;
    }

    // A Selection change moves only the selection, keeping the page and leaving no return view. An
    // Applied change goes to page index / size + 1 and remembers the view it left.
    void placementInCurrentView()
    {
        QFETCH(int, index);
        QFETCH(int, page);
        QFETCH(int, size);
        QFETCH(ViewChange, change);

        BrowseState state(Owner);
        View current;
        current.scope = Shelf;
        current.includeChildren = false;
        current.selected = QStringLiteral("i2");
        current.page = page;
        current.size = size;
        state.applyView(current);

        const ViewChangeResult result = state.openPlacementLocation(
            *snapshot(), QStringLiteral("p-shelf"), fixedResult(200, QStringLiteral("i1"), index));
        QCOMPARE(result.change, change);
        QCOMPARE(state.view().selected, QStringLiteral("i1"));
        if (change == ViewChange::Selection) {
            QCOMPARE(state.view().page, page);
            QVERIFY(!state.returnView());
        } else {
            QCOMPARE(state.view().page, index / size + 1);
            QCOMPARE(state.returnView(), std::optional<View>(current));
        }
    }

    // After two jumps the return view is still the view before the first jump, not the Shelf view
    // reached by it.
    void firstReturnViewIsKept()
    {
        BrowseState state(Owner);
        const View first = filtered();
        state.applyView(first);
        state.openPlacementLocation(*snapshot(), QStringLiteral("p-shelf"), fixedResult(5, QStringLiteral("i1"), 0));
        state.openPlacementLocation(*snapshot(), QStringLiteral("p-lab"), fixedResult(5, QStringLiteral("i2"), 0));
        QCOMPARE(state.view().scope, Lab);
        QCOMPARE(state.returnView(), std::optional<View>(first));
    }

    // Each row starts from a remembered view with selection x1 on page 2. It gives the number of
    // ids that match and the view and notice that returnToPreviousView should produce after
    // correcting it against the snapshot.
    void returnToPreviousView_data()
    {
        QTest::addColumn<View>("remembered");
        QTest::addColumn<int>("matching");
        QTest::addColumn<View>("expected");
        QTest::addColumn<BrowseNotice>("notice");

        auto with = [](auto change) {
            View v;
            v.selected = QStringLiteral("x1");
            v.page = 2;
            change(v);
            return v;
        };
        QTest::newRow("unchanged") << with([](View& v) {
            v.scope = Shelf;
        }) << 60 << with([](View& v) {
            v.scope = Shelf;
        }) << BrowseNotice::None;
        // A missing or out-of-use scope is cleared and reported as ReturnLocationUnavailable,
        // while the remembered includeChildren is kept.
        QTest::newRow("location gone") << with([](View& v) {
            v.scope = Gone;
        }) << 60 << with([](View&) {}) << BrowseNotice::ReturnLocationUnavailable;
        QTest::newRow("location out of use") << with([](View& v) {
            v.scope = Box;
            v.includeChildren = false;
        }) << 60 << with([](View& v) {
            v.includeChildren = false;
        }) << BrowseNotice::ReturnLocationUnavailable;
        // c-off is inactive, so the category is dropped without a notice. unclassified is kept
        // although no category row has that id.
        QTest::newRow("category gone") << with([](View& v) {
            v.category = QStringLiteral("c-off");
        }) << 60 << with([](View&) {}) << BrowseNotice::None;
        QTest::newRow("category kept") << with([](View& v) {
            v.category = QStringLiteral("c1");
        }) << 60 << with([](View& v) {
            v.category = QStringLiteral("c1");
        }) << BrowseNotice::None;
        QTest::newRow("unclassified kept") << with([](View& v) {
            v.category = QStringLiteral("unclassified");
        }) << 60 << with([](View& v) {
            v.category = QStringLiteral("unclassified");
        }) << BrowseNotice::None;
        // Page 7 with 60 results at the default size of 50 is clamped to the last page, 2.
        QTest::newRow("page clamped") << with([](View& v) {
            v.page = 7;
        }) << 60 << with([](View&) {}) << BrowseNotice::None;
        // With no matching ids, the page falls back to 1 and the selection is cleared.
        QTest::newRow("empty result") << with([](View&) {}) << 0 << with([](View& v) {
            v.page = 1;
            v.selected.clear();
        }) << BrowseNotice::None;
        // i1 is not among the generated x-ids, so the selection is cleared. x1, used by the other
        // rows, is among them and stays.
        QTest::newRow("selection no longer matching") << with([](View& v) {
            v.selected = QStringLiteral("i1");
        }) << 60 << with([](View& v) {
            v.selected.clear();
        }) << BrowseNotice::None;
    }

    void returnToPreviousView()
    {
        QFETCH(View, remembered);
        QFETCH(int, matching);
        QFETCH(View, expected);
        QFETCH(BrowseNotice, notice);

        // applyRemembering moves to elsewhere while keeping the applied view as the return view,
        // which the next check confirms.
        BrowseState state(Owner);
        state.applyView(remembered);
        View elsewhere;
        elsewhere.query = QStringLiteral("别处");
        state.applyRemembering(elsewhere);
        QCOMPARE(state.returnView(), std::optional<View>(remembered));
        state.showPage(BrowsePage::Categories);

        QStringList seen;
        // The callback records every view it is asked about. This shows it is called once, and
        // only with the corrected scope and category.
        const ResultIds result = [&](const View& v) {
            seen << v.scope + u'|' + v.category;
            return ids(matching);
        };
        QCOMPARE(state.returnToPreviousView(*snapshot(), result), (ViewChangeResult { ViewChange::Applied, notice }));
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.page(), BrowsePage::Items);
        QVERIFY(!state.returnView());
        // The result is asked for the corrected view, never for a location or category that is gone.
        QCOMPARE(seen, QStringList { expected.scope + u'|' + expected.category });

        // Returning uses up the return view, so a second return changes nothing.
        QCOMPARE(state.returnToPreviousView(*snapshot(), result).change, ViewChange::None);
    }

    // A search of all locations needs both a scope and a non-blank query; a query of spaces counts
    // as blank.
    void searchAllLocations_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("applied");
        QTest::newRow("location and query") << Shelf << QStringLiteral("瓶") << true;
        QTest::newRow("no location") << QString() << QStringLiteral("瓶") << false;
        QTest::newRow("blank query") << Shelf << QStringLiteral("  ") << false;
    }

    void searchAllLocations()
    {
        QFETCH(QString, scope);
        QFETCH(QString, query);
        QFETCH(bool, applied);

        BrowseState state(Owner);
        View from = filtered();
        from.scope = scope;
        from.query = query;
        from.includeChildren = false;
        state.applyView(from);

        const ViewChangeResult result = state.searchAllLocations();
        QCOMPARE(result.change, applied ? ViewChange::Applied : ViewChange::None);
        if (!applied) {
            QCOMPARE(state.view(), from);
            QVERIFY(!state.returnView());
            return;
        }
        // The search drops the scope, includes sub-locations, and resets the selection and page.
        // It keeps the query and the other filters, and remembers the view it left.
        View expected = from;
        expected.scope.clear();
        expected.includeChildren = true;
        expected.selected.clear();
        expected.page = 1;
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.returnView(), std::optional<View>(from));
    }

    // Each row changes one criterion of filtered(), and only a change of sort keeps the selected
    // item. A trailing space added to the query already counts as a change.
    void criteriaChanges_data()
    {
        QTest::addColumn<View>("criteria");
        QTest::addColumn<bool>("keepsSelection");

        auto with = [](auto change) {
            View v = filtered();
            change(v);
            return v;
        };
        QTest::newRow("sort") << with([](View& v) {
            v.sort = QStringLiteral("oldest");
        }) << true;
        QTest::newRow("query") << with([](View& v) {
            v.query = QStringLiteral("瓶 ");
        }) << false;
        QTest::newRow("category") << with([](View& v) {
            v.category.clear();
        }) << false;
        QTest::newRow("status") << with([](View& v) {
            v.status = QStringLiteral("all");
        }) << false;
        QTest::newRow("sub-locations") << with([](View& v) {
            v.includeChildren = false;
        }) << false;
        QTest::newRow("quantity") << with([](View& v) {
            v.quantityMax = QStringLiteral("3");
        }) << false;
        QTest::newRow("check") << with([](View& v) {
            v.checkFrom = QStringLiteral("2025-01-01");
        }) << false;
    }

    void criteriaChanges()
    {
        QFETCH(View, criteria);
        QFETCH(bool, keepsSelection);

        BrowseState state(Owner);
        state.applyView(filtered());
        criteria.scope = Shelf; // ignored
        criteria.page = 9; // ignored
        state.setCriteria(criteria);
        // setCriteria leaves the scope and size alone, so Lab and 100 from filtered() remain.
        QCOMPARE(state.view().scope, Lab);
        QCOMPARE(state.view().selected, keepsSelection ? QStringLiteral("i2") : QString());
        // Every criterion is part of the key, so the list starts again at page 1 with its size.
        QCOMPARE(state.view().page, 1);
        QCOMPARE(state.view().size, 100);
    }

    // Identical criteria are no change, so page 3 and the selection survive.
    void sameCriteriaKeepPage()
    {
        BrowseState state(Owner);
        state.applyView(filtered());
        state.setCriteria(filtered());
        QCOMPARE(state.view(), filtered());
    }

    // Choosing a location switches to Items, clears the selection and returns to page 1 while
    // keeping the query. The path-bar form also clears the query, but not the category.
    void choosingLocations()
    {
        BrowseState state(Owner);
        state.applyView(filtered());
        state.showPage(BrowsePage::History);
        state.chooseLocation(Shelf);
        QCOMPARE(state.page(), BrowsePage::Items);
        QCOMPARE(state.view().scope, Shelf);
        QCOMPARE(state.view().selected, QString());
        QCOMPARE(state.view().query, QStringLiteral("瓶"));
        QCOMPARE(state.view().page, 1);

        state.chooseLocation(Lab, true); // the path bar
        QCOMPARE(state.view().query, QString());
        QCOMPARE(state.view().category, QStringLiteral("c1"));
    }

    // Clearing keeps only the scope, sort and size; the selection and page return to their
    // defaults as well.
    void clearSearchAndFilters()
    {
        BrowseState state(Owner);
        state.applyView(filtered());
        state.clearSearchAndFilters();
        View expected;
        expected.scope = Lab;
        expected.sort = QStringLiteral("newest");
        expected.size = 100;
        QCOMPARE(state.view(), expected);
    }

    // Applying a view opens the panel whose filters it sets: a unit opens the quantity panel, and
    // a check person opens the check panel. The out-of-range size 7 and page 0 become 50 and 1.
    void applyingOpensFilterPanels()
    {
        BrowseState state(Owner);
        View v;
        v.unit = QStringLiteral("瓶");
        state.applyView(v);
        QVERIFY(state.isQuantityPanelOpen());
        QVERIFY(!state.isCheckPanelOpen());
        v = View();
        v.checkPerson = QStringLiteral("王");
        v.size = 7;
        v.page = 0;
        state.applyView(v);
        QVERIFY(state.isCheckPanelOpen());
        QCOMPARE(state.view().size, 50);
        QCOMPARE(state.view().page, 1);
    }

    // Opening a saved list drops any return view, shows Items, clears the selection and starts at
    // page 1.
    void savedListForgetsReturnView()
    {
        BrowseState state(Owner);
        state.applyRemembering(filtered());
        QVERIFY(state.returnView());
        state.showPage(BrowsePage::Trash);
        QCOMPARE(state.openSavedList(filtered()).change, ViewChange::Applied);
        View expected = filtered();
        expected.selected.clear();
        expected.page = 1;
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.page(), BrowsePage::Items);
        QVERIFY(!state.returnView());
    }

    // showEntryResult clears search and filters and sorts by newest. A location id sets the scope
    // and an item id the selection, while two empty ids keep the current scope, Lab.
    void entryResult_data()
    {
        QTest::addColumn<QString>("spaceId");
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("selected");
        QTest::newRow("new item") << Shelf << QStringLiteral("i9") << Shelf << QStringLiteral("i9");
        QTest::newRow("new location") << Shelf << QString() << Shelf << QString();
        QTest::newRow("continuing") << QString() << QString() << Lab << QString();
    }

    void entryResult()
    {
        QFETCH(QString, spaceId);
        QFETCH(QString, itemId);
        QFETCH(QString, scope);
        QFETCH(QString, selected);

        BrowseState state(Owner);
        state.applyView(filtered());
        state.showPage(BrowsePage::Settings);
        state.showEntryResult(spaceId, itemId);
        QCOMPARE(state.page(), BrowsePage::Items);
        QVERIFY(!hasSearchOrFilter(state.view()));
        QCOMPARE(state.view().scope, scope);
        QCOMPARE(state.view().selected, selected);
        QCOMPARE(state.view().sort, QStringLiteral("newest"));
    }

    // Rows pair a view and page with the role in the new snapshot, and give the view and page
    // expected afterwards. For a member, Categories, Settings and Trash fall back to Items, but
    // History does not.
    void followSnapshot_data()
    {
        QTest::addColumn<View>("view");
        QTest::addColumn<BrowsePage>("page");
        QTest::addColumn<QString>("role");
        QTest::addColumn<View>("expected");
        QTest::addColumn<BrowsePage>("expectedPage");

        auto with = [](auto change) {
            View v;
            change(v);
            return v;
        };
        const QString admin = QStringLiteral("admin");
        const QString member = QStringLiteral("member");
        QTest::newRow("all present") << filtered() << BrowsePage::Items << admin << filtered() << BrowsePage::Items;
        // Dropping the inactive c-off also resets page 3 to 1, while every other field of
        // filtered() is kept.
        View droppedCategory = filtered();
        droppedCategory.category = QStringLiteral("c-off");
        View withoutCategory = droppedCategory;
        withoutCategory.category.clear();
        withoutCategory.page = 1;
        QTest::newRow("category gone") << droppedCategory << BrowsePage::Items << admin << withoutCategory
                                       << BrowsePage::Items;
        QTest::newRow("unclassified stays") << with([](View& v) {
            v.category = QStringLiteral("unclassified");
        }) << BrowsePage::Items << admin << with([](View& v) {
            v.category = QStringLiteral("unclassified");
        }) << BrowsePage::Items;
        // The out-of-use scope is cleared and the page goes back to 1. i1 is still in the
        // snapshot, so the selection stays.
        QTest::newRow("location out of use") << with([](View& v) {
            v.scope = Box;
            v.selected = QStringLiteral("i1");
            v.page = 2;
        }) << BrowsePage::Items << admin << with([](View& v) {
            v.selected = QStringLiteral("i1");
        }) << BrowsePage::Items;
        // A selected item missing from the snapshot is cleared without moving the page.
        QTest::newRow("selected item gone") << with([](View& v) {
            v.selected = QStringLiteral("i9");
            v.page = 2;
        }) << BrowsePage::Items << admin << with([](View& v) {
            v.page = 2;
        }) << BrowsePage::Items;
        QTest::newRow("former administrator on categories")
            << View() << BrowsePage::Categories << member << View() << BrowsePage::Items;
        QTest::newRow("former administrator on settings")
            << View() << BrowsePage::Settings << member << View() << BrowsePage::Items;
        QTest::newRow("former administrator in the recycle bin")
            << View() << BrowsePage::Trash << member << View() << BrowsePage::Items;
        QTest::newRow("member on history") << View() << BrowsePage::History << member << View() << BrowsePage::History;
        QTest::newRow("administrator on categories")
            << View() << BrowsePage::Categories << admin << View() << BrowsePage::Categories;
    }

    void followSnapshot()
    {
        QFETCH(View, view);
        QFETCH(BrowsePage, page);
        QFETCH(QString, role);
        QFETCH(View, expected);
        QFETCH(BrowsePage, expectedPage);

        BrowseState state(Owner);
        state.applyView(view);
        state.showPage(page);
        const SnapshotFollowUp followUp = state.followSnapshot(*snapshot(role));
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.page(), expectedPage);
        // Each follow-up flag must be set exactly when its field or the page differs between the
        // row's starting and expected values.
        QCOMPARE(followUp.categoryDropped, view.category != expected.category);
        QCOMPARE(followUp.scopeDropped, view.scope != expected.scope);
        QCOMPARE(followUp.selectionDropped, view.selected != expected.selected);
        QCOMPARE(followUp.pageFellBack, page != expectedPage);
    }

    // setOwner with the same owner reports false and keeps the return view. A new owner drops the
    // scope, selection and return view, and resets the page to 1 and the size to 50. The page
    // shown and the other criteria stay.
    void ownerChange()
    {
        BrowseState state(Owner);
        state.applyView(filtered());
        // The applyRemembering and second applyView leave a return view, used to show that an
        // unchanged owner keeps it.
        state.applyRemembering(View());
        state.applyView(filtered());
        state.showPage(BrowsePage::History);
        QVERIFY(!state.setOwner(Owner));
        QVERIFY(state.returnView());

        QVERIFY(state.setOwner(QStringLiteral("u1:b2")));
        QCOMPARE(state.owner(), QStringLiteral("u1:b2"));
        QVERIFY(!state.returnView());
        View expected = filtered();
        expected.scope.clear();
        expected.selected.clear();
        expected.page = 1;
        expected.size = 50;
        QCOMPARE(state.view(), expected);
        QCOMPARE(state.page(), BrowsePage::History);
        QCOMPARE(state.viewKey(), viewKey(QStringLiteral("u1:b2"), expected));

        // A return view remembered for another owner is never offered, and a new one replaces it.
        state.applyRemembering(View());
        QCOMPARE(state.returnView(), std::optional<View>(expected));
    }

    // resetForUser returns to Items with the default view, clears the return view and closes both
    // filter panels.
    void userChangeReset()
    {
        BrowseState state(Owner);
        View from = filtered();
        from.includeChildren = false;
        from.quantityMin = QStringLiteral("2");
        from.checkPerson = QStringLiteral("王");
        state.applyView(filtered());
        // The applied view sets a quantity minimum and a check person, which open the two panels
        // checked below.
        state.applyRemembering(from);
        QVERIFY(state.returnView());
        state.showPage(BrowsePage::Settings);
        QVERIFY(state.isQuantityPanelOpen());
        QVERIFY(state.isCheckPanelOpen());

        state.resetForUser(QStringLiteral("u2:b1"));
        QCOMPARE(state.owner(), QStringLiteral("u2:b1"));
        QCOMPARE(state.page(), BrowsePage::Items);
        View expected;
        expected.includeChildren = false; // the choice of sub-locations is no part of the reset
        QCOMPARE(state.view(), expected);
        QVERIFY(!state.returnView());
        QVERIFY(!state.isQuantityPanelOpen());
        QVERIFY(!state.isCheckPanelOpen());
    }
};

// Runs the tests under a non-GUI application object, since BrowseState uses no widgets.
QTEST_GUILESS_MAIN(TestBrowseState)
#include "TestBrowseState.moc"
