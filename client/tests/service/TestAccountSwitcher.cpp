/*
 * Runs AccountSwitcher against the local service fixture held in LiveService, with all storage
 * going through a MemoryHost bridge. init rebuilds the host, the storage adapter, the main client,
 * the saved-account store and the switcher for each test. The switcher is given a factory that
 * counts every switch client it makes. wait spins the event loop up to 20 seconds for the
 * switcher's callback. Tests check that a login or switch either changes the main session or
 * leaves it as it was, and what is remembered in the saved-account store.
 */
#include <QSignalSpy>
#include <QTest>

#include "service/AccountSwitcher.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/StorageAdapter.h"
#include "support/LiveService.h"
#include "support/MemoryHost.h"

namespace {

// One of these is filled from the switcher's callback: a session on success, a failure otherwise.
struct Outcome
{
    std::optional<AuthSession> session;
    std::optional<SwitchFailure> failure;
};

} // namespace

class TestAccountSwitcher : public QObject
{
    Q_OBJECT

private:
    LiveService m_service;
    std::unique_ptr<MemoryHost> m_host;
    std::unique_ptr<StorageAdapter> m_storage;
    std::unique_ptr<ServiceClient> m_main;
    std::unique_ptr<SavedAccountStore> m_store;
    std::unique_ptr<AccountSwitcher> m_switcher;
    int m_clientsMade = 0;

