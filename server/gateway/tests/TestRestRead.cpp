/*
 * Runs end-to-end reads against a live gateway fixture with two signed-in users: a member of the
 * buildings created here and a second user who is not a member of them. Each test creates its own
 * building with newBuilding, fills it through direct SQL on the fixture, then reads through
 * /rest/v1 and checks rows, statuses and the Content-Range header. The cases cover keyset paging
 * with exact counts, row security per caller, filter operators and or/and cursor trees,
 * single-object responses, and requests whose names or values carry SQL text. initTestCase must
 * succeed first, because every other slot uses the tokens it stores.
 */
#include "support/ServiceFixture.h"

#include <set>

namespace {

// Assumes the request got a response. The value has the form "start-end/total", with * for an
// empty range or for a total that was not counted.
std::string contentRange(const httplib::Result& res)
{
    return res->get_header_value("Content-Range");
}

} // namespace

class TestRestRead : public QObject
{
    Q_OBJECT

private:
    // Shared by every slot and loaded once in initTestCase.
    ServiceFixture m_service;
    std::string m_memberToken;
    std::string m_userBToken;

    // Inserts count rows for the building in one statement with generate_series, and returns the
    // inserted count as text from the fixture.
    std::string addItems(const std::string& building, int count) const
    {
        return m_service.sql("with i as (insert into public.items (building_id, name, unit, tracking_mode) "
                             "select $1::uuid, '物品 ' || n, '个', 'quantity' from generate_series(1, $2::int) n "
                             "returning 1) select count(*) from i",
            { building, std::to_string(count) });
    }

    /** Reads items of a building the way the archive reader does: keyset pages of 500 with exact counts. */
    std::vector<std::vector<std::string>> readPages(const std::string& building) const
    {
        // Holds one vector of ids per page, in the order the pages were read.
        std::vector<std::vector<std::string>> pages;
        std::string cursor;
        // Reads at most ten pages (5000 rows), so a count that never matches a page cannot keep
        // the loop going forever.
        for (int guard = 0; guard < 10; ++guard) {
            std::string path =
                "/rest/v1/items?select=*&building_id=eq." + building + "&deleted_at=is.null&order=id.asc&limit=500";
            if (!cursor.empty()) {
                // The cursor is the last id of the previous page, so only rows after it are
                // returned and counted.
                path += "&id=gt." + cursor;
            }
            auto res = m_service.get(path, m_memberToken, { { "Prefer", "count=exact" } });
            if (!res || res->status != 200) {
                qFatal("page read failed");
            }
            const auto rows = jsonBody(res);
            const std::string range = contentRange(res);
            // The total is the text after the slash, for example 501 from "0-499/501".
            const long long total = std::stoll(range.substr(range.find('/') + 1));
            std::vector<std::string> ids;
            for (const auto& row : rows) {
                ids.push_back(row["id"]);
            }
            pages.push_back(ids);
            // The total counts the rows after the cursor, so a page that holds all of them is the
            // last. With 501 rows, page one has 500 ids and a total of 501, so reading goes on;
            // page two has 1 id and a total of 1, so it stops. With exactly 500 rows, the first
            // page already ends the loop.
            if (static_cast<long long>(ids.size()) == total || ids.empty()) {
                break;
            }
            cursor = ids.back();
        }
        return pages;
    }

private slots:
    void initTestCase()
    {
        // Fails this slot with a message when the fixture cannot be loaded.
        QVERIFY2(m_service.load(), "the gateway_service fixture is not running");
        auto member = m_service.signIn("member_a");
        auto userB = m_service.signIn("user_b");
        QVERIFY(member && userB);
        m_memberToken = member->accessToken;
        m_userBToken = userB->accessToken;
    }

