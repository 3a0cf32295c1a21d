/*
 * Checks the auth endpoints and token validation of the running gateway fixture. It covers
 * password sign-in and the claims inside the access token, identical answers for every kind of
 * wrong credential, and malformed grant requests. It also tests refresh-token rotation with its
 * grace window and reuse detection, and local logout. Finally it confirms that forged, tampered,
 * expired or over-privileged tokens are refused, as are requests with a missing or wrong apikey
 * header. The fixture is loaded once, and each test signs in afresh so sessions do not affect one
 * another.
 */
#include "auth/Crypto.h"
#include "auth/Jwt.h"
#include "cluster/DataFolder.h"
#include "support/ServiceFixture.h"

#include <thread>

class TestAuthApi : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;

    // Posts a refresh_token grant with the token in the JSON body.
    httplib::Result refresh(const std::string& token) const
    {
        return m_service.post(
            "/auth/v1/token?grant_type=refresh_token", nlohmann::json { { "refresh_token", token } }.dump());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
    }

    void passwordSignInAnswersASession()
    {
        auto session = m_service.signIn("member_a");
        QVERIFY(session);
        const auto& body = session->body;
        QCOMPARE(body["token_type"].get<std::string>(), std::string("bearer"));
        QVERIFY(body["expires_in"].get<int>() > 0);
        // expires_at is an absolute Unix time, so it must lie after the current time.
        QVERIFY(body["expires_at"].get<long long>() > std::time(nullptr));
        QCOMPARE(session->userId, m_service.userId("member_a"));
        QCOMPARE(body["user"]["email"].get<std::string>(), m_service.email("member_a"));
        QCOMPARE(body["user"]["role"].get<std::string>(), std::string("authenticated"));
        // The password hash must never appear in the user object.
        QVERIFY(!body["user"].contains("encrypted_password"));

        // The access token carries the claims row security reads.
        const auto dot1 = session->accessToken.find('.');
        const auto dot2 = session->accessToken.find('.', dot1 + 1);
        std::string payload;
        QVERIFY(korvane::crypto::base64UrlDecode(session->accessToken.substr(dot1 + 1, dot2 - dot1 - 1), payload));
        const auto claims = nlohmann::json::parse(payload);
        QCOMPARE(claims["sub"].get<std::string>(), session->userId);
        QCOMPARE(claims["role"].get<std::string>(), std::string("authenticated"));
        QCOMPARE(claims["aud"].get<std::string>(), std::string("authenticated"));
        QVERIFY(claims.contains("session_id") && claims.contains("exp") && claims.contains("iat"));
    }

    void wrongCredentialsLookTheSame_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // The test appends the fixture's domain to each email prefix; all three rows must produce
        // the same exact body.
        QTest::newRow("wrong password") << "1000000002@"
                                        << "not-the-password";
        QTest::newRow("unknown account") << "1999999999@"
                                         << "fixture-password-1";
        QTest::newRow("empty password") << "1000000002@"
                                        << "";
    }

    void wrongCredentialsLookTheSame()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        auto res = m_service.post("/auth/v1/token?grant_type=password",
            nlohmann::json {
                { "email", email.toStdString() + m_service.domain }, { "password", password.toStdString() } }
                .dump());
        QVERIFY(res);
        QCOMPARE(res->status, 400);
        // The raw body is compared as text, so field order and spelling must match exactly.
        QCOMPARE(
            res->body, std::string(R"({"error":"invalid_grant","error_description":"Invalid login credentials"})"));
    }

    void malformedGrantRequests()
    {
        struct Case
        {
            std::string query;
            std::string body;
        };
        // The cases are unparsable JSON, an array, a non-string email, an unsupported grant type,
        // and a refresh body without refresh_token; each must get 400 with an error field.
        for (const Case& c : { Case { "grant_type=password", "{not json" },
                 Case { "grant_type=password", "[]" },
                 Case { "grant_type=password", R"({"email":1,"password":"x"})" },
                 Case { "grant_type=implicit", R"({"email":"a@b","password":"x"})" },
                 Case { "grant_type=refresh_token", R"({"token":"x"})" } }) {
            auto res = m_service.post("/auth/v1/token?" + c.query, c.body);
            QVERIFY(res);
            QCOMPARE(res->status, 400);
            QVERIFY2(jsonBody(res).contains("error"), c.body.c_str());
        }
    }

    void refreshRotatesAndDetectsReuse()
    {
        auto first = m_service.signIn("member_a");
        QVERIFY(first);
        auto r1 = refresh(first->refreshToken);
        QVERIFY(r1);
        QCOMPARE(r1->status, 200);
        // Reads the refresh answer as a session, the same shape sign-in returns.
        const auto second = ServiceFixture::session(r1->body);
        QVERIFY(second.refreshToken != first->refreshToken);
        QCOMPARE(second.userId, first->userId);

        // Two windows refreshing with the same token at once: the late one still succeeds.
        auto late = refresh(first->refreshToken);
        QVERIFY(late);
        QCOMPARE(late->status, 200);

        // After the grace window, reusing a rotated token is treated as theft: the family is revoked.
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        auto replay = refresh(first->refreshToken);
        QVERIFY(replay);
        QCOMPARE(replay->status, 400);
        QCOMPARE(jsonBody(replay)["error"].get<std::string>(), std::string("invalid_grant"));
        // Revoking the family also invalidates the token issued by the first rotation.
        auto afterRevocation = refresh(second.refreshToken);
        QVERIFY(afterRevocation);
        QCOMPARE(afterRevocation->status, 400);

        auto unknown = refresh("this-token-was-never-issued-by-anyone");
        QVERIFY(unknown);
        QCOMPARE(unknown->status, 400);
    }

    void logoutEndsTheSession()
    {
        auto session = m_service.signIn("member_a");
        QVERIFY(session);
        auto user = m_service.get("/auth/v1/user", session->accessToken);
        QVERIFY(user);
        QCOMPARE(user->status, 200);
        QCOMPARE(jsonBody(user)["id"].get<std::string>(), session->userId);

        // A local logout ends only this session: its refresh token is refused and its access token
        // gets 403 at /auth/v1/user.
        auto out = m_service.post("/auth/v1/logout?scope=local", "", session->accessToken);
        QVERIFY(out);
        QCOMPARE(out->status, 204);
        auto refused = refresh(session->refreshToken);
        QVERIFY(refused);
        QCOMPARE(refused->status, 400);
        auto gone = m_service.get("/auth/v1/user", session->accessToken);
        QVERIFY(gone);
        QCOMPARE(gone->status, 403);

        // Another session of the same account is untouched by a local logout.
        auto other = m_service.signIn("member_a");
        QVERIFY(other);
        QCOMPARE(m_service.get("/auth/v1/user", other->accessToken)->status, 200);

        // Without an access token, logout answers 401.
        auto anonymous = m_service.post("/auth/v1/logout?scope=local", "");
        QVERIFY(anonymous);
        QCOMPARE(anonymous->status, 401);
    }

    void tokensAndKeysAreChecked()
    {
        auto session = m_service.signIn("member_a");
        QVERIFY(session);
        // Forty-eight 'k' bytes, a key the service does not hold, so this signature cannot verify.
        const std::string forgedKey(48, 'k');
        const auto now = std::time(nullptr);
        const nlohmann::json claims = { { "sub", session->userId },
            { "role", "authenticated" },
            { "aud", "authenticated" },
            { "exp", now + 600 },
            { "session_id", "" } };
        std::string tampered = session->accessToken;
        // Swaps one character near the end, inside the signature, between 'A' and 'B', so the
        // character always changes.
        tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';

        // Signed with the service's own key, but expired or claiming a role it may not take.
        const std::string realKey = korvane::DataFolder(m_service.state["data"].get<std::string>()).signingKey();
        auto expiredClaims = claims;
        expiredClaims["exp"] = now - 1;
        auto serviceClaims = claims;
        serviceClaims["role"] = "service_role";

        struct Case
        {
            const char* name;
            std::string token;
        };
        for (const Case& c : { Case { "forged signature", korvane::jwt::sign(claims, forgedKey) },
                 Case { "tampered", tampered },
                 Case { "garbage", "not.a.token" },
                 Case { "expired", korvane::jwt::sign(expiredClaims, realKey) },
                 Case { "service role", korvane::jwt::sign(serviceClaims, realKey) } }) {
            // Each bad token is tried on both a REST read and the auth user endpoint, and every
            // attempt must give 401.
            for (const char* path : { "/rest/v1/buildings?select=*", "/auth/v1/user" }) {
                auto res = m_service.get(path, c.token);
                QVERIFY(res);
                QVERIFY2(res->status == 401, (std::string(c.name) + " " + path).c_str());
            }
        }

        // These requests go through the raw client with explicit headers. They show that a valid
        // token with no apikey, or with an apikey other than the configured one, is refused, and
        // that sign-in also requires the key.
        auto client = m_service.client();
        auto noKey = client.Get("/rest/v1/buildings", { { "Authorization", "Bearer " + session->accessToken } });
        QVERIFY(noKey);
        QCOMPARE(noKey->status, 401);
        auto wrongKey = client.Get("/rest/v1/buildings",
            { { "apikey", "sb_publishable_SomethingElse0000000000000000000" },
                { "Authorization", "Bearer " + session->accessToken } });
        QVERIFY(wrongKey);
        QCOMPARE(wrongKey->status, 401);
        auto signInWithoutKey = client.Post("/auth/v1/token?grant_type=password",
            nlohmann::json { { "email", m_service.email("member_a") }, { "password", m_service.password } }.dump(),
            "application/json");
        QVERIFY(signInWithoutKey);
        QCOMPARE(signInWithoutKey->status, 401);
    }
};

QTEST_GUILESS_MAIN(TestAuthApi)
#include "TestAuthApi.moc"
