/*
 * Checks which window controls are enabled and which gates are blocked by starting from a calm
 * WindowFlags state and changing one flag per data row. The Controls and Gates tables pair each
 * enum value with a name, so results can be collected into string sets and compared with expected
 * sets. The expected sets are built by unions and differences of named groups such as Jump,
 * Editing and List. A mismatch prints the unexpected and missing names. Further slots cover the
 * entry lock without a displayed snapshot and the default-constructed starting window.
 */
#include <QSet>
#include <QTest>

#include "core/browse/WindowFlags.h"

namespace {

// Pairs a Control with the name used in the expected sets; only controls listed in Controls are
// ever checked by eachFlag.
struct Named
{
    Control control;
    const char* name;
};

const Named Controls[] = {
    { Control::Navigation, "Navigation" },
    { Control::TrashTab, "TrashTab" },
    { Control::AllItems, "AllItems" },
    { Control::Directory, "Directory" },
    { Control::DirectoryWidth, "DirectoryWidth" },
    { Control::ChildLocations, "ChildLocations" },
    { Control::PathBar, "PathBar" },
    { Control::AccountMenu, "AccountMenu" },
    { Control::SignOut, "SignOut" },
    { Control::Refresh, "Refresh" },
    { Control::RetryConnection, "RetryConnection" },
    { Control::NewItem, "NewItem" },
    { Control::NewSimilarItem, "NewSimilarItem" },
    { Control::EditorSave, "EditorSave" },
    { Control::StructureActions, "StructureActions" },
    { Control::PlacementActions, "PlacementActions" },
    { Control::TrashItem, "TrashItem" },
    { Control::ExportList, "ExportList" },
    { Control::CheckSheet, "CheckSheet" },
    { Control::Labels, "Labels" },
    { Control::Summary, "Summary" },
    { Control::SelectionActions, "SelectionActions" },
    { Control::PhotoGalleries, "PhotoGalleries" },
    { Control::OpenPlacementLocation, "OpenPlacementLocation" },
    { Control::PlanPicker, "PlanPicker" },
    { Control::ReturnView, "ReturnView" },
    { Control::SearchAllLocations, "SearchAllLocations" },
    { Control::OpenFloorPlan, "OpenFloorPlan" },
    { Control::Search, "Search" },
    { Control::Filters, "Filters" },
    { Control::Sort, "Sort" },
    { Control::Display, "Display" },
    { Control::Paging, "Paging" },
    { Control::ItemList, "ItemList" },
    { Control::Selection, "Selection" },
    { Control::DetailKeys, "DetailKeys" },
    { Control::SavedLists, "SavedLists" },
    { Control::SelectionReviewActions, "SelectionReviewActions" },
};

// Gate names drop the Blocked/Disabled suffix of the enum values, matching the names used in all8
// and the other gate sets.
const std::pair<Gate, const char*> Gates[] = {
    { Gate::EditingBlocked, "Editing" },
    { Gate::GalleryBlocked, "Gallery" },
    { Gate::JumpBlocked, "Jump" },
    { Gate::ListBlocked, "List" },
    { Gate::SavedListsBlocked, "SavedLists" },
    { Gate::SelectionReviewBlocked, "SelectionReview" },
    { Gate::ManagementBlocked, "Management" },
    { Gate::EntryWorkflowDisabled, "EntryWorkflow" },
};

using Names = QSet<QString>;

// Converts Latin-1 literals into a set; repeated names collapse into one entry.
Names names(std::initializer_list<const char*> list)
{
    Names out;
    for (const char* n : list) {
        out.insert(QString::fromLatin1(n));
    }
    return out;
}

// Groups as the gates name them, so each row below reads like the rules it checks.
const Names Jump = names({ "OpenPlacementLocation", "PlanPicker", "ReturnView", "SearchAllLocations" });
// Editing contains all of Jump, so any row that disables Editing also disables the jump controls.
// ExportList, CheckSheet and Selection belong to both Editing and List.
const Names Editing = Jump
    + names({ "NewItem",
        "NewSimilarItem",
        "EditorSave",
        "StructureActions",
        "PlacementActions",
        "TrashItem",
        "ExportList",
        "CheckSheet",
        "Labels",
        "Summary",
        "SelectionActions",
        "Selection",
        "TrashTab",
        "SelectionReviewActions" });
const Names List =
    names({ "Search", "Filters", "Sort", "Display", "Paging", "ItemList", "Selection", "DetailKeys", "DirectoryWidth" })
    + names({ "ExportList", "CheckSheet" });
const Names Navigation = names({ "Navigation", "AllItems", "Directory", "TrashTab" });
const Names Account = names({ "AccountMenu", "SignOut" });
const Names Gallery = names({ "PhotoGalleries" });
// AnyDialog is what an open dialog disables, and OtherDialog adds SavedLists and PathBar. Request
// covers the request, floor plan and plan picker rows; unlike AnyDialog it leaves out Navigation
// but includes SavedLists.
const Names AnyDialog = Jump + List + Navigation + Account + names({ "NewSimilarItem", "SelectionReviewActions" });
const Names OtherDialog = AnyDialog + names({ "SavedLists", "PathBar" });
const Names Request = Jump + List + Account + names({ "SavedLists", "SelectionReviewActions", "NewSimilarItem" });

// The calm state has a session, a displayed and fresh snapshot, and the entry lock off. The
// "nothing" row shows that in this state no control is disabled, no gate is blocked and automatic
// refresh is allowed. The entry lock must be cleared here because a default WindowFlags has it
// set, as startingWindow checks.
WindowFlags calm()
{
    WindowFlags f;
    f.hasSession = true;
    f.snapshotDisplayed = true;
    f.freshSnapshot = true;
    f.entryLock = false;
    return f;
}

using Setter = void (*)(WindowFlags&);

} // namespace