    void keysetPagesWithExactCounts()
    {
        const std::string exactly500 = m_service.newBuilding("分页 500", { "member_a" });
        // Exactly one full page must not trigger an extra empty read.
        addItems(exactly500, 500);
        auto pages = readPages(exactly500);
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(pages[0].size(), std::size_t(500));

        const std::string with501 = m_service.newBuilding("分页 501", { "member_a" });
        addItems(with501, 501);
        pages = readPages(with501);
        QCOMPARE(pages.size(), std::size_t(2));
        QCOMPARE(pages[0].size(), std::size_t(500));
        QCOMPARE(pages[1].size(), std::size_t(1));
        // Every key is after the previous one in the client's text order, and none repeats.
        std::vector<std::string> all = pages[0];
        all.push_back(pages[1][0]);
        // is_sorted uses std::string ordering, so this check holds only if the server's id.asc
        // order agrees with it byte by byte.
        QVERIFY(std::is_sorted(all.begin(), all.end()));
        QCOMPARE(std::set<std::string>(all.begin(), all.end()).size(), std::size_t(501));
        // The second page counts only the rows after the cursor.
        auto second = m_service.get("/rest/v1/items?select=id&building_id=eq." + with501
                + "&deleted_at=is.null&order=id.asc&limit=500&id=gt." + pages[0].back(),
            m_memberToken,
            { { "Prefer", "count=exact" } });
        // 0-0 is the one returned row, and /1 is the count of rows past the cursor, not the
        // building's 501.
        QCOMPARE(contentRange(second), std::string("0-0/1"));
    }

    void emptyAndUncountedRanges()
    {
        const std::string empty = m_service.newBuilding("空楼", { "member_a" });
        auto res =
            m_service.get("/rest/v1/items?building_id=eq." + empty, m_memberToken, { { "Prefer", "count=exact" } });
        // An empty result is still a 200 with an empty JSON array.
        QCOMPARE(res->status, 200);
        QCOMPARE(res->body, std::string("[]"));
        // With no rows the range part is *, and the exact total is 0.
        QCOMPARE(contentRange(res), std::string("*/0"));
        auto uncounted = m_service.get("/rest/v1/buildings?select=id&limit=1", m_memberToken);
        // Without Prefer count=exact, the total is left as *.
        QCOMPARE(contentRange(uncounted), std::string("0-0/*"));
    }

    void rowSecurityLimitsEveryRead()
    {
        const std::string building = m_service.newBuilding("仅成员乙", { "member_a" });
        addItems(building, 3);
        auto own = m_service.get(
            "/rest/v1/items?select=id&building_id=eq." + building, m_memberToken, { { "Prefer", "count=exact" } });
        // Three rows give indices 0 to 2 and a total of 3.
        QCOMPARE(contentRange(own), std::string("0-2/3"));
        auto other = m_service.get(
            "/rest/v1/items?select=id&building_id=eq." + building, m_userBToken, { { "Prefer", "count=exact" } });
        // Rows hidden by row security come back as an empty 200, not as a 403.
        QCOMPARE(other->status, 200);
        QCOMPARE(contentRange(other), std::string("*/0"));
        auto profiles = jsonBody(m_service.get("/rest/v1/profiles?select=*", m_userBToken));
        // user_b sees only its own profile row, matched by auth user id.
        QCOMPARE(profiles.size(), std::size_t(1));
        QCOMPARE(profiles[0]["auth_user_id"].get<std::string>(), m_service.userId("user_b"));
        // Without a token: nothing, whether as a refusal or as an empty list.
        auto anonymous = m_service.get("/rest/v1/items?select=id&building_id=eq." + building, "");
        QVERIFY(anonymous->status == 401 || anonymous->body == "[]");
    }

