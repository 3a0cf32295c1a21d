/*
 * Implements the service's command line. run picks a command from argv[1], parses its --name value
 * pairs against that command's allowed list, and calls the matching command function. Commands
 * that need the database wrap their work in a ClusterSession. It takes the data folder's lock
 * shared and starts the cluster only when no gateway already runs it. `run` instead takes the lock
 * exclusively, starts the cluster itself and serves HTTP until SIGINT or SIGTERM. Argument
 * mistakes exit with status 2 after printing the usage text; other failures exit with 1.
 */
#include "cli/Commands.h"

#include "auth/Crypto.h"
#include "cluster/Cluster.h"
#include "db/Migrator.h"
#include "http/Gateway.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#ifndef KORVANE_DB_DIR
// Compile-time fallback for the migrations folder; dbDir lets a non-empty KORVANE_DB_DIR
// environment variable replace it at run time.
#define KORVANE_DB_DIR "server/db"
#endif

namespace korvane::cli {

namespace {

// A separate type so run can print the usage text for argument mistakes but not for failures
// inside a command.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

const char* const usage = R"(usage:
  korvane-service init --data DIR [--port N]
  korvane-service run --data DIR [--port N]          (N = 0 picks a free port)
  korvane-service create-building --data DIR --name NAME
  korvane-service create-account --data DIR --account TEN_DIGITS --name NAME --building ID --role admin|member
                                  (password read from standard input)
  korvane-service seed-demo --data DIR
  korvane-service generate --data DIR --items N --locations M [--seed S]
)";

using Options = std::map<std::string, std::string>;

// Options start at argv[2]. Each one must be --name followed by a value, so a trailing --name
// without a value throws. The value is taken as given even if it starts with --, and a repeated
// option keeps its last value.
Options parseOptions(int argc, char** argv, const std::vector<std::string>& allowed)
{
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            throw UsageError("unexpected argument: " + key);
        }
        const std::string name = key.substr(2);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw UsageError("unknown option: " + key);
        }
        options[name] = argv[++i];
    }
    return options;
}

std::string required(const Options& options, const std::string& name)
{
    const auto it = options.find(name);
    if (it == options.end() || it->second.empty()) {
        throw UsageError("missing --" + name);
    }
    return it->second;
}

