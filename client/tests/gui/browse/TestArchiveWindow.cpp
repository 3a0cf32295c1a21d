#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include "core/common/WindowSessionStore.h"
#include "gui/browse/ArchivePage.h"
#include "gui/browse/MainWindow.h"
#include "gui/common/PendingNotice.h"
#include "gui/session/AccountMenu.h"
#include "gui/session/SignInForm.h"
#include "service/AccountSwitcher.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"
#include "support/LiveService.h"
#include "support/MemoryHost.h"

namespace {

// The program as main() builds it, on in-memory sealed storage and a given window session.
struct Program
{
    Program(const ServiceSettings& settings, StorageAdapter& storage, WindowSessionStore& windowSession)
        : client(settings, ServiceClientOptions { &storage, settings.authTokenKey(), true, 0, {} })
        , store(storage, settings.savedAccountsKey(), settings.signinDomain)
        , switcher(client,
              store,
              [settings]() {
                  return new ServiceClient(settings,
                      ServiceClientOptions { nullptr,
                          QStringLiteral("korvane-switch-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                          false,
                          15'000,
                          {} });
              })
        , controller(client, store)
        , cache(storage, settings)
        , reloader(ArchiveReloader::forService(client, controller, cache, nullptr))
        , gate(client,
              windowSession,
              GateEnvironment { []() {
                                   return false;
                               },
                  [this]() {
                      return controller.session() ? controller.session()->userId : QString();
                  },
                  [this]() {
                      return reloader.freshSnapshot() != nullptr;
                  },
                  [this]() {
                      return !reloader.isNotCurrent();
                  },
                  []() {
                      return true;
                  },
                  [this]() {
                      return reloader.currentBuilding();
                  },
                  [this]() {
                      reloader.noteSubmission();
                  },
                  []() {},
                  [this](std::function<void()> done) {
                      reloader.reload(std::move(done));
                  } })
    {
        reloader.connectSessions(controller);
        services = SessionServices { &client, &store, &switcher, &controller, nullptr, &reloader, &gate, nullptr };
        window = std::make_unique<MainWindow>(&services);
        window->show();
        reloader.start();
        client.initialize();
    }

    ServiceClient client;
    SavedAccountStore store;
    AccountSwitcher switcher;
    SessionController controller;
    SnapshotCache cache;
    ArchiveReloader reloader;
    OperationGate gate;
    SessionServices services;
    std::unique_ptr<MainWindow> window;
};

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
    LiveService m_service;
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;
    QString m_space;
    QString m_placement;

    void signIn(Program& p, const QString& who)
    {
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
        p.window->signInForm()->findChild<QLineEdit*>(QStringLiteral("account"))->setText(m_service.account(who));
        p.window->signInForm()->findChild<QLineEdit*>(QStringLiteral("password"))->setText(m_service.password());
        QTest::mouseClick(p.window->signInForm()->findChild<QPushButton*>(QStringLiteral("submit")), Qt::LeftButton);
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);
    }

private slots:
    void initTestCase()
    {
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
        const QString building = m_service.buildingA();
        m_space = m_service.sql(QStringLiteral(
            "insert into public.space_nodes (building_id, name) values ('%1', '窗口测试柜') returning id")
                                    .arg(building));
        const QString item =
            m_service.sql(QStringLiteral("insert into public.items (building_id, name, unit, tracking_mode) values "
                                         "('%1', '窗口测试移液器', '支', 'quantity') returning id")
                              .arg(building));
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
        QVERIFY(!m_service
                     .sql(QStringLiteral("insert into public.placements (building_id, item_id, space_node_id, "
                                         "quantity) values ('%1', '%2', '%3', 5) returning id")
                              .arg(building, other, shelf))
                     .isEmpty());
    }

    void init()
    {
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
    }

