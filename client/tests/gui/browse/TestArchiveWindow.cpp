/*
 * Drives the whole main window against a running local service. Each test builds a LiveProgram
 * over in-memory storage and a window session store, signs in through the form, and checks what
 * the archive page shows and which controls are enabled. initTestCase seeds the shared building
 * once with SQL, and init gives every test fresh storage. Window flags such as a pending request,
 * submitting, exporting or an open dialog decide which heading buttons are enabled. The slots
 * cover those rules, navigation that follows the role, a held request that blocks sign-out until
 * it is retried, and the closing of the old user's dialogs on an account switch.
 */
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include "core/common/WindowSessionStore.h"
#include "gui/browse/ArchivePage.h"
#include "gui/browse/MainWindow.h"
#include "gui/common/DialogFrame.h"
#include "gui/common/PendingNotice.h"
#include "gui/session/AccountMenu.h"
#include "gui/session/PasswordDialog.h"
#include "gui/session/SignInForm.h"
#include "service/AccountSwitcher.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"
#include "support/LiveProgram.h"
#include "support/LiveService.h"
#include "support/MemoryHost.h"

namespace {

// Returns the first row whose text starts with prefix, or nullptr, so any text after an item's
// name does not matter.
QListWidgetItem* findItem(QListWidget* list, const QString& prefix)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().startsWith(prefix)) {
            return list->item(row);
        }
    }
    return nullptr;
}

} // namespace

class TestArchiveWindow : public QObject
{
    Q_OBJECT

private:
    // The fixture connection is shared by all slots; the storage members are rebuilt in init, and
    // the id members are filled once by initTestCase.
    LiveService m_service;
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;
    QString m_space;
    QString m_placement;
    QString m_emptySpace;

    // Waits for the sign-in screen, fills in the fixture account and password, and submits. QTRY
    // waits because the screen changes only after the sign-in exchange finishes.
    void signIn(LiveProgram& p, const QString& who)
    {
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
        p.window->signInForm()->findChild<QLineEdit*>(QStringLiteral("account"))->setText(m_service.account(who));
        p.window->signInForm()->findChild<QLineEdit*>(QStringLiteral("password"))->setText(m_service.password());
        QTest::mouseClick(p.window->signInForm()->findChild<QPushButton*>(QStringLiteral("submit")), Qt::LeftButton);
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);
    }

    static QPushButton* button(LiveProgram& p, const char* name)
    {
        return p.window->findChild<QPushButton*>(QLatin1StringView(name));
    }

    // Signed in, the fresh archive shown and nothing blocking the heading buttons.
    static void waitUntilFree(LiveProgram& p)
    {
        // Waits for a fresh snapshot first, then for both buttons, which stay disabled while
        // anything blocks them.
        QTRY_VERIFY(p.reloader.freshSnapshot());
        QTRY_VERIFY(button(p, "newItem")->isEnabled());
        QTRY_VERIFY(button(p, "checkSheet")->isEnabled());
    }

