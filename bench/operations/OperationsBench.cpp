// Operation throughput through the gateway: check_placement, then move_item, each sent by
// concurrent clients over loopback HTTP for a fixed time, compared with pgbench's built-in
// simple-update script (-N) on the same cluster, for the same time and number of clients.
//
//   korvane-bench-operations --data DIR --url URL --account N --password P --building ID
//                            [--clients 16] [--seconds 20] [--pgbench-scale 10]
//
// Every client owns a disjoint set of locations and so of placements, and tracks the version and
// placement ids each answer reports; an operation is therefore never refused for a stale version
// or path, and clients never wait for each other's row locks. Every request carries a fresh
// operation id. bench/run-operations.sh sets up a generated archive and runs this.

#include "auth/Crypto.h"
#include "cluster/DataFolder.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The directory of the psql and pgbench programs used for the baseline.
const char* const pgBin = "/usr/lib/postgresql/15/bin";
// Dropped and recreated before each pgbench run and dropped again after it.
const char* const pgbenchDatabase = "korvane_pgbench";

struct Options
{
    std::string data;
    std::string url;
    std::string account;
    std::string password;
    std::string building;
    int clients = 16;
    int seconds = 20;
    int pgbenchScale = 10;
};

struct Placement
{
    std::string id;
    std::string item;
    std::string space;
    int quantity = 0;
    int version = 0;
};

/** One item moved back and forth by one unit between its location a and a location b. */
struct MovePair
{
    std::string item;
    std::string space[2];
    // Open placement of the item at space[i]; empty id when there is none.
    std::string placement[2];
    int version[2] = { 0, 0 };
    // The index (0 or 1) of the side the next move takes the unit from; each applied move flips
    // it.
    int from = 0;
};

// One thread's token, the locations it owns, the placements it checks and the item pairs it moves.
// No other thread touches this state.
struct ClientState
{
    std::string token;
    std::vector<std::string> spaces;
    std::vector<Placement> checks;
    std::vector<MovePair> moves;
};

/** What one phase measured: latencies of applied operations in microseconds. */
struct Measured
{
    std::string name;
    double seconds = 0;
    std::vector<double> latencies;
    long long failures = 0;
    std::string firstFailure;
    bool ok = true;

    // Applied operations over the measured time: 12000 over 20.5 s gives about 585 per second.
    double perSecond() const
    {
        return seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0;
    }
    double mean() const
    {
        double sum = 0;
        for (double l : latencies) {
            sum += l;
        }
        return latencies.empty() ? 0 : sum / static_cast<double>(latencies.size());
    }
    // Nearest-rank percentile; latencies must be sorted.
    double percentile(double p) const
    {
        if (latencies.empty()) {
            return 0;
        }
        const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(latencies.size()));
        return latencies[std::min(rank, latencies.size() - 1)];
    }
};

// Holds the URL, the key and the credentials. Each of its calls opens its own httplib client, so
// it can be shared between threads as const.
class Gateway
{
public:
    Gateway(const Options& o, const korvane::Settings& settings)
        : m_url(o.url)
        , m_apikey(settings.publishableKey)
        , m_email(o.account + "@" + settings.signInDomain)
        , m_password(o.password)
    { }

    // Each call makes a new sign-in, so every caller gets its own access token.
    std::string signIn() const
    {
        httplib::Client client(m_url);
        auto res = client.Post("/auth/v1/token?grant_type=password",
            { { "apikey", m_apikey } },
            Json { { "email", m_email }, { "password", m_password } }.dump(),
            "application/json");
        if (!res || res->status != 200) {
            throw std::runtime_error("sign-in failed");
        }
        return Json::parse(res->body).at("access_token").get<std::string>();
    }

    Json get(const std::string& token, const std::string& path) const
    {
        httplib::Client client(m_url);
        // A long read timeout, because these reads return a whole building's rows unpaged.
        client.set_read_timeout(120, 0);
        auto res = client.Get(path.c_str(), headers(token));
        if (!res || res->status != 200) {
            throw std::runtime_error("read failed: " + path + (res ? " " + res->body : std::string()));
        }
        return Json::parse(res->body);
    }

    httplib::Headers headers(const std::string& token) const
    {
        return { { "apikey", m_apikey }, { "Authorization", "Bearer " + token } };
    }