// Names and Setter must be metatypes to serve as QTest column types.
Q_DECLARE_METATYPE(Names)
Q_DECLARE_METATYPE(Setter)

class TestWindowFlags : public QObject
{
    Q_OBJECT

private slots:
    void eachFlag_data()
    {
        QTest::addColumn<Setter>("set");
        QTest::addColumn<Names>("disabled");
        QTest::addColumn<Names>("gates");
        QTest::addColumn<bool>("autoRefresh");

        // all8 names every gate in the Gates table, so "all8 minus X" rows mean every gate but X
        // is blocked.
        const Names all8 = names(
            { "Editing", "Gallery", "Jump", "List", "SavedLists", "SelectionReview", "Management", "EntryWorkflow" });
        const Names dialogGates = names({ "Jump", "List", "SavedLists", "SelectionReview" });
        // staleGates is every gate except List and SavedLists. It is shared by the not-current,
        // no-session and no-fresh-snapshot rows.
        const Names staleGates =
            names({ "Editing", "Gallery", "Jump", "SelectionReview", "Management", "EntryWorkflow" });
        // lockControls is shared by the panel-lock and account-busy rows. Those two rows differ
        // only in whether the Management gate is blocked.
        const Names lockControls = Editing + Gallery + List + Navigation + Account
            + names({ "SavedLists", "OpenFloorPlan", "PathBar", "Refresh", "RetryConnection" });

        QTest::newRow("nothing") << Setter([](WindowFlags&) {}) << Names() << Names() << true;
        QTest::newRow("loading") << Setter([](WindowFlags& f) {
            f.loading = true;
        }) << names({ "Refresh", "RetryConnection" })
                                 << Names() << false;
        // Submitting and a pending request disable the same controls except Refresh, which only
        // submitting disables.
        QTest::newRow("submitting") << Setter([](WindowFlags& f) {
            f.submitting = true;
        }) << Editing + Gallery + List + Account + names({ "SavedLists", "PathBar", "Refresh", "RetryConnection" })
                                    << all8 << false;
        // A held request leaves "刷新" usable: the reload is how its outcome is checked.
        QTest::newRow("pending request") << Setter([](WindowFlags& f) {
            f.pendingRequest = true;
        }) << Editing + Gallery + List + Account + names({ "SavedLists", "PathBar", "RetryConnection" })
                                         << all8 << false;
        // The panel lock blocks every gate but Management.
        QTest::newRow("panel lock") << Setter([](WindowFlags& f) {
            f.panelLock = true;
        }) << lockControls << all8 - names({ "Management" })
                                    << false;
        QTest::newRow("account busy") << Setter([](WindowFlags& f) {
            f.accountBusy = true;
        }) << lockControls << all8 << false;
        // Photo work keeps the galleries themselves usable, and "刷新" too.
        QTest::newRow("photo busy") << Setter([](WindowFlags& f) {
            f.photoBusy = true;
        })
                                    << Editing + List + Navigation + Account
                + names({ "SavedLists", "ChildLocations", "OpenFloorPlan", "PathBar" })
                                    << all8 - names({ "Gallery" }) << false;
        // The entry lock leaves the list and navigation controls usable. It keeps the List,
        // SavedLists and EntryWorkflow gates open.
        QTest::newRow("entry lock") << Setter([](WindowFlags& f) {
            f.entryLock = true;
        }) << Editing + Gallery + Account + names({ "PathBar" })
                                    << names({ "Editing", "Gallery", "Jump", "SelectionReview", "Management" })
                                    << false;
        // Exporting disables Refresh but not RetryConnection, and leaves the Management and
        // EntryWorkflow gates open.
        QTest::newRow("exporting") << Setter([](WindowFlags& f) {
            f.exporting = true;
        }) << Editing + Gallery + List + Account + names({ "SavedLists", "Refresh" })
                                   << names({ "Editing", "Gallery", "Jump", "List", "SavedLists", "SelectionReview" })
                                   << false;
        // The stale-data rows disable only the editing and gallery controls and still allow
        // automatic refresh.
        QTest::newRow("not current") << Setter([](WindowFlags& f) {
            f.notCurrent = true;
        }) << Editing + Gallery << staleGates
                                     << true;
        QTest::newRow("no session") << Setter([](WindowFlags& f) {
            f.hasSession = false;
        }) << Editing + Gallery << staleGates
                                    << true;
        QTest::newRow("no fresh snapshot") << Setter([](WindowFlags& f) {
            f.freshSnapshot = false;
        }) << Editing + Gallery << staleGates
                                           << true;
        // Without a displayed snapshot, Management and EntryWorkflow also stay open, unlike the
        // three rows above.
        QTest::newRow("no displayed snapshot") << Setter([](WindowFlags& f) {
            f.snapshotDisplayed = false;
        }) << Editing + Gallery << names({ "Editing", "Gallery", "Jump", "SelectionReview" })
                                               << true;

        // The editor, category edit and unsaved texts rows all disable AnyDialog plus SavedLists
        // and block the four dialog gates; automatic refresh stays allowed.
        QTest::newRow("editor") << Setter([](WindowFlags& f) {
            f.editor = true;
        }) << AnyDialog + names({ "SavedLists" })
                                << dialogGates << true;
        QTest::newRow("category edit") << Setter([](WindowFlags& f) {
            f.categoryEdit = true;
        }) << AnyDialog + names({ "SavedLists" })
                                       << dialogGates << true;
        QTest::newRow("unsaved texts") << Setter([](WindowFlags& f) {
            f.unsavedTexts = true;
        }) << AnyDialog + names({ "SavedLists" })
                                       << dialogGates << true;
        // The saved lists are what their own dialog works on.
        QTest::newRow("saved-list dialog") << Setter([](WindowFlags& f) {
            f.savedListDialog = true;
        }) << AnyDialog << names({ "Jump", "List", "SelectionReview" })
                                           << true;
        // Check sheet and display settings also disable Refresh, while summary, labels and lookup
        // leave it enabled.
        QTest::newRow("check sheet") << Setter([](WindowFlags& f) {
            f.checkSheet = true;
        }) << OtherDialog + names({ "Refresh" })
                                     << dialogGates << true;
        QTest::newRow("display settings") << Setter([](WindowFlags& f) {
            f.displaySettings = true;
        }) << OtherDialog + names({ "Refresh" })
                                          << dialogGates << true;
        QTest::newRow("summary") << Setter([](WindowFlags& f) {
            f.summary = true;
        }) << OtherDialog << dialogGates
                                 << true;
        QTest::newRow("labels") << Setter([](WindowFlags& f) {
            f.labels = true;
        }) << OtherDialog << dialogGates
                                << true;
        QTest::newRow("lookup") << Setter([](WindowFlags& f) {
            f.lookup = true;
        }) << OtherDialog << dialogGates
                                << true;
        // The selection review keeps its own actions usable and blocks every dialog gate except
        // SelectionReview.
        QTest::newRow("selection review") << Setter([](WindowFlags& f) {
            f.selectionReview = true;
        }) << OtherDialog - names({ "SelectionReviewActions" }) + names({ "Refresh" })
                                          << names({ "Jump", "List", "SavedLists" }) << true;

        // Every request row forbids automatic refresh. Floor plan and plan picker keep
        // NewSimilarItem and Refresh enabled.
        QTest::newRow("entry request") << Setter([](WindowFlags& f) {
            f.entryRequest = true;
        }) << Request + names({ "Refresh" })
                                       << dialogGates << false;
        QTest::newRow("structure request") << Setter([](WindowFlags& f) {
            f.structureRequest = true;
        }) << Request + names({ "Refresh" })
                                           << dialogGates << false;
        QTest::newRow("floor plan") << Setter([](WindowFlags& f) {
            f.floorPlan = true;
        }) << Request - names({ "NewSimilarItem" })
                                    << dialogGates << false;
        QTest::newRow("plan picker") << Setter([](WindowFlags& f) {
            f.planPicker = true;
        }) << Request - names({ "NewSimilarItem" })
                                     << dialogGates << false;

        // These two flags disable no control and block no gate, yet they stop automatic refresh.
        QTest::newRow("item detail open") << Setter([](WindowFlags& f) {
            f.itemDetailOpen = true;
        }) << Names() << Names() << false;
        QTest::newRow("another page") << Setter([](WindowFlags& f) {
            f.itemPageShown = false;
        }) << Names() << Names() << false;
    }