    void filtersAndCursorTrees()
    {
        const std::string building = m_service.newBuilding("筛选", { "member_a" });
        const std::string root =
            m_service.sql("insert into public.space_nodes (building_id, name) values ($1::uuid, '一楼') "
                          "returning id",
                { building });
        const std::string room = m_service.sql("insert into public.space_nodes (building_id, parent_id, name) values "
                                               "($1::uuid, $2::uuid, '101 室') returning id",
            { building, root });
        m_service.sql("insert into public.items (building_id, name, unit, tracking_mode, note) values "
                      "($1::uuid, 'a', '个', 'quantity', ''), ($1::uuid, 'b', '个', 'quantity', 'x'), "
                      "($1::uuid, 'c', '台', 'individual', ''), ($1::uuid, 'd', '台', 'individual', 'x') returning 1",
            { building });
        // Ordering by name lets each result be written as the names joined together, for example
        // "acd".
        const std::string base = "/rest/v1/items?select=name&order=name.asc&building_id=eq." + building;
        struct Case
        {
            std::string filter;
            std::string names;
        };
        // a and b are quantity rows and c and d are individual rows, and b and d have note x. The
        // last entry adds a second order parameter and is checked separately for a 400.
        const std::vector<Case> cases = {
            { "&name=eq.b", "b" },
            { "&name=neq.b", "acd" },
            { "&name=gt.b", "cd" },
            { "&name=gte.b", "bcd" },
            { "&name=lt.b", "a" },
            { "&name=lte.b", "ab" },
            { "&name=in.(a,d,zz)", "ad" },
            { "&name=not.in.(a,d)", "bc" },
            { "&deleted_at=is.null&note=eq.x", "bd" },
            { "&deleted_at=not.is.null", "" },
            { "&or=(name.eq.a,and(tracking_mode.eq.individual,note.eq.x))", "ad" },
            { "&or=(name.gt.b,and(name.eq.b,unit.gt.%E4%B8%AA))", "cd" },
            { "&order=name.desc", "" }, // duplicate order is refused below
        };
        // i + 1 < size skips the last case, which is expected to be refused.
        for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
            auto res = m_service.get(base + cases[i].filter, m_memberToken);
            QVERIFY2(res && res->status == 200, cases[i].filter.c_str());
            std::string names;
            for (const auto& row : jsonBody(res)) {
                names += row["name"].get<std::string>();
            }
            QVERIFY2(names == cases[i].names, (cases[i].filter + " gave " + names).c_str());
        }
        QCOMPARE(m_service.get(base + cases.back().filter, m_memberToken)->status, 400);

        auto desc = jsonBody(m_service.get(
            "/rest/v1/items?select=name&order=tracking_mode.desc,name.desc&building_id=eq." + building, m_memberToken));
        // Sorted by tracking_mode descending, 'quantity' comes before 'individual', and name
        // descending among a and b puts b first.
        QCOMPARE(desc[0]["name"].get<std::string>(), std::string("b"));

