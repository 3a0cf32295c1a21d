/*
 * Exercises the account-admin endpoint against a running gateway fixture. initTestCase signs in as
 * an admin and a member of building A and as a user of building B, and every test reuses those
 * tokens. The tests cover listing, idempotent creation with a sign-in by the new account, updates,
 * a table of refusals, and two failure paths that briefly change database rows through the fixture
 * and then restore them. Each request is a JSON POST to one path carrying an action field, and
 * errors are compared as exact {"error": code} bodies.
 */
#include "support/ServiceFixture.h"

#include <QUuid>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

const std::string path = "/functions/v1/account-admin";

// Gives a fresh UUID on every call, so separate requests count as separate operations; to repeat
// an operation, the test resends the same request object.
std::string newOperationId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Takes the object by value and returns the copy with one key set, so the caller's request stays
// unchanged while one field is varied.
nlohmann::json with(nlohmann::json object, const std::string& key, const nlohmann::json& value)
{
    object[key] = value;
    return object;
}

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

class TestAccountAdminApi : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_service;
    // Access tokens of admin_a, member_a and user_b, set once in initTestCase.
    std::string m_admin;
    std::string m_member;
    std::string m_otherBuilding;

    httplib::Result call(const nlohmann::json& request, const std::string& token) const
    {
        return m_service.post(path, request.dump(), token);
    }

    // Each result carries its own operation_id, so two results of this helper never replay each
    // other.
    nlohmann::json createRequest(const std::string& name, const std::string& role) const
    {
        return { { "action", "create" },
            { "building_id", m_service.buildingA },
            { "operation_id", newOperationId() },
            { "display_name", name },
            { "role", role } };
    }

    // Returns JSON null when the request fails or is not 200, so the caller's is_array check fails
    // instead of the test throwing on a missing key.
    nlohmann::json listOfA() const
    {
        auto res = call({ { "action", "list" }, { "building_id", m_service.buildingA } }, m_admin);
        if (!res || res->status != 200) {
            return nlohmann::json();
        }
        return jsonBody(res)["accounts"];
    }

    // Linear search by account_number; returns JSON null when no entry matches.
    static nlohmann::json accountNumbered(const nlohmann::json& accounts, const std::string& number)
    {
        for (const auto& account : accounts) {
            if (account["account_number"] == number) {
                return account;
            }
        }
        return nlohmann::json();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
        auto admin = m_service.signIn("admin_a");
        auto member = m_service.signIn("member_a");
        auto other = m_service.signIn("user_b");
        QVERIFY(admin && member && other);
        m_admin = admin->accessToken;
        m_member = member->accessToken;
        m_otherBuilding = other->accessToken;
    }

    void adminListsTheBuildingsAccounts()
    {
        const auto accounts = listOfA();
        QVERIFY(accounts.is_array());
        // The whole entry is compared, so any extra or missing field in a listed account fails the
        // test.
        const auto admin = accountNumbered(accounts, m_service.account("admin_a"));
        QCOMPARE(admin,
            (nlohmann::json { { "id", m_service.profileOf("admin_a") },
                { "display_name", "管理员甲" },
                { "account_number", m_service.account("admin_a") },
                { "role", "admin" },
                { "is_active", true } }));
        QCOMPARE(accountNumbered(accounts, m_service.account("member_a"))["role"], nlohmann::json("member"));
        // A member of building B must not appear in building A's list.
        QVERIFY(accountNumbered(accounts, m_service.account("user_b")).is_null());
    }

    void createIsIdempotentAndTheAccountSignsIn()
    {
        // The spaces around the name must be trimmed in the answer, as the display_name check
        // below expects.
        const auto request = createRequest(" 新成员 ", "member");
        auto first = call(request, m_admin);
        QVERIFY(first);
        QCOMPARE(first->status, 200);
        const auto created = jsonBody(first);
        QCOMPARE(created["display_name"], nlohmann::json("新成员"));
        QCOMPARE(created["role"], nlohmann::json("member"));
        QCOMPARE(created["is_active"], nlohmann::json(true));
        const std::string number = created["account_number"];
        const std::string password = created["initial_password"];
        // The account number must be the prefix 251025 followed by four digits. The password must
        // be four dash-separated groups of four characters, drawn from capitals and digits without
        // I, O, 0 and 1.
        QVERIFY2(std::regex_match(number, std::regex("251025[0-9]{4}")), number.c_str());
        QVERIFY(std::regex_match(password, std::regex("[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){3}")));

        // Replaying the same request with the same operation_id must return the identical body,
        // password included, and leave exactly one profile with that number.
        auto again = call(request, m_admin);
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QCOMPARE(jsonBody(again), created);
        QCOMPARE(m_service.sql("select count(*) from public.profiles where account_number = $1", { number }),
            std::string("1"));

        // The same operation_id with a different display name is a conflict, not a second account.
        auto conflict = call(with(request, "display_name", "别的名字"), m_admin);
        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(jsonBody(conflict), (nlohmann::json { { "error", "IDEMPOTENCY_CONFLICT" } }));

        // The sign-in address uses the domain from the service's settings.
        auto signIn = m_service.post("/auth/v1/token?grant_type=password",
            nlohmann::json { { "email", number + "@" + m_service.domain }, { "password", password } }.dump());
        QVERIFY(signIn);
        QCOMPARE(signIn->status, 200);
        // The user id returned by the sign-in must equal the profile's auth_user_id.
        QCOMPARE(jsonBody(signIn)["user"]["id"].get<std::string>(),
            m_service.sql(
                "select auth_user_id from public.profiles where id = $1::uuid", { created["id"].get<std::string>() }));

        // Neither the service's nor the database's log ever holds the password.
        const std::string root = m_service.state["root"];
        const std::string data = m_service.state["data"];
        // Searches the service's stdout and stderr files and the database log for the plaintext
        // password.
        for (const std::string& log : { root + "/run.out", root + "/run.err", data + "/postgres.log" }) {
            QVERIFY2(fileText(log).find(password) == std::string::npos, log.c_str());
        }
    }

    void updateChangesNameRoleAndActivity()
    {
        auto created = call(createRequest("待更新", "member"), m_admin);
        QVERIFY(created && created->status == 200);
        const auto account = jsonBody(created);
        // Changes name, role and activity at once, then checks that the answer and the building's
        // list agree.
        const nlohmann::json request = { { "action", "update" },
            { "building_id", m_service.buildingA },
            { "operation_id", newOperationId() },
            { "profile_id", account["id"] },
            { "display_name", "已更新" },
            { "role", "admin" },
            { "is_active", false } };
        auto updated = call(request, m_admin);
        QVERIFY(updated);
        QCOMPARE(updated->status, 200);
        const nlohmann::json expected = { { "id", account["id"] },
            { "display_name", "已更新" },
            { "account_number", account["account_number"] },
            { "role", "admin" },
            { "is_active", false } };
        QCOMPARE(jsonBody(updated), expected);
        QCOMPARE(accountNumbered(listOfA(), account["account_number"]), expected);
    }

    void refusals()
    {
        // Each case is a raw body and a token; the loop checks both the status and the exact error
        // body.
        struct Case
        {
            const char* name;
            std::string body;
            std::string token;
            int status;
            std::string error;
        };
        const std::string a = m_service.buildingA;
        // Builds a new update body for the given profile and role, with its own operation_id each
        // time.
        const auto update = [&](const std::string& profile, const std::string& role, bool active) {
            return nlohmann::json {
                { "action", "update" },
                { "building_id", a },
                { "operation_id", newOperationId() },
                { "profile_id", profile },
                { "display_name", "x" },
                { "role", role },
                { "is_active", active }
            }.dump();
        };
        const std::string list = nlohmann::json { { "action", "list" }, { "building_id", a } }.dump();
        // Rejected authentication gives 401, a valid caller without admin rights in the named
        // building 403, malformed bodies 400, a profile with no membership in building A 404, and
        // an admin changing its own role away from admin 400 SELF_ADMIN_REQUIRED.
        const std::vector<Case> cases = {
            { "no token", list, "", 401, "UNAUTHENTICATED" },
            { "publishable key as token", list, m_service.apikey, 401, "UNAUTHENTICATED" },
            { "damaged token", list, m_admin + "x", 401, "UNAUTHENTICATED" },
            { "member lists", list, m_member, 403, "FORBIDDEN" },
            { "member creates", createRequest("x", "member").dump(), m_member, 403, "FORBIDDEN" },
            { "caller of another building", list, m_otherBuilding, 403, "FORBIDDEN" },
            { "admin in a building it does not administer",
                with(createRequest("x", "member"), "building_id", m_service.buildingB).dump(),
                m_admin,
                403,
                "FORBIDDEN" },
            { "array body", "[1]", m_admin, 400, "INVALID_REQUEST" },
            { "string body", "\"list\"", m_admin, 400, "INVALID_REQUEST" },
            { "broken json", "{\"action\":", m_admin, 400, "INVALID_REQUEST" },
            { "empty body", "", m_admin, 400, "INVALID_REQUEST" },
            { "unknown action",
                nlohmann::json { { "action", "delete" }, { "building_id", a } }.dump(),
                m_admin,
                400,
                "INVALID_REQUEST" },
            { "building id not a uuid",
                nlohmann::json { { "action", "list" }, { "building_id", "A" } }.dump(),
                m_admin,
                400,
                "INVALID_REQUEST" },
            { "profile without membership here",
                update(m_service.profileOf("user_b"), "member", true),
                m_admin,
                404,
                "NOT_FOUND" },
            { "admin demotes itself",
                update(m_service.profileOf("admin_a"), "member", true),
                m_admin,
                400,
                "SELF_ADMIN_REQUIRED" },
        };
        // The case name and the actual status or body go into the failure message, so a failing
        // row names itself.
        for (const Case& c : cases) {
            auto res = m_service.post(path, c.body, c.token);
            QVERIFY2(res, c.name);
            QVERIFY2(res->status == c.status, (std::string(c.name) + ": " + std::to_string(res->status)).c_str());
            QVERIFY2(jsonBody(res) == nlohmann::json({ { "error", c.error } }),
                (std::string(c.name) + ": " + res->body).c_str());
        }
    }

    void missingApiKeyIsUnauthenticated()
    {
        // Goes through the raw client with only the Authorization header, so no apikey header is
        // sent; a valid admin token alone must still give 401.
        httplib::Headers headers { { "Authorization", "Bearer " + m_admin } };
        auto res = m_service.client().Post(path.c_str(),
            headers,
            nlohmann::json { { "action", "list" }, { "building_id", m_service.buildingA } }.dump(),
            "application/json");
        QVERIFY(res);
        QCOMPARE(res->status, 401);
        QCOMPARE(jsonBody(res), (nlohmann::json { { "error", "UNAUTHENTICATED" } }));
    }

    void exhaustedAccountNumbers()
    {
        // Borrow the last number of the range for a moment.
        const std::string profile = m_service.profileOf("user_b");
        // Giving another profile the number 2510250999 makes the range count as used up for the
        // create below.
        m_service.sql("update public.profiles set account_number = '2510250999' where id = $1::uuid", { profile });
        auto res = call(createRequest("x", "member"), m_admin);
        // The number is put back before any assertion, so a failed check cannot leave the borrowed
        // number in place.
        m_service.sql("update public.profiles set account_number = $2 where id = $1::uuid",
            { profile, m_service.account("user_b") });
        QVERIFY(res);
        QCOMPARE(res->status, 409);
        QCOMPARE(jsonBody(res), (nlohmann::json { { "error", "ACCOUNT_NUMBER_EXHAUSTED" } }));
    }

    void internalFailureIsGeneric()
    {
        // Without a usable secret no initial password can be derived: the database raises an
        // internal error, not a refusal; the log names only its SQLSTATE.
        const std::string secret =
            m_service.sql("select value from korvane_admin.settings where key = 'account_password_secret'");
        m_service.sql("update korvane_admin.settings set value = 'unusable' where key = 'account_password_secret'");
        auto res = call(createRequest("不会建立", "member"), m_admin);
        // As above, the secret is restored before the assertions run.
        m_service.sql("update korvane_admin.settings set value = $1 where key = 'account_password_secret'", { secret });
        QVERIFY(res);
        QCOMPARE(res->status, 500);
        QCOMPARE(jsonBody(res), (nlohmann::json { { "error", "ACCOUNT_SERVICE_ERROR" } }));
        const std::string log = fileText(m_service.state["root"].get<std::string>() + "/run.err");
        // The log must name SQLSTATE XX000 and must not contain the requested display name.
        QVERIFY(log.find("account service error XX000") != std::string::npos);
        QVERIFY(log.find("不会建立") == std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestAccountAdminApi)
#include "TestAccountAdminApi.moc"