    void eachFlag()
    {
        QFETCH(Setter, set);
        QFETCH(Names, disabled);
        QFETCH(Names, gates);
        QFETCH(bool, autoRefresh);

        // Starting from calm means each row's expectations show the effect of its one flag alone.
        WindowFlags flags = calm();
        set(flags);

        // Collects the name of every listed control that is disabled, so extra and missing
        // controls both show up in the set comparison.
        Names actualDisabled;
        for (const Named& c : Controls) {
            if (!isEnabled(c.control, flags)) {
                actualDisabled.insert(QString::fromLatin1(c.name));
            }
        }
        Names actualGates;
        for (const auto& [gate, name] : Gates) {
            if (isBlocked(gate, flags)) {
                actualGates.insert(QString::fromLatin1(name));
            }
        }
        QVERIFY2(actualDisabled == disabled, qPrintable(difference(actualDisabled, disabled)));
        QVERIFY2(actualGates == gates, qPrintable(difference(actualGates, gates)));
        QCOMPARE(mayRefreshAutomatically(flags), autoRefresh);
    }

    // The entry lock holds the account menu only while something is displayed, so a user who
    // cannot load anything can still switch accounts or sign out.
    void entryLockWithoutSnapshotLeavesAccountMenu()
    {
        // With the entry lock set and no snapshot displayed, the account controls stay usable but
        // creating items does not.
        WindowFlags flags = calm();
        flags.entryLock = true;
        flags.snapshotDisplayed = false;
        QVERIFY(isEnabled(Control::AccountMenu, flags));
        QVERIFY(isEnabled(Control::SignOut, flags));
        QVERIFY(!isEnabled(Control::NewItem, flags));
    }

