// Reads a whole building's items the way the client's archive reader does (keyset pages of 500,
// exact counts, over loopback HTTP) and compares with PostgreSQL producing the same pages as JSON
// through psql, under the same role and row security, and with one unpaged JSON statement.
//
//   korvane-bench-archive-read --data DIR --url URL --account N --password P --building ID [--rounds R]
//
// bench/run-archive-read.sh sets up a generated 100,000-item archive and runs this.

#include "cluster/DataFolder.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string data;
    std::string url;
    std::string account;
    std::string password;
    std::string building;
    int rounds = 3;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct GatewayRun
{
    double seconds = 0;
    long long rows = 0;
    int pages = 0;
    std::size_t bytes = 0;
};

// Reads every undeleted item of the building in id order, 500 per request, each request starting
// after the last id of the previous page. It throws on a missing or non-200 answer. One client
// with keep-alive is used for the whole loop, so the connection is reused from page to page.
GatewayRun readThroughGateway(const Options& o, const std::string& apikey, const std::string& token)
{
    httplib::Client client(o.url);
    client.set_keep_alive(true);
    client.set_read_timeout(60, 0);
    // With Prefer count=exact, the Content-Range header also carries the number of rows that match
    // the whole filter, after the slash.
    const httplib::Headers headers = {
        { "apikey", apikey }, { "Authorization", "Bearer " + token }, { "Prefer", "count=exact" }
    };
    GatewayRun run;
    std::string cursor;
    const auto start = Clock::now();
    for (;;) {
        std::string path =
            "/rest/v1/items?select=*&building_id=eq." + o.building + "&deleted_at=is.null&order=id.asc&limit=500";
        // The first page has no cursor, so only the building and deleted filters apply.
        if (!cursor.empty()) {
            path += "&id=gt." + cursor;
        }
        auto res = client.Get(path.c_str(), headers);
        if (!res || res->status != 200) {
            throw std::runtime_error("page read failed");
        }
        const std::string range = res->get_header_value("Content-Range");
        // The figure after the slash, so "0-499/100000" gives 100000. The id filter is part of the
        // query, so this counts only the rows still after the cursor.
        const long long total = std::stoll(range.substr(range.find('/') + 1));
        // Rows start with their id column, so the page's last key is the last `{"id":"…"`.
        const auto at = res->body.rfind("{\"id\":\"");
        long long rows = 0;
        // A page with no row object leaves rows at 0 and the cursor as it was, and the check below
        // ends the loop.
        if (at != std::string::npos) {
            const auto dash = range.find('-');
            // The end index of the range plus one: "0-499/100000" gives 499 + 1 = 500. With the id
            // cursor, every page's range starts at 0.
            rows = std::stoll(range.substr(dash + 1, range.find('/') - dash - 1)) + 1;
            // Takes the 36 characters after the 7-character `{"id":"` prefix, which is the length
            // of a hyphenated UUID.
            cursor = res->body.substr(at + 7, 36);
        }
        run.rows += rows;
        run.bytes += res->body.size();
        ++run.pages;
        // total counts only the rows remaining after the cursor. A page holding all of them is
        // therefore the last: with 200 left, a page of 200 stops the loop. An empty page also
        // stops it.
        if (rows == total || rows == 0) {
            break;
        }
    }
    run.seconds = seconds(Clock::now() - start);
    return run;
}

// Writes the script to a unique mkstemp file and runs psql as postgres over the cluster's socket
// directory, throwing away its output. The returned time is the wall time of the whole psql
// process, including start-up and connection. The file is removed before a failure is thrown.
double runPsql(const korvane::DataFolder& folder, const std::string& script)
{
    char path[] = "/tmp/korvane-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("cannot create a script file");
    }
    ::close(fd);
    std::ofstream(path) << script;
    // -X skips psqlrc, -At prints unaligned rows without headers, and ON_ERROR_STOP makes any SQL
    // error end psql with a nonzero status, which the rc check turns into an exception.
    const std::string command = "/usr/lib/postgresql/15/bin/psql -X -q -At -v ON_ERROR_STOP=1 -h '"
        + folder.socketDir().string() + "' -p 5432 -U postgres -d postgres -f " + path + " -o /dev/null";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double took = seconds(Clock::now() - start);
    std::remove(path);
    if (rc != 0) {
        throw std::runtime_error("psql failed");
    }
    return took;
}

// Switches to the authenticated role and sets request.jwt.claims for the rest of the session
// (false means not local to a transaction). Row security that reads these claims then sees the
// signed-in user, with its sub set to userId.
std::string asCaller(const std::string& userId)
{
    const nlohmann::json claims = { { "sub", userId }, { "role", "authenticated" } };
    return "set role authenticated;\nselect set_config('request.jwt.claims', '" + claims.dump() + "', false);\n";
}

