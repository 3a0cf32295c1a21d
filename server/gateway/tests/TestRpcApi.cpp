/*
 * Runs end-to-end calls to database functions through /rest/v1/rpc/<name> with a signed-in
 * member's token. Each call posts a JSON object whose keys name the function's arguments. The ping
 * function echoes its request and the caller's id and role, or raises a chosen SQLSTATE when
 * asked. The tests check the status mapped from each SQLSTATE, the error codes for bad paths,
 * arguments, bodies and missing tokens, the size limit on bodies, and that internal error text
 * does not reach the client.
 */
#include "support/ServiceFixture.h"

class TestRpcApi : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;
    std::string m_token;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
        auto session = m_service.signIn("member_a");
        QVERIFY(session);
        // The token is stored for every later slot, which cannot run without it.
        m_token = session->accessToken;
    }

    void callsWithNamedArgumentAndClaims()
    {
        // The body's single key p_request names the function argument, and its value is passed as
        // JSON.
        auto res =
            m_service.post("/rest/v1/rpc/ping", "{\"p_request\":{\"kind\":\"x\",\"n\":[1,2],\"名\":\"值\"}}", m_token);
        QVERIFY(res);
        QCOMPARE(res->status, 200);
        const auto body = jsonBody(res);
        QCOMPARE(body["pong"].get<bool>(), true);
        // uid and role come from the token's claims, not from the request body.
        QCOMPARE(body["uid"].get<std::string>(), m_service.userId("member_a"));
        QCOMPARE(body["role"].get<std::string>(), std::string("authenticated"));
        // A non-ASCII key and value survive the round trip.
        QCOMPARE(body["echo"]["名"].get<std::string>(), std::string("值"));
    }

    void refusalsMapToStatuses_data()
    {
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<int>("status");
        // Expected mapping: raised application errors, not-null, check, bad text representation
        // and out-of-range give 400. Unique and foreign key conflicts give 409, and missing rights
        // give 403.
        QTest::newRow("application") << "P0001" << 400;
        QTest::newRow("unique") << "23505" << 409;
        QTest::newRow("foreign key") << "23503" << 409;
        QTest::newRow("not null") << "23502" << 400;
        QTest::newRow("check") << "23514" << 400;
        QTest::newRow("text representation") << "22P02" << 400;
        QTest::newRow("out of range") << "22003" << 400;
        QTest::newRow("rights") << "42501" << 403;
    }

    void refusalsMapToStatuses()
    {
        QFETCH(QString, sqlstate);
        QFETCH(int, status);
        // fail sets the message and sqlstate sets the code that ping raises with.
        const nlohmann::json request = { { "p_request",
            { { "fail", "VERSION_CONFLICT" }, { "sqlstate", sqlstate.toStdString() } } } };
        auto res = m_service.post("/rest/v1/rpc/ping", request.dump(), m_token);
        QVERIFY(res);
        QCOMPARE(res->status, status);
        const auto body = jsonBody(res);
        QCOMPARE(QString::fromStdString(body["code"].get<std::string>()), sqlstate);
        // The raised message passes through unchanged, unlike in the internal-error case below.
        QCOMPARE(body["message"].get<std::string>(), std::string("VERSION_CONFLICT"));
        QVERIFY(body.contains("details") && body.contains("hint"));
    }

    void requestFaults()
    {
        struct Case
        {
            const char* name;
            std::string path;
            std::string body;
            std::string token;
            int status;
            std::string code;
        };
        // An unknown argument name gives the same 404 and PGRST202 as an unknown function, and so
        // does a function that exists outside the exposed schema. Bodies that are not valid JSON,
        // or not an object, give 400 and PGRST102.
        const std::vector<Case> cases = {
            { "anonymous", "/rest/v1/rpc/ping", "{\"p_request\":{}}", "", 401, "42501" },
            { "unknown function", "/rest/v1/rpc/no_such_function", "{}", m_token, 404, "PGRST202" },
            { "unknown argument", "/rest/v1/rpc/ping", "{\"p_other\":{}}", m_token, 404, "PGRST202" },
            { "function outside the exposed schema",
                "/rest/v1/rpc/create_building",
                "{\"p_name\":\"x\"}",
                m_token,
                404,
                "PGRST202" },
            { "bad json", "/rest/v1/rpc/ping", "{\"p_request\":", m_token, 400, "PGRST102" },
            { "not an object", "/rest/v1/rpc/ping", "[1]", m_token, 400, "PGRST102" },
        };
        for (const Case& c : cases) {
            auto res = m_service.post(c.path, c.body, c.token);
            QVERIFY2(res, c.name);
            QVERIFY2(res->status == c.status, (std::string(c.name) + ": " + std::to_string(res->status)).c_str());
            QVERIFY2(jsonBody(res)["code"] == c.code, (std::string(c.name) + ": " + res->body).c_str());
        }
    }

    void oversizedBodyIsRefusedUnread()
    {
        // About 2 MiB of payload: 2 * 1024 * 1024 characters plus the JSON around them.
        const std::string huge = "{\"p_request\":{\"x\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}}";
        auto res = m_service.post("/rest/v1/rpc/ping", huge, m_token);
        QVERIFY(res);
        QCOMPARE(res->status, 413);
        QCOMPARE(jsonBody(res)["code"].get<std::string>(), std::string("PGRST413"));
    }

    void internalErrorsStayInside()
    {
        m_service.sql(R"sql(
            create or replace function public.test_only_internal_error(p_request jsonb) returns jsonb
            language plpgsql as $$
            begin
                raise exception using errcode = 'XX000', message = 'secret internals: select encrypted_password';
            end $$)sql");
        m_service.sql("grant execute on function public.test_only_internal_error(jsonb) to authenticated");
        // The gateway learns about new functions when a name misses its whitelist.
        QTest::qWait(2100);
        // The 2.1 second wait comes before this first call to the new name.
        auto res = m_service.post("/rest/v1/rpc/test_only_internal_error", "{\"p_request\":{}}", m_token);
        QVERIFY(res);
        QCOMPARE(res->status, 500);
        // The function's own message text must not appear in the body.
        QVERIFY(res->body.find("secret") == std::string::npos);
        QVERIFY(res->body.find("encrypted_password") == std::string::npos);
        // The SQLSTATE still comes through even though the message does not.
        QCOMPARE(jsonBody(res)["code"].get<std::string>(), std::string("XX000"));
        // Drops the test function so that it does not remain in the public schema.
        m_service.sql("drop function public.test_only_internal_error(jsonb)");
    }
};

QTEST_GUILESS_MAIN(TestRpcApi)
#include "TestRpcApi.moc"