    Outcome wait(const std::function<void(AccountSwitcher::Result)>& call)
    {
        std::optional<Outcome> out;
        call([&out](const std::optional<AuthSession>& s, const std::optional<SwitchFailure>& f) {
            out = Outcome { s, f };
        });
        if (!QTest::qWaitFor(
                [&out]() {
                    return out.has_value();
                },
                20'000)) {
            // A timeout is reported as a failure with code TEST_TIMEOUT, so callers' checks fail
            // rather than hang.
            return Outcome { std::nullopt, SwitchFailure { QStringLiteral("TEST_TIMEOUT"), false, std::nullopt } };
        }
        return *out;
    }

    Outcome login(const QString& who)
    {
        return wait([&](auto done) {
            // Uses the fixture's account number for that user and the fixture's shared password.
            m_switcher->login(m_service.account(who), m_service.password(), this, done);
        });
    }

    // The tests treat the answer to this load as the point where earlier saves are visible in
    // snapshot().
    void waitStoreIdle()
    {
        bool done = false;
        m_store->load(this, [&done](const auto&) {
            done = true;
        });
        QTRY_VERIFY(done);
    }

    std::optional<PublicAccount> saved(const QString& id) const
    {
        // A linear search of the current snapshot by user id.
        for (const PublicAccount& a : m_store->snapshot()) {
            if (a.id == id) {
                return a;
            }
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        // Fails the whole class at once if the fixture is unavailable, because every test needs
        // the live service.
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
    }

    void init()
    {
        const ServiceSettings settings = m_service.settings();
        m_host = std::make_unique<MemoryHost>();
        m_storage = std::make_unique<StorageAdapter>(m_host->bridge);
        m_main = std::make_unique<ServiceClient>(
            settings, ServiceClientOptions { m_storage.get(), settings.authTokenKey(), true, 0, {} });
        m_store = std::make_unique<SavedAccountStore>(*m_storage, settings.savedAccountsKey(), settings.signinDomain);
        m_clientsMade = 0;
        // Counts every switch client the switcher creates. loginMakesTheMainSessionAndRemembersIt
        // expects exactly one for a single login.
        m_switcher = std::make_unique<AccountSwitcher>(*m_main, *m_store, [this, settings]() {
            ++m_clientsMade;
            return ServiceClient::createSwitchClient(settings);
        });
    }

    void cleanup()
    {
        // The switcher goes first, since it was built from references to the main client and the
        // store. The store goes before the main client.
        m_switcher.reset();
        m_store.reset();
        m_main.reset();
    }

    void loginMakesTheMainSessionAndRemembersIt()
    {
        const Outcome out = login(QStringLiteral("admin_a"));
        QVERIFY(!out.failure);
        QVERIFY(out.session);
        QCOMPARE(out.session->userId, m_service.userId(QStringLiteral("admin_a")));
        QVERIFY(m_main->currentSession());
        QCOMPARE(m_main->currentSession()->userId, out.session->userId);
        waitStoreIdle();
        QVERIFY(saved(out.session->userId));
        QCOMPARE(m_clientsMade, 1);
    }

    void badLoginsLeaveTheMainSessionAlone_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        // The first two rows reach the service and fail there with code "SERVICE". The last two
        // are refused locally as INVALID_ACCOUNT_NUMBER, before any request is sent.
        QTest::newRow("wrong password") << "1000000002"
                                        << "wrong"
                                        << "SERVICE";
        QTest::newRow("unknown account") << "1999999999"
                                         << "x"
                                         << "SERVICE";
        QTest::newRow("nine digits") << "100000000"
                                     << "x"
                                     << "INVALID_ACCOUNT_NUMBER";
        QTest::newRow("mail address smuggled in") << "1000000002@evil.example"
                                                  << "x"
                                                  << "INVALID_ACCOUNT_NUMBER";
    }

    void badLoginsLeaveTheMainSessionAlone()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QVERIFY(!login(QStringLiteral("admin_a")).failure);
        const Outcome out = wait([&](auto done) {
            m_switcher->login(account, password, this, done);
        });
        QVERIFY(out.failure);
        QCOMPARE(out.failure->code, code);
        // The main session still belongs to admin_a, and the switcher is no longer running, so it
        // accepts the next call.
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("admin_a")));
        QVERIFY(!m_switcher->isRunning());
    }

    void switchesWithoutPassword()
    {
        QVERIFY(!login(QStringLiteral("admin_a")).failure);
        QVERIFY(!login(QStringLiteral("member_a")).failure);
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("member_a")));

        const Outcome back = wait([&](auto done) {
            // switchTo takes only a user id. The saved refresh token is used, not a password.
            m_switcher->switchTo(m_service.userId(QStringLiteral("admin_a")), this, done);
        });
        QVERIFY2(!back.failure, qPrintable(back.failure ? back.failure->code : QString()));
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("admin_a")));
        // And over again: each switch stored the newest refresh token of the account it left.
        const Outcome again = wait([&](auto done) {
            m_switcher->switchTo(m_service.userId(QStringLiteral("member_a")), this, done);
        });
        QVERIFY(!again.failure);
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("member_a")));
    }

    void revokedAccountAsksForThePassword()
    {
        QVERIFY(!login(QStringLiteral("user_b")).failure);
        const QString userB = m_service.userId(QStringLiteral("user_b"));
        // End every session of that user on the service, as an administrator would.
        QVERIFY(!m_service.sql(QStringLiteral("select auth.end_user_sessions('%1')").arg(userB)).isNull());
        QVERIFY(!login(QStringLiteral("member_a")).failure);

        const Outcome out = wait([&](auto done) {
            m_switcher->switchTo(userB, this, done);
        });
        QVERIFY(out.failure);
        // The failure is flagged as a missing saved account, and the main session stays on
        // member_a.
        QVERIFY(out.failure->savedAccountMissing);
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("member_a")));
        waitStoreIdle();
        QVERIFY(saved(userB)->needsLogin);

        // Marked as needing the password: asks at once, without a refresh.
        const int made = m_clientsMade;
        const Outcome second = wait([&](auto done) {
            m_switcher->switchTo(userB, this, done);
        });
        QVERIFY(second.failure && second.failure->savedAccountMissing);
        QVERIFY(!second.failure->service);
        // The second attempt still makes exactly one client, and its failure carries no service
        // error.
        QCOMPARE(m_clientsMade, made + 1);
    }

    void oneAtATime()
    {
        std::optional<Outcome> first;
        m_switcher->login(m_service.account(QStringLiteral("admin_a")),
            m_service.password(),
            this,
            [&first](const auto& s, const auto& f) {
                first = Outcome { s, f };
            });
        // Started while the first login is still running, this call must fail at once with
        // ACCOUNT_SWITCH_BUSY. The first login must then finish normally.
        const Outcome second = wait([&](auto done) {
            m_switcher->login(m_service.account(QStringLiteral("member_a")), m_service.password(), this, done);
        });
        QVERIFY(second.failure);
        QCOMPARE(second.failure->code, QStringLiteral("ACCOUNT_SWITCH_BUSY"));
        QTRY_VERIFY(first.has_value());
        QVERIFY(!first->failure);
    }

    void userChangedMeanwhileIsRefused()
    {
        QVERIFY(!login(QStringLiteral("admin_a")).failure);
        std::optional<Outcome> out;
        m_switcher->login(m_service.account(QStringLiteral("member_a")),
            m_service.password(),
            this,
            [&out](const auto& s, const auto& f) {
                out = Outcome { s, f };
            });
        // The main client signs out while the switch runs.
        bool signedOut = false;
        // signOut is issued right after the login starts, so the main user changes before the
        // switch finishes.
        m_main->signOut(this, [&signedOut](const auto&) {
            signedOut = true;
        });
        QTRY_VERIFY(out.has_value());
        QTRY_VERIFY(signedOut);
        QVERIFY(out->failure);
        // The switcher refuses to install the new session over a changed main client, and the main
        // client stays signed out.
        QCOMPARE(out->failure->code, QStringLiteral("ACTIVE_ACCOUNT_CHANGED"));
        QVERIFY(!m_main->currentSession());
        // The new account's tokens were remembered all the same.
        waitStoreIdle();
        QVERIFY(saved(m_service.userId(QStringLiteral("member_a"))));
    }

    void brokenStoreDoesNotStopSignIn()
    {
        // The saved-accounts JSON is corrupt and every write to the host fails. The login must
        // still succeed, so saved-account errors never block sign-in.
        m_host->values.insert(m_service.settings().savedAccountsKey(), QStringLiteral("{broken"));
        m_host->failWritesWith = QStringLiteral("SESSION_WRITE_FAILED");
        const Outcome out = login(QStringLiteral("admin_a"));
        QVERIFY(!out.failure);
        QCOMPARE(m_main->currentSession()->userId, m_service.userId(QStringLiteral("admin_a")));
    }
};

QTEST_GUILESS_MAIN(TestAccountSwitcher)
#include "TestAccountSwitcher.moc"