    const std::string& url() const
    {
        return m_url;
    }

private:
    std::string m_url;
    std::string m_apikey;
    std::string m_email;
    std::string m_password;
};

// Wraps the fields as the single p_request argument of run_operation, adding the kind, the
// building, a new random operation id and the client version.
Json request(const Options& o, const char* kind, Json fields)
{
    fields["kind"] = kind;
    fields["building_id"] = o.building;
    fields["operation_id"] = korvane::crypto::randomUuid();
    fields["client_version"] = "0.4.0";
    return Json { { "p_request", std::move(fields) } };
}

/**
 * Splits the building's locations and open placements among the clients: location k of the
 * id-ordered list belongs to client k mod n, with every open placement lying there. Items with
 * a quantity of at least two move between their location and the client's next location.
 */
std::vector<ClientState> assign(const Options& o,
    const Gateway& gateway,
    const std::vector<std::string>& tokens,
    std::unordered_map<std::string, std::string>& pathTokens)
{
    const Json spaces = gateway.get(tokens.front(),
        "/rest/v1/space_paths?select=id,path_token,path_active&building_id=eq." + o.building + "&order=id.asc");
    std::vector<ClientState> clients(static_cast<std::size_t>(o.clients));
    std::unordered_map<std::string, std::size_t> owner;
    std::size_t k = 0;
    for (const Json& s : spaces) {
        // Inactive locations get no owner and no path token and are not counted in k, so the
        // active ones are still dealt out in turn.
        if (!s.at("path_active").get<bool>()) {
            continue;
        }
        const std::string id = s.at("id").get<std::string>();
        pathTokens[id] = s.at("path_token").get<std::string>();
        owner[id] = k % clients.size();
        clients[k % clients.size()].spaces.push_back(id);
        ++k;
    }
    const Json placements = gateway.get(tokens.front(),
        "/rest/v1/placements?select=id,item_id,space_node_id,quantity,version&building_id=eq." + o.building
            + "&closed_at=is.null&order=id.asc");
    // Counts the open placements of each item across the whole building, including those at
    // unowned locations.
    std::unordered_map<std::string, int> openPerItem;
    for (const Json& p : placements) {
        ++openPerItem[p.at("item_id").get<std::string>()];
    }
    std::unordered_map<std::string, std::size_t> nextSpace;
    for (const Json& p : placements) {
        Placement placement { p.at("id").get<std::string>(),
            p.at("item_id").get<std::string>(),
            p.at("space_node_id").get<std::string>(),
            p.at("quantity").get<int>(),
            p.at("version").get<int>() };
        const auto found = owner.find(placement.space);
        // Placements at locations that no client owns (the inactive ones) are left out.
        if (found == owner.end()) {
            continue;
        }
        ClientState& client = clients[found->second];
        // A move needs at least two units, so the source keeps one after the first move away. It
        // also needs the item's only open placement and a second location of the same client to
        // move it to.
        if (placement.quantity >= 2 && openPerItem[placement.item] == 1 && client.spaces.size() >= 2) {
            // The item's only placement, so the target never holds an earlier one of it.
            std::size_t& next = nextSpace[placement.space];
            std::string target;
            do {
                target = client.spaces[next++ % client.spaces.size()];
            } while (target == placement.space);
            MovePair pair;
            pair.item = placement.item;
            pair.space[0] = placement.space;
            pair.space[1] = target;
            pair.placement[0] = placement.id;
            pair.version[0] = placement.version;
            client.moves.push_back(std::move(pair));
        } else {
            client.checks.push_back(std::move(placement));
        }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Tokens are handed out by index, so there must be one per client; main signs in exactly
        // o.clients times.
        clients[i].token = tokens[i];
        if (clients[i].checks.empty() || clients[i].moves.empty()) {
            throw std::runtime_error("too few placements for every client; generate a larger archive");
        }
    }
    return clients;
}

/**
 * Runs step(client, http) in a loop on every client's own thread and connection for the
 * configured time after a second of warm-up. step returns false when the operation was refused (its answer in
 * `failure`).
 */