private slots:
    void initTestCase()
    {
        // Without the fixture every slot would fail on service calls, so the whole case stops
        // here.
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
        const QString building = m_service.buildingA();
        // sql returns the query's result as text, here the id named by the returning clause.
        m_space = m_service.sql(QStringLiteral(
            "insert into public.space_nodes (building_id, name) values ('%1', '窗口测试柜') returning id")
                                    .arg(building));
        const QString item =
            m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) values "
                                         "('%1', '窗口测试移液器', '支', 'quantity') returning id")
                              .arg(building));
        // The first item is placed with quantity 3 in m_space; signedInWindowShowsTheArchive reads
        // this back as "3 支".
        m_placement = m_service.sql(QStringLiteral("insert into public.placements (building_id, item_id, "
                                                   "space_node_id, quantity) values ('%1', '%2', '%3', 3) returning id")
                                        .arg(building, item, m_space));
        QVERIFY(!m_placement.isEmpty());
        // Another item elsewhere, so that narrowing the list to one location shows.
        const QString shelf = m_service.sql(QStringLiteral(
            "insert into public.space_nodes (building_id, name) values ('%1', '窗口测试架') returning id")
                                                .arg(building));
        const QString other =
            m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) values "
                                         "('%1', '窗口测试烧杯', '个', 'quantity') returning id")
                              .arg(building));
        // The second item sits on another shelf, so scoping the list to m_space leaves only one
        // row.
        QVERIFY(!m_service
                     .sql(QStringLiteral("insert into public.placements (building_id, item_id, space_node_id, "
                                         "quantity) values ('%1', '%2', '%3', 5) returning id")
                              .arg(building, other, shelf))
                     .isEmpty());
        // A location that holds nothing: its list is empty.
        m_emptySpace = m_service.sql(QStringLiteral(
            "insert into public.space_nodes (building_id, name) values ('%1', '窗口测试空柜') returning id")
                                         .arg(building));
        QVERIFY(!m_emptySpace.isEmpty());
    }

    void init()
    {
        // Each slot gets a fresh in-memory host and storage, so saved accounts and sessions from
        // one slot never reach the next.
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
    }

    void signedInWindowShowsTheArchive()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* list = p.window->findChild<QListWidget*>(QStringLiteral("itemList"));
        // QTRY is needed because the archive arrives after sign-in completes.
        QTRY_VERIFY(findItem(list, QStringLiteral("窗口测试移液器")));
        // The unscoped row count, compared again after the scope is lifted.
        const int allCount = list->count();
        QVERIFY(allCount >= 2);
        list->setCurrentItem(findItem(list, QStringLiteral("窗口测试移液器")));
        // Each placement row is a widget named "placement-" followed by the placement's id.
        auto* row = p.window->findChild<QWidget*>(QStringLiteral("placement-") + m_placement);
        QVERIFY(row);
        QTRY_VERIFY(row->isVisible());
        QCOMPARE(row->findChild<QPushButton*>(QStringLiteral("openLocation"))->text(), QStringLiteral("窗口测试柜"));
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("quantity"))->text(), QStringLiteral("3 支"));
        // This placement has never been checked, so its badge shows the pending text.
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("statusBadge"))->text(), QStringLiteral("待现场确认"));

        // Opening the placement's location narrows the list to it and offers the way back.
        auto* openLocation = row->findChild<QPushButton*>(QStringLiteral("openLocation"));
        QTRY_VERIFY(openLocation->isEnabled());
        openLocation->click();
        QTRY_COMPARE(p.window->findChild<QLabel*>(QStringLiteral("pageHeading"))->text(), QStringLiteral("窗口测试柜"));
        // Only the first item sits in m_space, so the scoped list has exactly one row.
        QCOMPARE(list->count(), 1);
        auto* back = p.window->findChild<QPushButton*>(QStringLiteral("returnView"));
        QVERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(
            p.window->findChild<QLabel*>(QStringLiteral("pageHeading"))->text(), QStringLiteral("全部物品档案"));
        // Going back restores the unscoped list with the same count as before.
        QCOMPARE(list->count(), allCount);
        // The account menu shows the profile's name once the archive is read.
        QTRY_VERIFY(p.window->accountMenu()->shownName() == QStringLiteral("成员乙"));
    }

    void toolsFollowTheRole()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* history = p.window->findChild<QPushButton*>(QStringLiteral("navHistory"));
        QTRY_COMPARE(history->text(), QStringLiteral("我的移动记录"));
        // A member sees none of the admin-only navigation or creation buttons.
        for (const char* name : { "navCategories", "navSettings", "navTrash", "newLocation" }) {
            QVERIFY2(!p.window->findChild<QPushButton*>(QLatin1StringView(name))->isVisible(), name);
        }
        // Asking for an administrator page as a member shows the item page.
        p.window->showPage(BrowsePage::Categories);
        QVERIFY(p.window->findChild<ArchivePage*>()->isVisible());
    }

    void formerAdministratorFallsBackToTheItemPage()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("admin_a"));
        auto* categories = p.window->findChild<QPushButton*>(QStringLiteral("navCategories"));
        QTRY_VERIFY(categories->isVisible());
        QCOMPARE(p.window->findChild<QPushButton*>(QStringLiteral("navHistory"))->text(), QStringLiteral("操作记录"));
        QTest::mouseClick(categories, Qt::LeftButton);
        // The administrator can reach the categories page, and the item page is hidden there.
        QCOMPARE(p.window->browseState().page(), BrowsePage::Categories);
        QVERIFY(!p.window->findChild<ArchivePage*>()->isVisible());
        // "刷新" is there on every page.
        auto* refresh = p.window->findChild<QPushButton*>(QStringLiteral("featureRefresh"));
        QVERIFY(refresh->isVisible());
        QTRY_VERIFY(refresh->isEnabled());

        // Demotes admin_a's membership directly in the database and then reloads; the window must
        // notice the lost role without a new sign-in.
        const QString profile = m_service.sql(QStringLiteral("select id from public.profiles where auth_user_id = '%1'")
                                                  .arg(m_service.userId(QStringLiteral("admin_a"))));
        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.memberships set role = 'member' where profile_id = '%1'")
                              .arg(profile))
                     .isNull());
        bool reloaded = false;
        // reload takes a completion callback, and the flag lets QTRY wait for it.
        p.reloader.reload([&reloaded]() {
            reloaded = true;
        });
        QTRY_VERIFY(reloaded);
        // After losing the role, the window leaves the admin page for the item page and hides the
        // admin navigation.
        QTRY_VERIFY(p.window->findChild<ArchivePage*>()->isVisible());
        QVERIFY(!categories->isVisible());
        // Restores the role so that later slots signing in as admin_a still see an administrator.
        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.memberships set role = 'admin' where profile_id = '%1'")
                              .arg(profile))
                     .isNull());
    }

    // A request is stored under the member's pending key before the program starts, so the program
    // finds it held at sign-in. It must block sign-out and editing until it is retried.
    void heldRequestBlocksSignOutUntilItIsChecked()
    {
        WindowSessionStore windowSession;
        const QString user = m_service.userId(QStringLiteral("member_a"));
        // The expected version and path token are read from the live rows, so the retried request
        // matches current data and succeeds.
        const int version =
            m_service.sql(QStringLiteral("select version from public.placements where id = '%1'").arg(m_placement))
                .toInt();
        const QString token =
            m_service.sql(QStringLiteral("select path_token from public.space_nodes where id = '%1'").arg(m_space));
        const QString operationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject request { { QStringLiteral("kind"), QStringLiteral("check_placement") },
            { QStringLiteral("building_id"), m_service.buildingA() },
            { QStringLiteral("operation_id"), operationId },
            { QStringLiteral("client_version"), QStringLiteral("0.4.0") },
            { QStringLiteral("placement_id"), m_placement },
            { QStringLiteral("expected_placement_version"), version },
            { QStringLiteral("path_token"), token },
            { QStringLiteral("state"), QStringLiteral("verified") },
            { QStringLiteral("note"), QString() } };
        // The held request goes into the window session store under
        // OperationGate::pendingKey(user), as compact JSON text.
        QVERIFY(windowSession.write(
            OperationGate::pendingKey(user), QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact))));

        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* notice = p.window->findChild<PendingNotice*>(QStringLiteral("pendingNotice"));
        QTRY_VERIFY(notice->isVisible());
        QVERIFY(!p.window->accountMenu()->trigger()->isEnabled());
        QVERIFY(!button(p, "newItem")->isEnabled());
        // Sign-out asked for anyway (as the menu would) changes nothing.
        emit p.window->accountMenu()->signOutRequested();
        // The fixed wait gives a sign-out time to happen, yet the session must still exist
        // afterwards.
        QTest::qWait(200);
        QVERIFY(p.controller.session());

        auto* retry = notice->findChild<QPushButton*>(QStringLiteral("pendingRetry"));
        QTRY_VERIFY(retry->isEnabled());
        // Retry sends the held request; the notice then hides and the notice line reports success.
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY(!notice->isVisible());
        QTRY_COMPARE(
            p.window->findChild<QLabel*>(QStringLiteral("noticeLine"))->text(), QStringLiteral("已保存，资料已更新。"));
        // Exactly one history event for the operation id shows the held request was applied once.
        QCOMPARE(m_service.sql(QStringLiteral("select count(*) from public.history_events where operation_id = '%1'")
                                   .arg(operationId)),
            QStringLiteral("1"));
        QTRY_VERIFY(p.window->accountMenu()->trigger()->isEnabled());
        QTRY_VERIFY(button(p, "newItem")->isEnabled());
    }

    void headingButtonsFollowTheFlagsAndTheMatches()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        waitUntilFree(p);
        ArchivePage* page = p.window->archivePage();
        QPushButton* exportList = button(p, "exportList");
        QPushButton* checkSheet = button(p, "checkSheet");
        QPushButton* newItem = button(p, "newItem");
        QCOMPARE(exportList->text(), QStringLiteral("导出当前清单"));
        QCOMPARE(exportList->toolTip(), QStringLiteral("导出当前筛选结果"));
        QCOMPARE(checkSheet->text(), QStringLiteral("核对清单"));
        QCOMPARE(newItem->text(), QStringLiteral("登记物品"));

        // Each case changes one flag on a copy of the window's flags, optionally scopes the page
        // to the empty location, and states the expected enabled state of export, check sheet and
        // new item.
        struct Case
        {
            const char* name;
            std::function<void(WindowFlags&)> change;
            bool emptyLocation;
            bool exportEnabled;
            bool checkEnabled;
            bool newItemEnabled;
        };
        const auto none = [](WindowFlags&) {};
        const QList<Case> cases {
            { "nothing blocks", none, false, true, true, true },
            { "no item matches", none, true, false, false, true },
            { "a request is pending",
                [](WindowFlags& f) {
                    f.pendingRequest = true;
                },
                false,
                false,
                false,
                false },
            { "submitting",
                [](WindowFlags& f) {
                    f.submitting = true;
                },
                false,
                false,
                false,
                false },
            { "exporting",
                [](WindowFlags& f) {
                    f.exporting = true;
                },
                false,
                false,
                false,
                false },
            { "not current",
                [](WindowFlags& f) {
                    f.notCurrent = true;
                },
                false,
                false,
                false,
                false },
            { "entry lock",
                [](WindowFlags& f) {
                    f.entryLock = true;
                },
                false,
                false,
                false,
                false },
            // Blocks the list but not editing.
            { "quantity summary open",
                [](WindowFlags& f) {
                    f.summary = true;
                },
                false,
                false,
                false,
                true },
            { "floor plan open",
                [](WindowFlags& f) {
                    f.floorPlan = true;
                },
                false,
                false,
                false,
                true },
            { "an entry request is open",
                [](WindowFlags& f) {
                    f.entryRequest = true;
                },
                false,
                false,
                false,
                true },
        };
        for (const Case& c : cases) {
            WindowFlags flags = p.window->flags();
            c.change(flags);
            View view;
            // An empty scope string means the unscoped view.
            view.scope = c.emptyLocation ? m_emptySpace : QString();
            page->setView(view, false);
            // Flags go straight to the page rather than through the window, so each case tests
            // only the page's own rules.
            page->setFlags(flags);
            QVERIFY2(exportList->isEnabled() == c.exportEnabled, c.name);
            QVERIFY2(checkSheet->isEnabled() == c.checkEnabled, c.name);
            QVERIFY2(newItem->isEnabled() == c.newItemEnabled, c.name);
            // Pressing a disabled button asks for nothing.
            const QSignalSpy exports(page, &ArchivePage::exportRequested);
            const QSignalSpy checks(page, &ArchivePage::checkSheetRequested);
            exportList->click();
            checkSheet->click();
            QVERIFY2(exports.size() == (c.exportEnabled ? 1 : 0), c.name);
            QVERIFY2(checks.size() == (c.checkEnabled ? 1 : 0), c.name);
            // An enabled check-sheet click really opens the sheet, which blocks the buttons
            // itself, so it is closed before the next case.
            if (c.checkEnabled) {
                QTRY_VERIFY(p.window->isCheckSheetOpen());
                p.window->findChild<DialogFrame*>()->findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
                QTRY_VERIFY(!p.window->isCheckSheetOpen());
            }
        }
        // Restores the unscoped view and the window's real flags before testing the window's own
        // export.
        page->setView(View {}, false);
        page->setFlags(p.window->flags());

        // The window's own export report relabels the button and holds editing off.
        const QSignalSpy exportAsked(p.window.get(), &MainWindow::exportRequested);
        exportList->click();
        QCOMPARE(exportAsked.size(), 1);
        // setExporting relabels the export button and disables it along with new item, and
        // clearing it restores both.
        p.window->setExporting(true);
        QCOMPARE(exportList->text(), QStringLiteral("正在导出…"));
        QVERIFY(!exportList->isEnabled());
        QVERIFY(!newItem->isEnabled());
        p.window->setExporting(false);
        QCOMPARE(exportList->text(), QStringLiteral("导出当前清单"));
        QVERIFY(newItem->isEnabled());
    }

    void newItemAndCheckSheetAreOpenUntilClosed()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        waitUntilFree(p);
        QPushButton* refresh = button(p, "refresh");
        QVERIFY(refresh->isEnabled());

        // A new-item request has the Item kind and no template item.
        QTest::mouseClick(button(p, "newItem"), Qt::LeftButton);
        QVERIFY(p.window->entryRequest());
        QCOMPARE(p.window->entryRequest()->kind, EntryRequest::Kind::Item);
        QVERIFY(p.window->entryRequest()->templateItemId.isEmpty());
        auto* entry = p.window->findChild<DialogFrame*>();
        QVERIFY(entry && entry->isVisible());
        QCOMPARE(entry->title(), QStringLiteral("登记信息"));
        // An open request holds off refreshing and the list.
        QVERIFY(p.window->flags().requestOpen());
        QVERIFY(!refresh->isEnabled());
        QVERIFY(!button(p, "checkSheet")->isEnabled());
        entry->findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
        QVERIFY(!p.window->entryRequest());
        QVERIFY(refresh->isEnabled());

        QPushButton* checkSheet = button(p, "checkSheet");
        QTRY_VERIFY(checkSheet->isEnabled());
        QTest::mouseClick(checkSheet, Qt::LeftButton);
        QVERIFY(p.window->isCheckSheetOpen());
        QVERIFY(p.window->flags().checkSheet);
        QVERIFY(!refresh->isEnabled());
        QVERIFY(!checkSheet->isEnabled());
        DialogFrame* sheet = nullptr;
        // The loop fails if more than one frame is visible, so the sheet must be the only open
        // dialog.
        for (DialogFrame* frame : p.window->findChildren<DialogFrame*>()) {
            if (frame->isVisible()) {
                QVERIFY(!sheet);
                sheet = frame;
            }
        }
        QVERIFY(sheet);
        QCOMPARE(sheet->title(), QStringLiteral("现场核对清单"));
        sheet->findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
        QVERIFY(!p.window->isCheckSheetOpen());
        QVERIFY(checkSheet->isEnabled());
        // The focus goes back to the button that opened it.
        QTRY_COMPARE(p.window->focusWidget(), checkSheet);
    }

    void changeOfUserClosesTheOldUsersDialogs()
    {
        WindowSessionStore windowSession;
        LiveProgram p(m_service.settings(), *m_storage, &windowSession);
        signIn(p, QStringLiteral("member_a"));
        waitUntilFree(p);

        QTest::mouseClick(button(p, "newItem"), Qt::LeftButton);
        auto* entry = p.window->findChild<DialogFrame*>();
        QVERIFY(entry && entry->isVisible());
        // A busy dialog inside it goes too: its work belonged to the old user.
        auto* nested = new DialogFrame(QStringLiteral("nested"), entry);
        nested->setBusy(true);
        nested->open();
        QVERIFY(nested->isVisible());
        PasswordDialog* password = p.window->accountMenu()->passwordDialog();
        password->open();
        QVERIFY(password->isVisible());

        bool switched = false;
        // Switches to admin_a with the window as parent; the callback sets switched only when a
        // session comes back.
        p.switcher.login(m_service.account(QStringLiteral("admin_a")),
            m_service.password(),
            p.window.get(),
            [&switched](const std::optional<AuthSession>& session, const std::optional<SwitchFailure>&) {
                switched = session.has_value();
            });
        QTRY_VERIFY(switched);
        QCOMPARE(p.controller.session()->userId, m_service.userId(QStringLiteral("admin_a")));
        QVERIFY(!password->isVisible());
        QVERIFY(!p.window->entryRequest());
        // After the switch no dialog frame stays visible, the nested busy one included.
        for (DialogFrame* frame : p.window->findChildren<DialogFrame*>()) {
            QVERIFY2(!frame->isVisible(), qPrintable(frame->title()));
        }
        QVERIFY(!p.window->flags().requestOpen());
    }
};

QTEST_MAIN(TestArchiveWindow)
#include "TestArchiveWindow.moc"