// The whole text must parse: stoll's used count has to cover every character, so "12x" fails.
// Out-of-range and non-numeric input both reset used to 0 and end in the same UsageError. Leading
// whitespace and a plus sign are accepted by stoll.
long long number(const std::string& text, const std::string& name, long long min, long long max)
{
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < min || value > max) {
        throw UsageError(
            "--" + name + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

std::filesystem::path dbDir()
{
    // An empty variable counts as unset.
    if (const char* env = std::getenv("KORVANE_DB_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    return KORVANE_DB_DIR;
}

/**
 * Holds the data folder's lock for a command. `run` takes it exclusively; other commands take
 * it shared, so they never stop a cluster that a running gateway owns, and `run` never starts
 * while a command is working on the folder.
 */
class FolderLock
{
public:
    // LOCK_NB makes a contended lock report held() == false at once instead of waiting. The
    // constructor throws only when the lock file cannot be opened. O_CLOEXEC keeps any program
    // this process executes from inheriting the descriptor and with it the lock.
    FolderLock(const DataFolder& folder, bool exclusive)
    {
        m_fd = ::open(folder.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            throw std::runtime_error("cannot open " + folder.lockFile().string());
        }
        m_held = ::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    }
    ~FolderLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const
    {
        return m_held;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

/** Makes the cluster available for one command; stops it afterwards only if it started it. */
class ClusterSession
{
public:
    // m_lock is declared before m_cluster, so the shared lock is taken first. On destruction the
    // lock is released only after the destructor body has stopped the cluster.
    explicit ClusterSession(const DataFolder& folder)
        : m_lock(folder, false)
        , m_cluster(folder)
    {
        // Only `run` takes the lock exclusively. Without the shared lock, that run owns the
        // cluster, so this session neither starts it nor stops it later.
        if (!m_lock.held() || m_cluster.running()) {
            return; // a running gateway owns the cluster
        }
        m_cluster.start();
        m_started = true;
    }
    ~ClusterSession()
    {
        if (m_started) {
            m_cluster.stop();
        }
    }
    ClusterSession(const ClusterSession&) = delete;
    ClusterSession& operator=(const ClusterSession&) = delete;

private:
    FolderLock m_lock;
    Cluster m_cluster;
    bool m_started = false;
};

DataFolder openInitialised(const Options& options)
{
    DataFolder folder(resolveDataPath(required(options, "data")));
    if (!folder.initialised()) {
        throw std::runtime_error(folder.root().string() + " is not an initialised data folder (run init first)");
    }
    return folder;
}

void connectAdmin(db::PgConnection& admin)
{
    if (!admin.ensureConnected()) {
        throw std::runtime_error("cannot connect to the database: " + admin.lastError());
    }
}

std::string refusalText(const db::PgResult& r)
{
    // P0001 is PostgreSQL's code for a plain RAISE EXCEPTION, whose message is shown bare; any
    // other error is prefixed with its SQLSTATE.
    return r.sqlState() == "P0001" ? r.message() : r.sqlState() + " " + r.message();
}

/**
 * Writes the settings that server-side SQL reads from its own table: the account service
 * builds sign-in addresses from the configured domain. Throws when the database refuses them.
 */
void applyServerSettings(db::PgConnection& admin, const Settings& settings)
{
    db::PgResult r =
        admin.execParams("select korvane_admin.set_setting('signin_domain', $1)", { settings.signInDomain });
    if (!r.ok()) {
        throw std::runtime_error("cannot hand the sign-in domain to the database (" + refusalText(r)
            + "); signin_domain in settings.json must be a lower-case host name");
    }
}

// Settings are written only when the settings file is absent, so --port on an already initialised
// folder is ignored. The database steps below go through a ClusterSession, so init on a folder
// that a gateway is running leaves that cluster alone.
int commandInit(const Options& options)
{
    DataFolder folder(resolveDataPath(required(options, "data")));
    Cluster cluster(folder);
    cluster.create();
    if (!std::filesystem::exists(folder.settingsFile())) {
        Settings settings;
        if (options.count("port") > 0) {
            settings.port = static_cast<int>(number(options.at("port"), "port", 1, 65535));
        }
        folder.saveSettings(settings);
    }
    folder.ensureSecrets();
    std::filesystem::create_directories(folder.storageDir() / "archive-images");
    ClusterSession session(folder);
    db::PgConnection admin(folder.conninfo("postgres"));
    connectAdmin(admin);
    // Only migrations applied by this call are listed and counted in the final line.
    const auto applied = db::applyMigrations(admin, dbDir());
    for (const auto& name : applied) {
        std::cout << "applied " << name << '\n';
    }
    // Settings are read back from the file because the local Settings object exists only when the
    // file was just created.
    applyServerSettings(admin, folder.loadSettings());
    std::cout << "initialised " << folder.root().string() << " (" << applied.size() << " new migrations)\n";
    return 0;
}

std::atomic<Gateway*> runningGateway { nullptr };

int commandRun(const Options& options)
{
    DataFolder folder = openInitialised(options);
    FolderLock lock(folder, true);
    if (!lock.held()) {
        throw std::runtime_error("another korvane-service is using " + folder.root().string()
            + " (a second run would corrupt its database); stop it first");
    }
    Settings settings = folder.loadSettings();
    int port = settings.port;
    // run allows port 0 so the listener takes a free port, which bind reports; init stores the
    // port and so requires 1 to 65535.
    if (options.count("port") > 0) {
        port = static_cast<int>(number(options.at("port"), "port", 0, 65535));
    }

    // Signals are taken by one waiting thread, so the request threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the cluster, the gateway and the waiter thread are created, so every
    // thread started later inherits it and only sigwait receives these two signals. SIGPIPE is
    // then ignored so that writing to a closed peer returns an error instead of ending the
    // process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Cluster cluster(folder);
    cluster.start();
    // No RAII object owns this cluster, so each failure path after start stops it before throwing.
    try {
        db::PgConnection admin(folder.conninfo("postgres"));
        connectAdmin(admin);
        applyServerSettings(admin, settings);
    } catch (...) {
        cluster.stop();
        throw;
    }
    int status = 0;
    {
        // The gateway lives in this inner scope, so it is destroyed before cluster.stop below.
        GatewayConfig config { settings, folder.signingKey(), folder.conninfo("authenticator"), folder.storageDir() };
        Gateway gateway(std::move(config));
        if (!gateway.catalogue()) {
            cluster.stop();
            throw std::runtime_error("cannot read the database catalogue");
        }
        // bind returns the port actually bound, which differs from port when port is 0; zero or a
        // negative value means failure.
        const int bound = gateway.bind(port);
        if (bound <= 0) {
            cluster.stop();
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + " (port in use?)");
        }
        // Published before the waiter starts and cleared after serve returns. The waiter is joined
        // inside this scope, so it never outlives the gateway it may stop.
        runningGateway = &gateway;
        std::thread waiter([&signals] {
            int received = 0;
            sigwait(&signals, &received);
            if (Gateway* g = runningGateway.load()) {
                g->stop();
            }
        });
        std::cout << "ready http://127.0.0.1:" << bound << std::endl;
        if (!gateway.serve()) {
            status = 1;
        }
        runningGateway = nullptr;
        // Wake the waiter if serving ended without a signal.
        pthread_kill(waiter.native_handle(), SIGTERM);
        // SIGTERM is still blocked in the waiter, so the pthread_kill above only makes its sigwait
        // return, and join then waits for it to finish.
        waiter.join();
    }
    cluster.stop();
    std::cerr << "korvane-service: stopped\n";
    return status;
}

int commandCreateBuilding(const Options& options)
{
    DataFolder folder = openInitialised(options);
    const std::string name = required(options, "name");
    ClusterSession session(folder);
    db::PgConnection admin(folder.conninfo("postgres"));
    connectAdmin(admin);
    db::PgResult r = admin.execParams("select korvane_admin.create_building($1)", { name });
    if (!r.ok()) {
        std::cerr << "korvane-service: building not created: " << refusalText(r) << '\n';
        return 1;
    }
    std::cout << r.value(0, 0) << '\n';
    return 0;
}

// The prompt and the newline go to standard error, so standard output carries only the created
// user id. Echo is turned off only when standard input is a terminal. Piped input is read as one
// line, with a trailing carriage return from CRLF input removed.
std::string readPassword()
{
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios saved {};
    if (terminal) {
        std::cerr << "password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << '\n';
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

int commandCreateAccount(const Options& options)
{
    DataFolder folder = openInitialised(options);
    const std::string account = required(options, "account");
    const std::string name = required(options, "name");
    const std::string building = required(options, "building");
    const std::string role = required(options, "role");
    // Arguments are checked before the password is read or any cluster is started, so a mistake
    // costs no prompt.
    if (account.size() != 10 || account.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("--account must be exactly ten ASCII digits");
    }
    if (role != "admin" && role != "member") {
        throw UsageError("--role must be admin or member");
    }
    const std::string password = readPassword();
    const Settings settings = folder.loadSettings();
    ClusterSession session(folder);
    db::PgConnection admin(folder.conninfo("postgres"));
    connectAdmin(admin);
    // The sign-in address is the ten digits, '@', then the configured sign-in domain; the account
    // number is also passed on its own.
    db::PgResult r = admin.execParams("select korvane_admin.create_account($1, $2, $3, $4, $5::uuid, $6)",
        { account + "@" + settings.signInDomain, password, name, account, building, role });
    if (!r.ok()) {
        std::cerr << "korvane-service: account not created: " << refusalText(r) << '\n';
        return 1;
    }
    // create_account yields a profile id; the printed value is that profile's auth_user_id,
    // fetched by a second query.
    db::PgResult user =
        admin.execParams("select auth_user_id from public.profiles where id = $1::uuid", { r.value(0, 0) });
    if (!user.ok() || user.rows() != 1) {
        std::cerr << "korvane-service: account created, but its user id could not be read\n";
        return 1;
    }
    std::cout << user.value(0, 0) << '\n';
    return 0;
}

int commandSeedDemo(const Options& options)
{
    DataFolder folder = openInitialised(options);
    ClusterSession session(folder);
    db::PgConnection admin(folder.conninfo("postgres"));
    connectAdmin(admin);
    return seedDemo(folder, admin);
}

int commandGenerate(const Options& options)
{
    DataFolder folder = openInitialised(options);
    const long long items = number(required(options, "items"), "items", 0, 100000);
    const long long locations = number(required(options, "locations"), "locations", 1, 10000);
    // The seed defaults to 1 when --seed is absent.
    const long long seed = options.count("seed") > 0 ? number(options.at("seed"), "seed", 0, 2147483647) : 1;
    ClusterSession session(folder);
    db::PgConnection admin(folder.conninfo("postgres"));
    connectAdmin(admin);
    return generate(folder, admin, items, locations, seed);
}

} // namespace

// The alphabet has 56 characters and 256 % 56 = 32, so bytes of 224 and above are rejected. For
// example, byte 100 maps to index 44, which is 'W', while byte 230 is dropped. Each pass draws
// length fresh bytes and keeps the accepted ones until length characters are collected; length 0
// returns an empty string at once.
std::string generatePassword(std::size_t length)
{
    static constexpr std::string_view alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    while (out.size() < length) {
        for (unsigned char b : crypto::randomBytes(length)) {
            // Rejection sampling keeps every character equally likely.
            if (b < 256 - (256 % alphabet.size()) && out.size() < length) {
                out.push_back(alphabet[b % alphabet.size()]);
            }
        }
    }
    return out;
}

int run(int argc, char** argv)
{
    // With no command at all, the usage text goes to standard error with status 2.
    if (argc < 2) {
        std::cerr << usage;
        return 2;
    }
    const std::string command = argv[1];
    try {
        if (command == "init") {
            return commandInit(parseOptions(argc, argv, { "data", "port" }));
        }
        if (command == "run") {
            return commandRun(parseOptions(argc, argv, { "data", "port" }));
        }
        if (command == "create-building") {
            return commandCreateBuilding(parseOptions(argc, argv, { "data", "name" }));
        }
        if (command == "create-account") {
            return commandCreateAccount(parseOptions(argc, argv, { "data", "account", "name", "building", "role" }));
        }
        if (command == "seed-demo") {
            return commandSeedDemo(parseOptions(argc, argv, { "data" }));
        }
        if (command == "generate") {
            return commandGenerate(parseOptions(argc, argv, { "data", "items", "locations", "seed" }));
        }
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << usage;
            return 0;
        }
        std::cerr << "korvane-service: unknown command " << command << "\n" << usage;
        return 2;
    } catch (const UsageError& e) {
        std::cerr << "korvane-service: " << e.what() << "\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "korvane-service: " << e.what() << '\n';
        return 1;
    }
}

} // namespace korvane::cli