        // Array containment, as used on path_ids.
        auto paths =
            m_service.get("/rest/v1/space_paths?select=name,path,depth&path_ids=cs.%7B" + root + "%7D&order=depth.asc",
                m_memberToken);
        // path_ids contains the root id, so both the root and the room match. Depth ascending puts
        // the room second, with its path built from both node names joined by " / ".
        QCOMPARE(paths->status, 200);
        const auto rows = jsonBody(paths);
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[1]["path"].get<std::string>(), std::string("一楼 / 101 室"));
        // room is needed only for its insert.
        Q_UNUSED(room);
    }

    void membershipCursorWalksInOrder()
    {
        // Two more buildings make sure the member has at least three memberships to walk.
        m_service.newBuilding("游标 1", { "member_a" });
        m_service.newBuilding("游标 2", { "member_a" });
        auto all = jsonBody(
            m_service.get("/rest/v1/memberships?select=*&order=building_id.asc,profile_id.asc", m_memberToken));
        QVERIFY(all.size() >= 3);
        std::string b;
        std::string p;
        std::size_t seen = 0;
        // There is no page guard here; the loop ends only when the cursor returns an empty page.
        for (;;) {
            std::string path = "/rest/v1/memberships?select=*&order=building_id.asc,profile_id.asc&limit=1";
            if (!b.empty()) {
                // This is a keyset cursor on two columns: rows with a later building_id, or with
                // the same building_id and a later profile_id.
                path += "&or=(building_id.gt." + b + ",and(building_id.eq." + b + ",profile_id.gt." + p + "))";
            }
            auto page = jsonBody(m_service.get(path, m_memberToken));
            if (page.empty()) {
                break;
            }
            // Each one-row page must match the row at the same position in the full ordered read.
            QCOMPARE(page[0], all[seen]);
            b = page[0]["building_id"];
            p = page[0]["profile_id"];
            ++seen;
        }
        QCOMPARE(seen, all.size());
    }

    void singleObjectReads()
    {
        auto texts = m_service.get("/rest/v1/app_texts?select=labels,version&id=eq.true",
            m_memberToken,
            { { "Accept", "application/vnd.pgrst.object+json" } });
        QCOMPARE(texts->status, 200);
        const auto object = jsonBody(texts);
        // The object+json Accept header turns a one-row result into a bare JSON object instead of
        // an array.
        QVERIFY(object.is_object());
        QVERIFY(object.contains("labels") && object.contains("version"));

        auto many = m_service.get(
            "/rest/v1/memberships?select=*", m_memberToken, { { "Accept", "application/vnd.pgrst.object+json" } });
        // More than one row is refused with 406 and PGRST116.
        QCOMPARE(many->status, 406);
        QCOMPARE(jsonBody(many)["code"].get<std::string>(), std::string("PGRST116"));
        auto none = m_service.get("/rest/v1/buildings?select=*&id=eq.00000000-0000-0000-0000-000000000000",
            m_memberToken,
            { { "Accept", "application/vnd.pgrst.object+json" } });
        // Zero rows is refused with 406 as well.
        QCOMPARE(none->status, 406);
    }

    void namesAndValuesCannotInject_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Each row holds a raw path with its own percent-encoding, the expected status, and the
        // expected error code (empty for 200). Values are used as literals that match nothing, so
        // they give 200 with []. Names, tables, operators, casts and limits that carry SQL text
        // are refused.
        QTest::newRow("value quote") << "/rest/v1/items?name=eq.x%27%20or%20%271%27%3D%271" << 200 << "";
        QTest::newRow("value semicolon") << "/rest/v1/items?name=eq.x%27%3Bdelete%20from%20items%3B--" << 200 << "";
        QTest::newRow("column quote") << "/rest/v1/items?name%22%20is%20not%20null%20or%20%22id=eq.1" << 400 << "42703";
        QTest::newRow("hidden column") << "/rest/v1/profiles?select=encrypted_password" << 400 << "42703";
        QTest::newRow("table with statement") << "/rest/v1/items%3Bdrop%20table%20items" << 400 << "PGRST205";
        QTest::newRow("other schema") << "/rest/v1/auth.users" << 400 << "PGRST205";
        QTest::newRow("order with statement") << "/rest/v1/items?order=id%3Bdrop%20table%20items" << 400 << "42703";
        QTest::newRow("operator with statement") << "/rest/v1/items?id=eq%3Bselect.1" << 400 << "PGRST100";
        QTest::newRow("bad cast") << "/rest/v1/items?id=gt.1%27::text" << 400 << "22P02";
        QTest::newRow("broken tree") << "/rest/v1/items?or=(id.eq.1" << 400 << "PGRST100";
        QTest::newRow("limit expression") << "/rest/v1/items?limit=1%20union%20select%201" << 400 << "PGRST100";
    }

    void namesAndValuesCannotInject()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, code);
        auto client = m_service.client();
        // The paths are already percent-encoded, so the client must send them as they are and not
        // encode them again.
        client.set_url_encode(false);
        auto res = client.Get(path.toStdString().c_str(), m_service.headers(m_memberToken));
        QVERIFY(res);
        QCOMPARE(res->status, status);
        const auto body = jsonBody(res);
        if (status == 200) {
            QCOMPARE(res->body, std::string("[]"));
        } else {
            // Every error keeps the code, message, details and hint shape.
            QCOMPARE(QString::fromStdString(body["code"].get<std::string>()), code);
            for (const char* key : { "message", "details", "hint" }) {
                QVERIFY(body.contains(key));
            }
            // Errors may echo the caller's own text, never the statement the gateway built.
            QVERIFY(res->body.find("pgrst_r") == std::string::npos);
            QVERIFY(res->body.find("\\\"public\\\".") == std::string::npos);
        }
        // The items table must still answer a count after each request.
        QVERIFY(std::stoll(m_service.sql("select count(*) from public.items")) >= 0);
    }
};

QTEST_GUILESS_MAIN(TestRestRead)
#include "TestRestRead.moc"