template <typename Step>
Measured runPhase(
    const Options& o, const Gateway& gateway, std::vector<ClientState>& clients, const char* name, Step step)
{
    Measured m;
    m.name = name;
    std::mutex merge;
    std::vector<std::thread> threads;
    // The first second is not counted: sessions, plans and pool connections settle first.
    const auto start = Clock::now() + std::chrono::seconds(1);
    const auto end = start + std::chrono::seconds(o.seconds);
    for (ClientState& client : clients) {
        // Each thread captures its own client's state by pointer. The states are disjoint, so only
        // the final merge takes the lock.
        threads.emplace_back([&, c = &client] {
            httplib::Client http(gateway.url());
            http.set_keep_alive(true);
            // As the desktop client's HTTP stack does: without it, the request's body waits for
            // the delayed acknowledgement of its headers (about 40 ms on Linux loopback).
            http.set_tcp_nodelay(true);
            http.set_read_timeout(60, 0);
            const httplib::Headers headers = gateway.headers(c->token);
            std::vector<double> latencies;
            long long failures = 0;
            std::string firstFailure;
            std::size_t turn = 0;
            // end is only checked before sending, so an operation started just before it still
            // completes. This is why m.seconds is measured after the join.
            while (Clock::now() < end) {
                std::string failure;
                const auto sent = Clock::now();
                // turn counts every step, warm-up included, and cycles each client through its
                // placements or pairs.
                const bool applied = step(*c, turn++, http, headers, failure);
                const auto answered = Clock::now();
                // Applied operations sent during the warm-up are dropped; a refusal counts at any
                // time.
                if (applied && sent >= start) {
                    latencies.push_back(std::chrono::duration<double, std::micro>(answered - sent).count());
                } else if (!applied) {
                    ++failures;
                    if (firstFailure.empty()) {
                        firstFailure = failure;
                    }
                    // The tracked versions can no longer be trusted; stop rather than measure refusals.
                    break;
                }
            }
            std::lock_guard lock(merge);
            m.latencies.insert(m.latencies.end(), latencies.begin(), latencies.end());
            m.failures += failures;
            // The first thread to merge a non-empty failure sets the message that is reported.
            if (m.firstFailure.empty()) {
                m.firstFailure = firstFailure;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Runs from `start` until every thread has joined, including the last answers after `end`: 20
    // s plus the slowest final reply.
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(m.latencies.begin(), m.latencies.end());
    m.ok = m.failures == 0;
    return m;
}

// A missing answer reports the httplib error and a non-200 answer reports its status and body;
// only a 200 answer is parsed into `answer`.
bool post(httplib::Client& http, const httplib::Headers& headers, const Json& body, Json& answer, std::string& failure)
{
    auto res = http.Post("/rest/v1/rpc/run_operation", headers, body.dump(), "application/json");
    if (!res) {
        failure = "no answer (" + httplib::to_string(res.error()) + ")";
        return false;
    }
    if (res->status != 200) {
        failure = std::to_string(res->status) + " " + res->body;
        return false;
    }
    answer = Json::parse(res->body);
    return true;
}

// Each call checks the client's next placement with the version it last saw, alternating verified
// and not_found by the parity of turn, and stores the version the answer returns for the next
// check of that placement.
Measured checkPlacements(const Options& o,
    const Gateway& gateway,
    std::vector<ClientState>& clients,
    const std::unordered_map<std::string, std::string>& pathTokens)
{
    return runPhase(o,
        gateway,
        clients,
        "check_placement",
        [&](ClientState& c,
            std::size_t turn,
            httplib::Client& http,
            const httplib::Headers& headers,
            std::string& failure) {
            Placement& p = c.checks[turn % c.checks.size()];
            const Json body = request(o,
                "check_placement",
                { { "placement_id", p.id },
                    { "expected_placement_version", p.version },
                    { "path_token", pathTokens.at(p.space) },
                    { "state", turn % 2 == 0 ? "verified" : "not_found" },
                    { "note", "盘点 " + std::to_string(turn) } });
            Json answer;
            if (!post(http, headers, body, answer, failure)) {
                return false;
            }
            p.version = answer.at("placement").at("version").get<int>();
            return true;
        });
}

// Moves one unit from side `from` to the other side of the pair. From the answer it takes the
// source's new version, or clears that side when the source is reported closed, and the target
// placement's id and version. With 2 units at A: A to B leaves A with 1 and creates B with 1; B to
// A then closes B.
Measured moveItems(const Options& o,
    const Gateway& gateway,
    std::vector<ClientState>& clients,
    const std::unordered_map<std::string, std::string>& pathTokens)
{
    return runPhase(o,
        gateway,
        clients,
        "move_item",
        [&](ClientState& c,
            std::size_t turn,
            httplib::Client& http,
            const httplib::Headers& headers,
            std::string& failure) {
            MovePair& m = c.moves[turn % c.moves.size()];
            const int from = m.from;
            const int to = 1 - from;
            const Json body = request(o,
                "move_item",
                { { "source_placement_id", m.placement[from] },
                    { "expected_source_version", m.version[from] },
                    { "source_path_token", pathTokens.at(m.space[from]) },
                    { "target_space_id", m.space[to] },
                    { "target_path_token", pathTokens.at(m.space[to]) },
                    { "quantity", 1 } });
            Json answer;
            if (!post(http, headers, body, answer, failure)) {
                return false;
            }
            const Json& source = answer.at("source_placement");
            const Json& target = answer.at("target_placement");
            if (source.at("closed").get<bool>()) {
                m.placement[from].clear();
                m.version[from] = 0;
            } else {
                m.version[from] = source.at("version").get<int>();
            }
            m.placement[to] = target.at("id").get<std::string>();
            m.version[to] = target.at("version").get<int>();
            // Back again next time: the unit just moved is always there to move.
            m.from = to;
            return true;
        });
}

std::string pgCommand(const Options& o, const std::string& tool, const std::string& args)
{
    return std::string(pgBin) + "/" + tool + " -h '" + o.data + "' -p 5432 -U postgres " + args;
}

void runOrThrow(const std::string& command, const std::string& what)
{
    // Any nonzero exit status, including a shell failure, throws with the full command in the
    // message.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error(what + " failed: " + command);
    }
}

/**
 * pgbench -N (simple update: one account update, one select, one history insert per
 * transaction) in its own database on the same cluster, over the cluster's unix socket.
 * Latencies come from pgbench's per-transaction log.
 */
Measured runPgbench(const Options& o)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvane-pgbench-" + korvane::crypto::randomUuid().substr(0, 8));
    std::filesystem::create_directories(dir);
    struct Cleanup
    {
        std::filesystem::path dir;
        ~Cleanup()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup { dir };

    // Builds a new database each time; client_min_messages hides the notice that "drop database if
    // exists" gives when the database is absent.
    runOrThrow(pgCommand(o,
                   "psql",
                   "-X -q -d postgres -v ON_ERROR_STOP=1 -c 'set client_min_messages = warning' "
                   "-c 'drop database if exists "
                       + std::string(pgbenchDatabase) + "' -c 'create database " + pgbenchDatabase + "'"),
        "creating the pgbench database");
    runOrThrow(pgCommand(o,
                   "pgbench",
                   "-i -q -s " + std::to_string(o.pgbenchScale) + " " + pgbenchDatabase + " >'"
                       + (dir / "init.out").string() + "' 2>&1"),
        "pgbench -i");
    const std::string output = (dir / "run.out").string();
    // -N runs the simple-update script, -c the same number of clients as the gateway phases, -j 2
    // worker threads, -T the same seconds, and -l writes per-transaction logs named from the "tx"
    // prefix in the folder.
    runOrThrow(pgCommand(o,
                   "pgbench",
                   "-N -c " + std::to_string(o.clients) + " -j 2 -T " + std::to_string(o.seconds) + " -l --log-prefix='"
                       + (dir / "tx").string() + "' " + pgbenchDatabase + " >'" + output + "' 2>&1"),
        "pgbench -N");

    Measured m;
    m.name = "pgbench -N";
    std::ifstream out(output);
    std::string line;
    double tps = 0;
    while (std::getline(out, line)) {
        // The last "tps = " line in the output wins.
        if (line.rfind("tps = ", 0) == 0) {
            tps = std::stod(line.substr(6));
        }
        if (line.find("number of failed transactions: ") != std::string::npos) {
            m.failures = std::stoll(line.substr(line.find(": ") + 2));
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Only the per-transaction logs, whose names start with "tx.", are read.
        if (entry.path().filename().string().rfind("tx.", 0) != 0) {
            continue;
        }
        std::ifstream log(entry.path());
        while (std::getline(log, line)) {
            // client_id transaction_no time_us script_no epoch epoch_us
            std::istringstream fields(line);
            long long clientId = 0;
            std::string transaction;
            double micros = 0;
            // The third field is the transaction's latency in microseconds; lines that do not
            // parse are skipped.
            if (fields >> clientId >> transaction >> micros) {
                m.latencies.push_back(micros);
            }
        }
    }
    std::sort(m.latencies.begin(), m.latencies.end());
    // pgbench's own rate excludes connection set-up; the log's count over that rate gives the time.
    m.seconds = tps > 0 ? static_cast<double>(m.latencies.size()) / tps : static_cast<double>(o.seconds);
    // pgbench counts as passed only when it reported a rate and logged at least one transaction.
    m.ok = tps > 0 && !m.latencies.empty();
    runOrThrow(pgCommand(o, "psql", "-X -q -d postgres -c 'drop database " + std::string(pgbenchDatabase) + "'"),
        "dropping the pgbench database");
    return m;
}

// Latencies are printed in milliseconds (divided by 1000), with rate and p99 relative to the
// baseline; a baseline of zero prints 0 for them.
void printRow(const Measured& m, const Measured& base)
{
    std::printf("%-16s %9zu %10.1f %9.2f %9.2f %9.2f %9.2f %11.3f %9.1f\n",
        m.name.c_str(),
        m.latencies.size(),
        m.perSecond(),
        m.mean() / 1000,
        m.percentile(50) / 1000,
        m.percentile(99) / 1000,
        m.latencies.empty() ? 0.0 : m.latencies.back() / 1000,
        base.perSecond() > 0 ? m.perSecond() / base.perSecond() : 0,
        base.percentile(99) > 0 ? m.percentile(99) / base.percentile(99) : 0);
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
    std::map<std::string, int*> numbers = {
        { "--clients", &o.clients }, { "--seconds", &o.seconds }, { "--pgbench-scale", &o.pgbenchScale }
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (fields.count(key) > 0) {
            *fields[key] = argv[i + 1];
        } else if (numbers.count(key) > 0) {
            *numbers[key] = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::cerr << "unknown option " << key << '\n';
            return 2;
        }
    }
    if (o.data.empty() || o.url.empty() || o.account.empty() || o.password.empty() || o.building.empty()) {
        std::cerr << "usage: korvane-bench-operations --data DIR --url URL --account N --password P --building ID "
                     "[--clients 16] [--seconds 20] [--pgbench-scale 10]\n";
        return 2;
    }
    try {
        const korvane::DataFolder folder(o.data);
        const korvane::Settings settings = folder.loadSettings();
        const Gateway gateway(o, settings);
        std::vector<std::string> tokens;
        for (int i = 0; i < o.clients; ++i) {
            // One sign-in per client, so each thread sends with its own token.
            tokens.push_back(gateway.signIn());
        }
        std::unordered_map<std::string, std::string> pathTokens;
        std::vector<ClientState> clients = assign(o, gateway, tokens, pathTokens);
        std::size_t checks = 0;
        std::size_t moves = 0;
        for (const ClientState& c : clients) {
            checks += c.checks.size();
            moves += c.moves.size();
        }
        std::printf("%d clients, %d s per run, gateway pool of %d database connections; "
                    "%zu placements to check and %zu items to move, disjoint per client\n",
            o.clients,
            o.seconds,
            settings.connections,
            checks,
            moves);
        std::fflush(stdout);

        // Checks run first, then moves, then pgbench, which stays last so that back() is the
        // baseline every row is compared with.
        std::vector<Measured> runs;
        runs.push_back(checkPlacements(o, gateway, clients, pathTokens));
        runs.push_back(moveItems(o, gateway, clients, pathTokens));
        runs.push_back(runPgbench(o));
        const Measured& base = runs.back();

        std::printf("\n%-16s %9s %10s %9s %9s %9s %9s %11s %9s\n",
            "",
            "done",
            "per s",
            "mean ms",
            "p50 ms",
            "p99 ms",
            "max ms",
            "rate/pgb",
            "p99/pgb");
        for (const Measured& m : runs) {
            printRow(m, base);
        }
        bool ok = true;
        for (const Measured& m : runs) {
            if (!m.ok) {
                std::printf("%s: %lld failed%s%s\n",
                    m.name.c_str(),
                    m.failures,
                    m.firstFailure.empty() ? "" : ", first: ",
                    m.firstFailure.c_str());
                ok = false;
            }
        }
        // Exits with 1 when any phase stopped on a refusal or pgbench produced no usable result.
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << '\n';
        return 1;
    }
}
