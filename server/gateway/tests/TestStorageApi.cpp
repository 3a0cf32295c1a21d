/*
 * Exercises authenticated downloads from the archive-images bucket through the running gateway.
 * initTestCase signs in two fixture accounts and, through addImage, plants one image row with
 * status ready and one with status removed, each backed by a file on disk. The slots then check
 * that the member gets the ready file. Other accounts, removed rows, missing tokens, stray files
 * and paths that try to leave the bucket must all be refused without exposing the file.
 */
#include "support/ServiceFixture.h"

#include <filesystem>

class TestStorageApi : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;
    std::string m_memberToken;
    std::string m_userBToken;
    std::string m_readyPath;
    std::string m_removedPath;
    std::string m_content;

    // Inserts an item in building A as superuser, then an archive_images row whose object path is
    // building/item/<item id>/<image id>.jpg. It then writes m_content to that path under the data
    // folder's storage/archive-images directory and returns the path.
    std::string addImage(const std::string& status)
    {
        const std::string item = m_service.sql("insert into public.items (building_id, name, unit, tracking_mode) "
                                               "values ($1::uuid, '相机', '台', 'individual') "
                                               "returning id",
            { m_service.buildingA });
        const std::string image = m_service.sql("select gen_random_uuid()");
        const std::string path = m_service.buildingA + "/item/" + item + "/" + image + ".jpg";
        m_service.sql("insert into public.archive_images (id, building_id, item_id, object_path, status) "
                      "values ($1::uuid, $2::uuid, $3::uuid, $4, $5)",
            { image, m_service.buildingA, item, path, status });
        const auto file =
            std::filesystem::path(m_service.state["data"].get<std::string>()) / "storage" / "archive-images" / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << m_content;
        return path;
    }

    httplib::Result fetch(const std::string& rawPath, const std::string& token) const
    {
        auto client = m_service.client();
        // Turns off client-side encoding so percent sequences and dots in rawPath reach the server
        // exactly as written.
        client.set_url_encode(false);
        return client.Get(
            ("/storage/v1/object/authenticated/archive-images/" + rawPath).c_str(), m_service.headers(token));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
        auto member = m_service.signIn("member_a");
        auto userB = m_service.signIn("user_b");
        QVERIFY(member && userB);
        m_memberToken = member->accessToken;
        m_userBToken = userB->accessToken;
        // Four fixed bytes followed by 1000 'j' characters; membersDownloadReadyObjects compares
        // the response body against this.
        m_content = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, 'j');
        m_readyPath = addImage("ready");
        m_removedPath = addImage("removed");
    }

    void membersDownloadReadyObjects()
    {
        auto res = fetch(m_readyPath, m_memberToken);
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        QCOMPARE(res->get_header_value("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(res->body, m_content);
    }

    void othersDoNot()
    {
        // A user outside the building gets 404, not 403.
        QCOMPARE(fetch(m_readyPath, m_userBToken)->status, 404);
        QCOMPARE(fetch(m_removedPath, m_memberToken)->status, 404);
        QCOMPARE(fetch(m_readyPath, "")->status, 401);
        // A file lying in the bucket without a visible row is not served either.
        const std::string stray = m_service.buildingA + "/stray.jpg";
        // No directories are created here; building A's folder already exists because initTestCase
        // ran addImage.
        std::ofstream(
            std::filesystem::path(m_service.state["data"].get<std::string>()) / "storage" / "archive-images" / stray)
            << m_content;
        QCOMPARE(fetch(stray, m_memberToken)->status, 404);
    }

    void pathsLeavingTheBucketAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << "../../secrets.json";
        QTest::newRow("encoded parent") << "%2e%2e/%2e%2e/secrets.json";
        QTest::newRow("encoded slash") << "x/..%2f..%2f..%2fsecrets.json";
        QTest::newRow("double encoded") << "%252e%252e/%252e%252e/secrets.json";
        QTest::newRow("backslash") << "..%5c..%5csecrets.json";
        QTest::newRow("nul") << "x.jpg%00.png";
        QTest::newRow("absolute") << "%2fetc%2fpasswd";
        QTest::newRow("empty") << "";
    }

    void pathsLeavingTheBucketAreRefused()
    {
        QFETCH(QString, path);
        auto res = fetch(path.toStdString(), m_memberToken);
        QVERIFY(res);
        // Either 400 or 404 is accepted, and the body must not contain the text jwt_secret.
        QVERIFY2(res->status == 400 || res->status == 404, std::to_string(res->status).c_str());
        QVERIFY(res->body.find("jwt_secret") == std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestStorageApi)
#include "TestStorageApi.moc"
