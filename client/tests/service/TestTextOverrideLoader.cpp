/*
 * Runs the text override loader against the live service fixture. One client is signed in as the
 * member_a fixture account, the test edits the app_texts table through psql, and each load waits
 * for the loader's finished signal. The InterfaceTexts changed signal is counted to check two
 * things: a reload is applied only when the fetched labels or version differ, and a failed fetch
 * leaves the texts as they were.
 */
#include <QSignalSpy>
#include <QTest>

#include "core/common/InterfaceTexts.h"
#include "service/ServiceClient.h"
#include "service/TextOverrideLoader.h"
#include "support/LiveService.h"

class TestTextOverrideLoader : public QObject
{
    Q_OBJECT

private:
    LiveService m_service;
    std::unique_ptr<ServiceClient> m_client;

    void loadOnce(TextOverrideLoader& loader)
    {
        // The spy exists before load(), so a finished signal emitted during the call is still
        // recorded. The wait gives up after 15 seconds.
        QSignalSpy finished(&loader, &TextOverrideLoader::finished);
        loader.load();
        QVERIFY(finished.wait(15'000));
    }

private slots:
    void initTestCase()
    {
        if (!m_service.load()) {
            QFAIL("the local service fixture is not running");
        }
        m_client = std::make_unique<ServiceClient>(
            m_service.settings(), ServiceClientOptions { nullptr, QStringLiteral("sb-x"), true, 0, {} });
        bool done = false;
        m_client->signInWithPassword(m_service.settings().signinEmail(m_service.account(QStringLiteral("member_a"))),
            m_service.password(),
            this,
            [&done](const auto&) {
                done = true;
            });
        QTRY_VERIFY(done);
        QVERIFY(m_client->currentSession());
    }

    void cleanupTestCase()
    {
        // Puts the labels back to empty at version 1, so a later run starts from the same row.
        m_service.sql(QStringLiteral("update public.app_texts set labels = '{}'::jsonb, version = 1 where id"));
    }

    void appliesOnlyWhatChanged()
    {
        InterfaceTexts texts;
        TextOverrideLoader loader(m_client.get(), texts);
        QSignalSpy changed(&texts, &InterfaceTexts::changed);

        // sql() returns a null string only on failure, so a non-null result means the update ran.
        QVERIFY(!m_service.sql(QStringLiteral("update public.app_texts set labels = '{}'::jsonb, version = 1 where id"))
                     .isNull());
        loadOnce(loader);
        // Empty labels at version 1 cause no change signal on a fresh InterfaceTexts.
        QCOMPARE(changed.count(), 0);

        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.app_texts set labels = '{\"刷新\": \"重新读取\", \" 条\": \" "
                                         "项\"}'::jsonb, version = 2 where id"))
                     .isNull());
        loadOnce(loader);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(texts.lookup(QStringLiteral("刷新")), QStringLiteral("重新读取"));
        QCOMPARE(texts.lookup(QStringLiteral(" 条")), QStringLiteral(" 项"));

        // The same record again: no re-render.
        loadOnce(loader);
        QCOMPARE(changed.count(), 1);

        // Same version, other labels: applied.
        QVERIFY(!m_service
                     .sql(QStringLiteral("update public.app_texts set labels = '{\"刷新\": \"更新\"}'::jsonb where id"))
                     .isNull());
        loadOnce(loader);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(texts.lookup(QStringLiteral("刷新")), QStringLiteral("更新"));
        // A key absent from the newer labels falls back to its own text, so the earlier override
        // for it is not kept.
        QCOMPARE(texts.lookup(QStringLiteral(" 条")), QStringLiteral(" 条"));
    }

    void failuresKeepTheTexts()
    {
        InterfaceTexts texts;
        // Seeds an override at version 7 that the failed load must leave in place.
        texts.apply(QJsonObject { { QStringLiteral("刷新"), QStringLiteral("保留") } }, 7);
        ServiceSettings dead = m_service.settings();
        // Nothing listens on port 1 of the loopback address, so every request from this client
        // fails.
        dead.url = QUrl(QStringLiteral("http://127.0.0.1:1"));
        ServiceClient offline(dead, ServiceClientOptions { nullptr, QStringLiteral("sb-x"), false, 0, {} });
        TextOverrideLoader loader(&offline, texts);
        QSignalSpy changed(&texts, &InterfaceTexts::changed);
        loadOnce(loader);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(texts.lookup(QStringLiteral("刷新")), QStringLiteral("保留"));
    }
};

QTEST_GUILESS_MAIN(TestTextOverrideLoader)
#include "TestTextOverrideLoader.moc"
