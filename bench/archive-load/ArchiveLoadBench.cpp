// Times the client's whole archive load (loadArchive: every table read in checked keyset pages
// over loopback HTTP, parsed and assembled into the snapshot) and the peak memory of the
// process holding that snapshot, against PostgreSQL producing the same rows as JSON through
// psql under the same role, claims and row security. Then times the boot read of the offline
// copy of a smaller archive from the real sealed store.
//
//   korvane-bench-archive-load --data DIR --url URL --account N --password P --building ID
//       [--cache-account N --cache-password P --cache-building ID]... [--rounds R]
//
// bench/run-archive-load.sh sets up the generated archives and runs this.

#include "cluster/DataFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"
#include "service/ArchiveLoader.h"
#include "service/ServiceClient.h"
#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"

namespace {

struct Archive
{
    std::string account;
    std::string password;
    std::string building;
};

// The main archive is required. cached holds zero or more further archives, one for each
// --cache-account group.
struct Options
{
    std::string data;
    std::string url;
    Archive main;
    std::vector<Archive> cached;
    int rounds = 3;
};

struct Stats
{
    double min = 0;
    double median = 0;
};

// Sorts a copy of the values. For an even count the median is the mean of the two middle values,
// so {1, 3, 4, 9} gives (3 + 4) / 2 = 3.5. The vector must not be empty, since front() is read;
// rounds of at least 1 ensure this.
Stats statsOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return { v.front(), n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2 };
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Runs the event loop until `done` holds; the awaited calls all carry their own time limits.
void waitFor(const std::function<bool()>& done)
{
    // WaitForMoreEvents blocks until an event arrives, so the loop sleeps instead of spinning. If
    // nothing ever sets `done`, it never returns.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Kilobytes of a "Name:   N kB" line of /proc/self/status.
long statusKb(const char* name)
{
    // atol skips the spaces after the colon and stops at " kB", so "VmRSS:   20480 kB" gives
    // 20480. It returns -1 when no such line exists.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return -1;
}

long maxRssKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes. It is the peak over the whole life of the process.
    return usage.ru_maxrss;
}

double mb(long kb)
{
    // Kibibytes to mebibytes: 2048 gives 2.0.
    return static_cast<double>(kb) / 1024.0;
}

// The client that holds the session, the session's user id, and the decoded claims of its access
// token, which the psql scripts reuse.
struct SignedIn
{
    std::unique_ptr<ServiceClient> client;
    QString userId;
    QJsonObject claims;
};

// Starts a password sign-in and waits for its callback. Success is judged only by whether
// currentSession is set afterwards; the callback's own result is ignored.
SignedIn signIn(const ServiceSettings& settings, const Archive& archive, ServiceClientOptions options = {})
{
    SignedIn out;
    out.client = std::make_unique<ServiceClient>(settings, std::move(options));
    bool done = false;
    out.client->signInWithPassword(
        settings.signinEmail(q(archive.account)), q(archive.password), nullptr, [&done](const auto&) {
            done = true;
        });
    waitFor([&done]() {
        return done;
    });
    const auto& session = out.client->currentSession();
    if (!session) {
        throw std::runtime_error("sign-in failed for account " + archive.account);
    }
    out.userId = session->userId;
    // The gateway sets exactly the token's claims for every request; psql gets the same.
    const QList<QByteArray> parts = session->accessToken.toLatin1().split('.');
    if (parts.size() != 3) {
        throw std::runtime_error("the access token is no JWT");
    }
    // A payload that is not a JSON object gives an empty object here, and asCaller later throws
    // because the role is missing.
    out.claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                     .object();
    return out;
}

// Runs loadArchive and pumps events until its callback delivers a result. When asked, it reports
// the seconds from the call to the arrival of the result. It returns the snapshot, or throws with
// the error's kind as an integer.
ArchiveSnapshotPtr load(ServiceClient& client, const QString& building, const QString& userId, double* seconds)
{
    std::optional<ArchiveLoadResult> result;
    QElapsedTimer clock;
    clock.start();
    loadArchive(client, ArchiveLoadRequest { building, userId, {} }, nullptr, [&result](const ArchiveLoadResult& r) {
        result = r;
    });
    waitFor([&result]() {
        return result.has_value();
    });
    if (seconds) {
        *seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
    // The result is a variant of a read error or a snapshot; after this check, get can only find
    // the snapshot.
    if (const auto* error = std::get_if<ArchiveReadError>(&*result)) {
        throw std::runtime_error("the archive load failed, kind " + std::to_string(static_cast<int>(error->kind)));
    }
    return std::get<ArchiveSnapshotPtr>(*result);
}

// ---- PostgreSQL alone -------------------------------------------------------------------

struct Source
{
    const char* table;
    /** Key columns, in order. */
    std::vector<const char*> keys;
    /** Row filter besides the cursor; {b} stands for the building id. */
    std::string where;
};

// The tables and filters of the client's archive sources, as the gateway turns them into SQL.
std::vector<Source> sourcesFor(const std::string& building)
{
    // The building id is put into the SQL literal exactly as given.
    const std::string b = "building_id = '" + building + "'";
    // Seven sources. The first three use "true" as their filter, so row security alone decides
    // which of their rows the caller sees. memberships has a two-column key, so pagedScript uses
    // its composite cursor for it.
    return {
        { "buildings", { "id" }, "true" },
        { "profiles", { "id" }, "true" },
        { "memberships", { "building_id", "profile_id" }, "true" },
        { "space_paths", { "id" }, b },
        { "items", { "id" }, b + " and deleted_at is null" },
        { "placements", { "id" }, b + " and closed_at is null" },
        { "item_categories", { "id" }, b + " and is_active = true" },
    };
}

// Makes an SQL string literal by doubling each quote, so it's becomes 'it''s'.
std::string sqlText(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Opens a read-only transaction and sets the role and claims with the transaction-local forms (set
// local, and true for set_config). Every script built on it must end with commit. It throws unless
// the token's role claim is authenticated.
std::string asCaller(const QJsonObject& claims)
{
    const std::string role = claims.value(QStringLiteral("role")).toString().toStdString();
    if (role != "authenticated") {
        throw std::runtime_error("unexpected token role " + role);
    }
    return "begin isolation level read committed read only;\nset local role authenticated;\n"
           "select set_config('request.jwt.claims', "
        + sqlText(QJsonDocument(claims).toJson(QJsonDocument::Compact).toStdString()) + ", true);\n";
}

// The starting value of every key variable before a source's first page.
constexpr const char* NilId = "00000000-0000-0000-0000-000000000000";

// The page statements the gateway runs for keyset pages of 500 with an exact count, chained
// through psql variables; `pages` per source as the client needs them.
std::string pagedScript(const std::string& building, const QJsonObject& claims, const std::vector<int>& pages)
{
    std::string script = asCaller(claims);
    const auto sources = sourcesFor(building);
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const Source& src = sources[s];
        // Ends in "and " so that the cursor condition can be appended. It is used for both the
        // count and the page subquery.
        const std::string from = " from public." + std::string(src.table) + " where " + src.where + " and ";
        std::string cursor;
        std::string order;
        std::string last;
        if (src.keys.size() == 1) {
            // The variables are reset for each source, so every source starts at its own first
            // page.
            script += "\\set k0 '" + std::string(NilId) + "'\n";
            cursor = "id > :'k0'";
            order = "id asc";
            last = "coalesce(max(r.id::text), :'k0') as k0";
        } else {
            script += "\\set k0 '" + std::string(NilId) + "'\n\\set k1 '" + std::string(NilId) + "'\n";
            // Rows after (k0, k1) in building_id, profile_id order, written out as comparisons: a
            // later building, or the same building with a later profile.
            cursor = "(building_id > :'k0' or (building_id = :'k0' and profile_id > :'k1'))";
            order = "building_id asc, profile_id asc";
            // For the composite key the page's last row is taken as element count(r) of each
            // array_agg, which is the last one aggregated because Postgres arrays start at 1. On
            // an empty page the index 0 gives null, and coalesce keeps the previous keys.
            last = "coalesce((array_agg(r.building_id::text))[count(r)::int], :'k0') as k0, "
                   "coalesce((array_agg(r.profile_id::text))[count(r)::int], :'k1') as k1";
        }
        for (int p = 0; p < pages[s]; ++p) {
            // Each page statement recounts the rows after the cursor, as the gateway's exact count
            // does, so psql does that work too.
            script += "select coalesce(json_agg(r), '[]')::text as page, count(r) as n, " + last + ", (select count(*)"
                + from + cursor + ") as total from (select *" + from + cursor + " order by " + order
                + " limit 500) r \\gset\n";
        }
    }
    return script + "commit;\n";
}

// One statement per source for all of its rows as JSON.
std::string plainScript(const std::string& building, const QJsonObject& claims)
{
    std::string script = asCaller(claims);
    for (const Source& src : sourcesFor(building)) {
        std::string order;
        for (const char* key : src.keys) {
            order += (order.empty() ? "" : ", ") + std::string(key);
        }
        script += "select coalesce(json_agg(r), '[]')::text from (select * from public." + std::string(src.table)
            + " where " + src.where + " order by " + order + ") r;\n";
    }
    return script + "commit;\n";
}

// Prints one "rows N" line per source, in sourcesFor order. main turns these lines into page
// counts.
std::string countScript(const std::string& building, const QJsonObject& claims)
{
    std::string script = asCaller(claims);
    for (const Source& src : sourcesFor(building)) {
        script += "select 'rows ' || count(*) from public." + std::string(src.table) + " where " + src.where + ";\n";
    }
    return script + "commit;\n";
}

// Runs `script` through psql on the cluster's socket; the seconds it took and its output.
double runPsql(const korvane::DataFolder& folder, const std::string& script, std::string* output = nullptr)
{
    char path[] = "/tmp/korvane-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("cannot create a script file");
    }
    ::close(fd);
    std::ofstream(path) << script;
    const std::string outPath = std::string(path) + ".out";
    const std::string command = "/usr/lib/postgresql/15/bin/psql -X -q -At -v ON_ERROR_STOP=1 -h '"
        + folder.socketDir().string() + "' -p 5432 -U postgres -d postgres -f " + path + " -o "
        + (output ? outPath : std::string("/dev/null"));
    QElapsedTimer clock;
    clock.start();
    const int rc = std::system(command.c_str());
    const double took = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::remove(path);
    if (output) {
        std::ifstream in(outPath);
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(outPath.c_str());
    }
    if (rc != 0) {
        throw std::runtime_error("psql failed");
    }
    return took;
}

// ---- Boot read of the offline copy ------------------------------------------------------

struct CacheFigures
{
    qsizetype items = 0;
    qsizetype recordBytes = 0;
    bool stored = false;
    Stats boot;
    Stats parse;
    Stats unbounded;
};

// Loads `archive`, saves it through SnapshotCache into the sealed store under a throwaway
// LOCALAPPDATA, then times the boot read (stored session, unseal, checks, parse, assembly)
// until the snapshot object exists.
CacheFigures measureBootRead(const ServiceSettings& settings, const Archive& archive, int rounds)
{
    // QTemporaryDir removes the folder when the function returns.
    QTemporaryDir local(QStringLiteral("/tmp/korvane-bench-local-XXXXXX"));
    if (!local.isValid()) {
        throw std::runtime_error("cannot create a storage folder");
    }
    // Saved so it can be restored at the end. isNull tells an unset variable apart from an empty
    // one.
    const QByteArray previous = qgetenv("LOCALAPPDATA");
    // From here on, the sealed store keeps its files in the throwaway folder.
    qputenv("LOCALAPPDATA", local.path().toUtf8());

    SealedSessionStore store;
    HostBridge bridge;
    // The session commands are registered on the bridge before the storage adapter that goes
    // through it is used.
    registerSessionCommands(bridge, store);
    StorageAdapter storage(bridge);

    CacheFigures out;
    {
        ServiceClientOptions persisted;
        persisted.storage = &storage;
        // The client keeps its session in the storage under the auth token key, which is the
        // stored session the boot read starts from.
        persisted.storageKey = settings.authTokenKey();
        SignedIn user = signIn(settings, archive, persisted);
        const ArchiveSnapshotPtr snapshot = load(*user.client, q(archive.building), user.userId, nullptr);
        out.items = snapshot->items().size();

        SnapshotCache cache(storage, settings);
        bool drained = false;
        // save works in the background; drained marks that its writes are finished, and only then
        // is the store read back.
        QObject::connect(&cache, &SnapshotCache::drained, [&drained]() {
            drained = true;
        });
        cache.save(user.userId, q(archive.building), snapshot);
        waitFor([&drained]() {
            return drained;
        });

        // A record with these fields is built here to measure its size and to time parseRecord on
        // the same text each round.
        const QJsonObject record { { QStringLiteral("version"), 1 },
            { QStringLiteral("actor"), user.userId },
            { QStringLiteral("source"), settings.url.toString() },
            { QStringLiteral("building"), q(archive.building) },
            { QStringLiteral("savedAt"), static_cast<double>(QDateTime::currentMSecsSinceEpoch()) },
            { QStringLiteral("value"), snapshot->toJson() } };
        const QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
        out.recordBytes = text.toUtf8().size();
        // stored is true only when the read returned a string that is present. The other
        // alternative of the variant, or an empty answer, counts as not stored.
        const auto stored = store.read(cache.keyFor(user.userId));
        out.stored = std::holds_alternative<std::optional<QString>>(stored)
            && std::get<std::optional<QString>>(stored).has_value();

        // What the checks and assembly of the record cost, and, for a record over the bound,
        // what they would cost without it.
        std::vector<double> parse;
        std::vector<double> unbounded;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer clock;
            clock.start();
            const auto parsed = SnapshotCache::parseRecord(
                text, user.userId, settings.url.toString(), record.value(QStringLiteral("savedAt")).toInteger());
            parse.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
            clock.restart();
            // Assembles the snapshot straight from the record's value, without parseRecord.
            // Comparing digests checks that this path gives back the same snapshot; a mismatch
            // throws.
            const ArchiveSnapshotPtr again = ArchiveSnapshot::fromJson(q(archive.building),
                QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("value")).toObject());
            unbounded.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
            if (!again || again->digest() != snapshot->digest()) {
                throw std::runtime_error("the record does not give the same snapshot back");
            }
        }
        out.parse = statsOf(parse);
        out.unbounded = statsOf(unbounded);
    }