    void signedInWindowShowsTheArchive()
    {
        WindowSessionStore windowSession;
        Program p(m_service.settings(), *m_storage, windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* list = p.window->findChild<QListWidget*>(QStringLiteral("itemList"));
        QTRY_VERIFY(findItem(list, QStringLiteral("窗口测试移液器")));
        const int allCount = list->count();
        QVERIFY(allCount >= 2);
        list->setCurrentItem(findItem(list, QStringLiteral("窗口测试移液器")));
        auto* row = p.window->findChild<QWidget*>(QStringLiteral("placement-") + m_placement);
        QVERIFY(row);
        QTRY_VERIFY(row->isVisible());
        QCOMPARE(row->findChild<QPushButton*>(QStringLiteral("openLocation"))->text(), QStringLiteral("窗口测试柜"));
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("quantity"))->text(), QStringLiteral("3 支"));
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("statusBadge"))->text(), QStringLiteral("待现场确认"));

        // Opening the placement's location narrows the list to it and offers the way back.
        auto* openLocation = row->findChild<QPushButton*>(QStringLiteral("openLocation"));
        QTRY_VERIFY(openLocation->isEnabled());
        openLocation->click();
        QTRY_COMPARE(p.window->findChild<QLabel*>(QStringLiteral("pageHeading"))->text(), QStringLiteral("窗口测试柜"));
        QCOMPARE(list->count(), 1);
        auto* back = p.window->findChild<QPushButton*>(QStringLiteral("returnView"));
        QVERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(
            p.window->findChild<QLabel*>(QStringLiteral("pageHeading"))->text(), QStringLiteral("全部物品档案"));
        QCOMPARE(list->count(), allCount);
        // The account menu shows the profile's name once the archive is read.
        QTRY_VERIFY(p.window->accountMenu()->shownName() == QStringLiteral("成员乙"));
    }

    void toolsFollowTheRole()
    {
        WindowSessionStore windowSession;
        Program p(m_service.settings(), *m_storage, windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* history = p.window->findChild<QPushButton*>(QStringLiteral("navHistory"));
        QTRY_COMPARE(history->text(), QStringLiteral("我的移动记录"));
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
        Program p(m_service.settings(), *m_storage, windowSession);
        signIn(p, QStringLiteral("admin_a"));
        auto* categories = p.window->findChild<QPushButton*>(QStringLiteral("navCategories"));
        QTRY_VERIFY(categories->isVisible());
        QCOMPARE(p.window->findChild<QPushButton*>(QStringLiteral("navHistory"))->text(), QStringLiteral("操作记录"));
        QTest::mouseClick(categories, Qt::LeftButton);
        QCOMPARE(p.window->browseState().page(), BrowsePage::Categories);
        QVERIFY(!p.window->findChild<ArchivePage*>()->isVisible());

        const QString profile = m_service.sql(QStringLiteral("select id from public.profiles where auth_user_id = '%1'")
                                                  .arg(m_service.userId(QStringLiteral("admin_a"))));
        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.memberships set role = 'member' where profile_id = '%1'")
                              .arg(profile))
                     .isNull());
        bool reloaded = false;
        p.reloader.reload([&reloaded]() {
            reloaded = true;
        });
        QTRY_VERIFY(reloaded);
        QTRY_VERIFY(p.window->findChild<ArchivePage*>()->isVisible());
        QVERIFY(!categories->isVisible());
        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.memberships set role = 'admin' where profile_id = '%1'")
                              .arg(profile))
                     .isNull());
    }

    void heldRequestBlocksSignOutUntilItIsChecked()
    {
        WindowSessionStore windowSession;
        const QString user = m_service.userId(QStringLiteral("member_a"));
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
        QVERIFY(windowSession.write(
            OperationGate::pendingKey(user), QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact))));

        Program p(m_service.settings(), *m_storage, windowSession);
        signIn(p, QStringLiteral("member_a"));
        auto* notice = p.window->findChild<PendingNotice*>(QStringLiteral("pendingNotice"));
        QTRY_VERIFY(notice->isVisible());
        QVERIFY(!p.window->accountMenu()->trigger()->isEnabled());
        // Sign-out asked for anyway (as the menu would) changes nothing.
        emit p.window->accountMenu()->signOutRequested();
        QTest::qWait(200);
        QVERIFY(p.controller.session());

        auto* retry = notice->findChild<QPushButton*>(QStringLiteral("pendingRetry"));
        QTRY_VERIFY(retry->isEnabled());
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY(!notice->isVisible());
        QTRY_COMPARE(
            p.window->findChild<QLabel*>(QStringLiteral("noticeLine"))->text(), QStringLiteral("已保存，资料已更新。"));
        QCOMPARE(m_service.sql(QStringLiteral("select count(*) from public.history_events where operation_id = '%1'")
                                   .arg(operationId)),
            QStringLiteral("1"));
        QTRY_VERIFY(p.window->accountMenu()->trigger()->isEnabled());
    }
};

QTEST_MAIN(TestArchiveWindow)
#include "TestArchiveWindow.moc"