    void startingWindow()
    {
        // A default WindowFlags has the entry lock set. Editing and the entry workflow are blocked
        // while the list gate is open, the account menu and Refresh are usable, and automatic
        // refresh is not allowed.
        const WindowFlags flags;
        QVERIFY(flags.entryLock);
        QVERIFY(isBlocked(Gate::EditingBlocked, flags));
        QVERIFY(isBlocked(Gate::EntryWorkflowDisabled, flags));
        QVERIFY(!isBlocked(Gate::ListBlocked, flags));
        QVERIFY(isEnabled(Control::AccountMenu, flags));
        QVERIFY(isEnabled(Control::Refresh, flags));
        QVERIFY(!mayRefreshAutomatically(flags));
    }

private:
    static QString sorted(const Names& set)
    {
        // QSet iteration order is unspecified, so names are sorted to make failure messages stable
        // and readable.
        QStringList list(set.cbegin(), set.cend());
        list.sort();
        return list.join(u", ");
    }

    static QString difference(const Names& actual, const Names& expected)
    {
        // Both differences are taken, so a failure shows names that should not be there and names
        // that are absent.
        return QStringLiteral("unexpected: [%1], missing: [%2]")
            .arg(sorted(actual - expected), sorted(expected - actual));
    }
};

QTEST_GUILESS_MAIN(TestWindowFlags)
#include "TestWindowFlags.moc"