    std::vector<double> boot;
    for (int r = 0; r < rounds; ++r) {
        // A fresh cache object, as at program start.
        SnapshotCache cache(storage, settings);
        // The outer optional is set once the callback fires. The inner one is its answer and is
        // empty when there is nothing to read.
        std::optional<std::optional<CachedArchive>> got;
        QElapsedTimer clock;
        clock.start();
        cache.readForStoredSession(nullptr, [&got](const std::optional<CachedArchive>& record) {
            got = record;
        });
        waitFor([&got]() {
            return got.has_value();
        });
        boot.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // Presence must match what was stored, and a stored record must also carry a snapshot
        // value.
        if (got->has_value() != out.stored || (out.stored && !(*got)->value)) {
            throw std::runtime_error("the boot read does not match what was stored");
        }
    }
    out.boot = statsOf(boot);

    if (previous.isNull()) {
        qunsetenv("LOCALAPPDATA");
    } else {
        qputenv("LOCALAPPDATA", previous);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Required for the event loop that waitFor pumps.
    QCoreApplication app(argc, argv);
    Options o;
    std::map<std::string, std::string*> fields = { { "--data", &o.data },
        { "--url", &o.url },
        { "--account", &o.main.account },
        { "--password", &o.main.password },
        { "--building", &o.main.building } };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--rounds") {
            o.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--cache-account") {
            // Each --cache-account starts a new archive, and the password and building that follow
            // fill in the latest one. Given before any --cache-account, they fall through to
            // "unknown option".
            o.cached.push_back({ value, {}, {} });
        } else if ((key == "--cache-password" || key == "--cache-building") && !o.cached.empty()) {
            (key == "--cache-password" ? o.cached.back().password : o.cached.back().building) = value;
        } else if (fields.count(key) > 0) {
            *fields[key] = value;
        } else {
            std::cerr << "unknown option " << key << '\n';
            return 2;
        }
    }
    if (o.data.empty() || o.url.empty() || o.main.account.empty() || o.main.password.empty()
        || o.main.building.empty()) {
        std::cerr << "usage: korvane-bench-archive-load --data DIR --url URL --account N --password P --building ID "
                     "[--cache-account N --cache-password P --cache-building ID]... [--rounds R]\n";
        return 2;
    }
    try {
        const korvane::DataFolder folder(o.data);
        const korvane::Settings service = folder.loadSettings();
        const ServiceSettings settings { QUrl(q(o.url)), q(service.publishableKey), q(service.signInDomain) };

        SignedIn user = signIn(settings, o.main);

        // Memory first, in a process that has held no archive yet.
        const long baseRss = statusKb("VmRSS");
        double firstSeconds = 0;
        ArchiveSnapshotPtr snapshot = load(*user.client, q(o.main.building), user.userId, &firstSeconds);
        // Taken while the snapshot is still held. VmHWM is the peak reached during the load
        // itself.
        const long heldRss = statusKb("VmRSS");
        const long hwm = statusKb("VmHWM");
        const long maxRss = maxRssKb();
        // Live heap bytes (every arena) against what the allocator merely keeps: freed pages of
        // the parsing threads' arenas count in RSS until trimmed.
        const struct mallinfo2 heap = ::mallinfo2();
        // uordblks counts the bytes allocated in the arenas and hblkhd the mmapped blocks; their
        // sum, in kilobytes, is the live heap.
        const long liveKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
        ::malloc_trim(0);
        const long trimmedRss = statusKb("VmRSS");
        const qsizetype items = snapshot->items().size();
        const qsizetype placements = snapshot->placements().size();
        const qsizetype spaces = snapshot->spaces().size();
        const qsizetype categories = snapshot->categories().size();
        const qsizetype jsonBytes = snapshot->jsonSize();
        // Released before the timed rounds, so each of them builds a new snapshot.
        snapshot.reset();

        std::vector<int> pages;
        {
            std::string counts;
            runPsql(folder, countScript(o.main.building, user.claims), &counts);
            std::size_t at = 0;
            while (at < counts.size()) {
                const std::size_t end = counts.find('\n', at);
                const std::string line = counts.substr(at, end == std::string::npos ? std::string::npos : end - at);
                if (line.rfind("rows ", 0) == 0) {
                    const long long n = std::atoll(line.c_str() + 5);
                    // Pages per source are rounded up, with at least one: 1200 rows gives (1200 +
                    // 499) / 500 = 3 and 0 rows gives 1. An empty table still gets one statement.
                    pages.push_back(static_cast<int>(std::max<long long>(1, (n + 499) / 500)));
                }
                at = end == std::string::npos ? counts.size() : end + 1;
            }
            // Also ensures pagedScript has a page count for every source.
            if (pages.size() != sourcesFor(o.main.building).size()) {
                throw std::runtime_error("unexpected row counts from psql");
            }
        }
        int totalPages = 0;
        for (const int p : pages) {
            totalPages += p;
        }

        const std::string paged = pagedScript(o.main.building, user.claims, pages);
        const std::string plain = plainScript(o.main.building, user.claims);
        std::vector<double> loads;
        std::vector<double> psqlPaged;
        std::vector<double> psqlPlain;
        for (int r = 0; r < o.rounds; ++r) {
            double seconds = 0;
            // The snapshot returned here is dropped at once; only the time is kept.
            load(*user.client, q(o.main.building), user.userId, &seconds);
            loads.push_back(seconds);
            psqlPaged.push_back(runPsql(folder, paged));
            psqlPlain.push_back(runPsql(folder, plain));
        }
        const Stats l = statsOf(loads);
        const Stats pp = statsOf(psqlPaged);
        const Stats pu = statsOf(psqlPlain);

        std::vector<std::pair<Archive, CacheFigures>> cacheFigures;
        for (const Archive& archive : o.cached) {
            // Boot reads are short, so at least 5 rounds are timed whatever --rounds says.
            cacheFigures.emplace_back(archive, measureBootRead(settings, archive, std::max(o.rounds, 5)));
        }

        std::printf("\narchive: %lld items, %lld placements, %lld locations, %lld categories; %.1f MB as compact JSON; "
                    "%d pages of 500 (7 sources)\n",
            static_cast<long long>(items),
            static_cast<long long>(placements),
            static_cast<long long>(spaces),
            static_cast<long long>(categories),
            static_cast<double>(jsonBytes) / 1e6,
            totalPages);
        std::printf("%d timed rounds after one untimed first load (%.3f s); min / median\n\n", o.rounds, firstSeconds);
        std::printf("%-64s %9s %9s %8s\n", "", "min s", "median s", "ratio");
        std::printf("%-64s %9.3f %9.3f\n", "loadArchive, start to finished snapshot (loopback)", l.min, l.median);
        // The ratio is the loadArchive median over the psql median: 2.4 s against 1.2 s prints
        // 2.00x.
        std::printf("%-64s %9.3f %9.3f %7.2fx\n",
            "psql, same page statements, same role/claims/row security",
            pp.min,
            pp.median,
            l.median / pp.median);
        std::printf("%-64s %9.3f %9.3f %7.2fx\n",
            "psql, one plain statement per table, same role",
            pu.min,
            pu.median,
            l.median / pu.median);
        std::printf("  (ratio: loadArchive median / psql median; aim: within 2x)\n\n");
        std::printf("%-64s %9s\n", "memory of the process (aim: under 250 MB for the snapshot)", "MB");
        std::printf("%-64s %9.1f\n", "RSS before the load", mb(baseRss));
        std::printf("%-64s %9.1f\n", "RSS holding the snapshot", mb(heldRss));
        std::printf("%-64s %9.1f\n", "  of that, live heap (mallinfo2 in use)", mb(liveKb));
        std::printf("%-64s %9.1f\n", "  RSS after malloc_trim", mb(trimmedRss));
        std::printf("%-64s %9.1f\n", "peak RSS (VmHWM) after the snapshot is held", mb(hwm));
        std::printf("%-64s %9.1f\n", "peak RSS (getrusage ru_maxrss)", mb(maxRss));
        for (const auto& [archive, f] : cacheFigures) {
            std::printf("\nboot read of the offline copy, %lld items: record %.0f kB (bound %.0f kB), %s\n",
                static_cast<long long>(f.items),
                static_cast<double>(f.recordBytes) / 1000.0,
                static_cast<double>(SnapshotCache::MaxRecordBytes) / 1000.0,
                f.stored ? "stored" : "NOT stored: over the bound, the save removed the record");
            std::printf("%-64s %9s %9s\n", "", "min ms", "median ms");
            std::printf("%-64s %9.1f %9.1f\n",
                f.stored ? "readForStoredSession until the snapshot exists"
                         : "readForStoredSession until it answers (nothing)",
                f.boot.min * 1e3,
                f.boot.median * 1e3);
            std::printf("%-64s %9.1f %9.1f\n",
                "  of that: record checks, parse and assembly (parseRecord)",
                f.parse.min * 1e3,
                f.parse.median * 1e3);
            // The unbounded timing is printed only when the record was not stored.
            if (!f.stored) {
                std::printf("%-64s %9.1f %9.1f\n",
                    "  parse and assembly of this record without the bound",
                    f.unbounded.min * 1e3,
                    f.unbounded.median * 1e3);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << '\n';
        return 1;
    }
}
