/*
 * Drives the sign-in screens end to end against a local service fixture. LiveService supplies the
 * settings, account names, password and user ids, and each test builds a LiveProgram over an
 * in-memory storage. The tests work through the real widgets: the sign-in form, the account menu
 * panel and the password dialog for adding an account. They check which screen MainWindow shows
 * and which user the controller's session holds. Storage is recreated in init() but shared by
 * every LiveProgram within one test, so a test can restart the program and see the saved state
 * come back.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "gui/browse/MainWindow.h"
#include "gui/session/AccountMenu.h"
#include "gui/session/PasswordDialog.h"
#include "gui/session/SignInForm.h"
#include "service/AccountSwitcher.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/StorageAdapter.h"
#include "support/LiveProgram.h"
#include "support/LiveService.h"
#include "support/MemoryHost.h"

namespace {

QStringList menuAccounts(AccountMenu* menu)
{
    QStringList numbers;
    for (QAbstractButton* b : menu->panelButtons()) {
        if (b->objectName().startsWith(QStringLiteral("choose-"))) {
            // Account buttons are named choose- followed by the account, so mid(7) strips that
            // seven-character prefix: choose-a1 yields a1.
            numbers << b->objectName().mid(7);
        }
    }
    return numbers;
}

} // namespace

class TestSessionScreens : public QObject
{
    Q_OBJECT

private:
    // Loaded once in initTestCase and shared by every test.
    LiveService m_service;
    // The host and storage are recreated before each test, so no saved account or session carries
    // over from the previous test.
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;

    void signInThroughForm(LiveProgram& p, const QString& account, const QString& password)
    {
        auto* form = p.window->signInForm();
        form->findChild<QLineEdit*>(QStringLiteral("account"))->setText(account);
        form->findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        auto* submit = form->findChild<QPushButton*>(QStringLiteral("submit"));
        // The submit button is enabled only when both fields are filled, and this is checked
        // before clicking.
        QVERIFY(submit->isEnabled());
        QTest::mouseClick(submit, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // Every later test needs the running fixture, so a failed load here stops the whole run.
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
    }

    void init()
    {
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
    }

    void withoutSettingsTheConfigurationScreenShows()
    {
        // Without settings no data connection is configured, so the window opens on the
        // configuration screen.
        MainWindow window(nullptr);
        QCOMPARE(window.screen(), MainWindow::Screen::Configuration);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("configurationHeading"))->text(),
            QStringLiteral("尚未配置数据连接"));
    }

    void signInSurvivesARestartAndSignOutReturnsToTheForm()
    {
        {
            // Each block's LiveProgram is destroyed at its closing brace while m_storage keeps
            // what was saved, which stands for a restart of the program.
            LiveProgram p(m_service.settings(), *m_storage);
            QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
            auto* submit = p.window->signInForm()->findChild<QPushButton*>(QStringLiteral("submit"));
            QVERIFY(!submit->isEnabled());

            // A wrong password shows the generic sign-in error and keeps the form on screen.
            signInThroughForm(p, m_service.account(QStringLiteral("member_a")), QStringLiteral("wrong-password"));
            auto* error = p.window->signInForm()->findChild<QLabel*>(QStringLiteral("error"));
            QTRY_COMPARE(error->text(), QStringLiteral("登录未成功，请检查账号、密码和网络连接。"));
            QCOMPARE(p.window->screen(), MainWindow::Screen::SignIn);
            // What was typed stays.
            QCOMPARE(p.window->signInForm()->findChild<QLineEdit*>(QStringLiteral("account"))->text(),
                m_service.account(QStringLiteral("member_a")));

            signInThroughForm(p, m_service.account(QStringLiteral("member_a")), m_service.password());
            QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);
        }
        {
            LiveProgram p(m_service.settings(), *m_storage);
            // On restart with a saved session, the window shows Opening first and then reaches
            // Main without the form.
            QCOMPARE(p.window->screen(), MainWindow::Screen::Opening);
            QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);
            AccountMenu* menu = p.window->accountMenu();
            // The menu trigger is enabled only after the session is ready, so the test waits for
            // it before clicking.
            QTRY_VERIFY(menu->trigger()->isEnabled());
            QTest::mouseClick(menu->trigger(), Qt::LeftButton);
            QTRY_COMPARE(menuAccounts(menu), QStringList { m_service.account(QStringLiteral("member_a")) });
            auto* signOut = menu->panel()->findChild<QPushButton*>(QStringLiteral("signOut"));
            QTest::mouseClick(signOut, Qt::LeftButton);
            QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
            // Signing out empties the saved store, and the third block confirms this by landing on
            // SignIn after a restart.
            QTRY_VERIFY(p.store.snapshot().isEmpty());
        }
        {
            LiveProgram p(m_service.settings(), *m_storage);
            QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
        }
    }

    void addAnotherAccountAndSwitchBack()
    {
        LiveProgram p(m_service.settings(), *m_storage);
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
        signInThroughForm(p, m_service.account(QStringLiteral("admin_a")), m_service.password());
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);

        AccountMenu* menu = p.window->accountMenu();
        QTRY_VERIFY(menu->trigger()->isEnabled());
        QTest::mouseClick(menu->trigger(), Qt::LeftButton);
        QTRY_VERIFY(menu->isPanelOpen());
        // loginOther closes the panel and opens the password dialog with an empty account field.
        QTest::mouseClick(menu->panel()->findChild<QPushButton*>(QStringLiteral("loginOther")), Qt::LeftButton);
        PasswordDialog* dialog = menu->passwordDialog();
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(!menu->isPanelOpen());
        QCOMPARE(dialog->account(), QString());
        dialog->accountField()->setText(m_service.account(QStringLiteral("member_a")));
        dialog->passwordField()->setText(m_service.password());
        // Return in the password field submits, and on success the dialog hides and the session
        // switches to the new user.
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_COMPARE(p.controller.session()->userId, m_service.userId(QStringLiteral("member_a")));

        QTest::mouseClick(menu->trigger(), Qt::LeftButton);
        QTRY_COMPARE(menuAccounts(menu).size(), 2);
        auto* adminChoice = menu->panel()->findChild<QPushButton*>(
            QStringLiteral("choose-") + m_service.account(QStringLiteral("admin_a")));
        auto* memberChoice = menu->panel()->findChild<QPushButton*>(
            QStringLiteral("choose-") + m_service.account(QStringLiteral("member_a")));
        QVERIFY(adminChoice && memberChoice);
        // The current account's choice is disabled, so the panel cannot switch to the account
        // already signed in.
        QVERIFY(!memberChoice->isEnabled());
        // The signed-in account has no remove button.
        QVERIFY(!menu->panel()->findChild<QToolButton*>(
            QStringLiteral("remove-") + m_service.account(QStringLiteral("member_a"))));
        QVERIFY(menu->panel()->findChild<QToolButton*>(
            QStringLiteral("remove-") + m_service.account(QStringLiteral("admin_a"))));
        // Choosing the other saved account switches the session without typing a password and
        // closes the panel.
        QTest::mouseClick(adminChoice, Qt::LeftButton);
        QTRY_COMPARE(p.controller.session()->userId, m_service.userId(QStringLiteral("admin_a")));
        QTRY_VERIFY(!menu->isPanelOpen());
    }

    void panelKeyboard()
    {
        LiveProgram p(m_service.settings(), *m_storage);
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::SignIn);
        signInThroughForm(p, m_service.account(QStringLiteral("admin_a")), m_service.password());
        QTRY_COMPARE(p.window->screen(), MainWindow::Screen::Main);
        AccountMenu* menu = p.window->accountMenu();
        QTRY_VERIFY(menu->trigger()->isEnabled());
        // The window is made active so that keyboard focus moves can be followed through
        // focusWidget().
        QApplication::setActiveWindow(p.window.get());
        menu->trigger()->setFocus();

        QTest::keyClick(menu->trigger(), Qt::Key_Down);
        QTRY_VERIFY(menu->isPanelOpen());
        // Disabled buttons are skipped by navigation, so first and last are taken among the
        // enabled ones, and at least two are needed to tell them apart.
        const auto buttons = menu->panelButtons();
        QList<QAbstractButton*> enabled;
        for (QAbstractButton* b : buttons) {
            if (b->isEnabled()) {
                enabled << b;
            }
        }
        QVERIFY(enabled.size() >= 2);
        QTRY_COMPARE(QApplication::focusWidget(), enabled.first());
        // Up from the first button wraps to the last and Down from the last wraps back, while End
        // and Home jump straight to the ends.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), enabled.last());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), enabled.first());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QCOMPARE(QApplication::focusWidget(), enabled.last());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QCOMPARE(QApplication::focusWidget(), enabled.first());
        // Escape closes the panel and returns focus to the trigger.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!menu->isPanelOpen());
        QTRY_COMPARE(QApplication::focusWidget(), menu->trigger());

        // Opening the panel with Up puts focus on the last enabled button instead of the first.
        QTest::keyClick(menu->trigger(), Qt::Key_Up);
        QTRY_VERIFY(menu->isPanelOpen());
        QTRY_COMPARE(QApplication::focusWidget(), enabled.last());
        // A press elsewhere in the window closes the panel.
        QTest::mouseClick(p.window->findChild<QLabel*>(QStringLiteral("appName")), Qt::LeftButton);
        QVERIFY(!menu->isPanelOpen());
    }
};

QTEST_MAIN(TestSessionScreens)
#include "TestSessionScreens.moc"