// Builds `pages` statements that are chained through psql variables. Each statement returns the
// page as JSON, its row count, its highest id and the remaining total. \gset stores these columns
// as variables, so :'last' in the next statement is the previous page's highest id.
std::string pagedScript(const Options& o, const std::string& userId, int pages)
{
    std::string script =
        asCaller(userId) + "\\set b '" + o.building + "'\n\\set last '00000000-0000-0000-0000-000000000000'\n";
    const std::string where = "building_id = :'b' and deleted_at is null and id > :'last'";
    for (int i = 0; i < pages; ++i) {
        // coalesce keeps :'last' unchanged and gives '[]' when a page is empty, so the script does
        // not break past the end.
        script += "select coalesce(json_agg(r), '[]')::text as page, count(r) as n, "
                  "coalesce(max(r.id::text), :'last') as last, (select count(*) from public.items where "
            + where + ") as total from (select * from public.items where " + where
            + " order by id asc limit 500) r \\gset\n";
    }
    return script;
}

// A single statement that aggregates all of the building's undeleted items into one JSON array,
// with no cursor and no limit.
std::string unpagedScript(const Options& o, const std::string& userId)
{
    return asCaller(userId)
        + "select coalesce(json_agg(r), '[]')::text from (select * from public.items where building_id = '" + o.building
        + "' and deleted_at is null order by id) r;\n";
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::map<std::string, std::string*> fields = { { "--data", &o.data },
        { "--url", &o.url },
        { "--account", &o.account },
        { "--password", &o.password },
        { "--building", &o.building } };
    // Arguments are read as key/value pairs; a last key with no value after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--rounds") {
            // atoi gives 0 for text that is not a number, and the clamp then makes it 1 round.
            o.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (fields.count(key) > 0) {
            *fields[key] = argv[i + 1];
        } else {
            std::cerr << "unknown option " << key << '\n';
            return 2;
        }
    }
    if (o.data.empty() || o.url.empty() || o.account.empty() || o.password.empty() || o.building.empty()) {
        std::cerr << "usage: korvane-bench-archive-read --data DIR --url URL --account N --password P --building ID "
                     "[--rounds R]\n";
        return 2;
    }
    try {
        const korvane::DataFolder folder(o.data);
        const korvane::Settings settings = folder.loadSettings();
        httplib::Client client(o.url);
        auto signIn = client.Post("/auth/v1/token?grant_type=password",
            { { "apikey", settings.publishableKey } },
            nlohmann::json { { "email", o.account + "@" + settings.signInDomain }, { "password", o.password } }.dump(),
            "application/json");
        if (!signIn || signIn->status != 200) {
            std::cerr << "sign-in failed\n";
            return 1;
        }
        const auto session = nlohmann::json::parse(signIn->body);
        const std::string token = session["access_token"];
        const std::string userId = session["user"]["id"];

        // An untimed read first, so the timed rounds do not pay for cold caches or the first
        // connections.
        readThroughGateway(o, settings.publishableKey, token); // warm caches and connections
        std::vector<double> gateway;
        std::vector<double> paged;
        std::vector<double> unpaged;
        GatewayRun last;
        for (int r = 0; r < o.rounds; ++r) {
            last = readThroughGateway(o, settings.publishableKey, token);
            gateway.push_back(last.seconds);
            // psql runs as many page statements as the gateway needed in this same round, so both
            // do the same number of round trips into the database.
            paged.push_back(runPsql(folder, pagedScript(o, userId, last.pages)));
            unpaged.push_back(runPsql(folder, unpagedScript(o, userId)));
        }
        // The fastest of the rounds. The vector is taken by value, and rounds >= 1 keeps it
        // non-empty.
        auto best = [](std::vector<double> v) {
            return *std::min_element(v.begin(), v.end());
        };
        const double g = best(gateway);
        const double p = best(paged);
        const double u = best(unpaged);
        // The row, page and byte figures come from the last timed round.
        std::printf("rows %lld in %d pages of 500, %.1f MB of JSON; best of %d rounds\n",
            last.rows,
            last.pages,
            static_cast<double>(last.bytes) / 1e6,
            o.rounds);
        std::printf("gateway, keyset pages with exact counts over loopback HTTP: %8.3f s\n", g);
        // A ratio above 1 means the gateway took longer: 3.0 s against 1.5 s prints 2.00.
        std::printf(
            "psql, the same page statements (same role, row security):   %8.3f s   gateway/psql %.2f\n", p, g / p);
        std::printf(
            "psql, one statement for all rows as JSON:                   %8.3f s   gateway/psql %.2f\n", u, g / u);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << '\n';
        return 1;
    }
}
