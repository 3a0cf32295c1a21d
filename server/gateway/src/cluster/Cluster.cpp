/*
 * Runs the PostgreSQL server tools as child processes to create, start, stop and query a private
 * cluster. runProcess forks, execs one command and returns its exit status. runServerTool puts the
 * located binary folder in front of the tool name and, when the effective uid is 0, adds runuser
 * so the tool runs as postgres. create and start first confirm that postgres can reach the data
 * folder. The Cluster holds a reference to its DataFolder, which must outlive it.
 */
#include "cluster/Cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace korvane {

namespace {

// A non-empty KORVANE_PG_BIN is used without checking it; otherwise the first candidate that
// contains pg_ctl is used.
std::string findServerBin()
{
    if (const char* env = std::getenv("KORVANE_PG_BIN"); env != nullptr && *env != '\0') {
        return env;
    }
    for (const char* candidate : { "/usr/lib/postgresql/15/bin", "/usr/local/pgsql/bin", "/usr/pgsql-15/bin" }) {
        if (std::filesystem::exists(std::filesystem::path(candidate) / "pg_ctl")) {
            return candidate;
        }
    }
    throw std::runtime_error("PostgreSQL 15 server binaries not found (set KORVANE_PG_BIN to their folder)");
}

} // namespace

int runProcess(const std::vector<std::string>& argv, const std::string& logPath)
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    // In the child, stdin comes from /dev/null so no tool can wait on the terminal, and 127 is the
    // exit code when execvp fails.
    if (pid == 0) {
        if (!logPath.empty()) {
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
                ::close(fd);
            }
        }
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::close(devnull);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // Retried on EINTR so that a signal to this process does not look like a failed tool.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A signal death maps above 128, so it never reads as success; for example SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Cluster::Cluster(const DataFolder& folder)
    : m_folder(folder)
    , m_bin(findServerBin())
    , m_asRoot(::geteuid() == 0)
{ }

// args.front() is the tool name and must exist. With quiet set, output is appended to tools.log in
// the data folder; otherwise it goes to this process's stdout and stderr.
int Cluster::runServerTool(const std::vector<std::string>& args, bool quiet) const
{
    std::vector<std::string> argv;
    if (m_asRoot) {
        argv = { "runuser", "-u", "postgres", "--" };
    }
    argv.push_back(m_bin + "/" + args.front());
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return runProcess(argv, quiet ? m_folder.root().string() + "/tools.log" : std::string());
}

void Cluster::checkReachableByServerUser() const
{
    if (!m_asRoot) {
        return;
    }
    if (::getpwnam("postgres") == nullptr) {
        throw std::runtime_error("running as root needs the postgres system user, which does not exist");
    }
    // Check the nearest existing folder, so nothing is created where the server could never reach.
    std::filesystem::path probe = m_folder.root();
    // Walks up to the nearest existing ancestor; for /root/a/b with only /root present, the probe
    // becomes /root. It stops at / because the parent of / is itself.
    while (!std::filesystem::exists(probe) && probe.has_parent_path() && probe != probe.parent_path()) {
        probe = probe.parent_path();
    }
    const int rc = runProcess({ "runuser", "-u", "postgres", "--", "test", "-x", probe.string() });
    if (rc != 0) {
        throw std::runtime_error("the postgres system user cannot reach " + m_folder.root().string()
            + ": every parent folder must be traversable by it (/root is private). "
              "Choose a data folder such as /var/tmp/korvane-<user>.");
    }
}

// The first check refuses before anything is created. The second repeats it on the folder itself,
// now that it exists, is restricted to its owner and belongs to postgres.
void Cluster::create()
{
    checkReachableByServerUser();
    std::filesystem::create_directories(m_folder.root());
    std::filesystem::permissions(m_folder.root(), std::filesystem::perms::owner_all);
    if (m_asRoot) {
        const passwd* pw = ::getpwnam("postgres");
        if (pw == nullptr) {
            throw std::runtime_error("running as root needs the postgres system user, which does not exist");
        }
        if (::chown(m_folder.root().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + m_folder.root().string() + " to the postgres user");
        }
    }
    checkReachableByServerUser();
    // A present PG_VERSION means initdb already ran, so repeated calls keep the existing cluster.
    if (std::filesystem::exists(m_folder.clusterDir() / "PG_VERSION")) {
        return;
    }
    if (std::filesystem::exists(m_folder.clusterDir()) && !std::filesystem::is_empty(m_folder.clusterDir())) {
        throw std::runtime_error(m_folder.clusterDir().string() + " exists but holds no cluster; refusing to touch it");
    }
    const int rc = runServerTool({ "initdb",
                                     "-D",
                                     m_folder.clusterDir().string(),
                                     "-U",
                                     "postgres",
                                     "-A",
                                     "trust",
                                     "-E",
                                     "UTF8",
                                     "--locale=C.UTF-8" },
        true);
    if (rc != 0) {
        throw std::runtime_error("initdb failed (see " + m_folder.root().string() + "/tools.log)");
    }
    // Socket only, inside the private folder: trust authentication is then limited to the
    // folder's owner (and root), and nothing listens on the network.
    std::ofstream conf(m_folder.clusterDir() / "postgresql.conf", std::ios::app);
    // These lines are appended after initdb's defaults, and PostgreSQL keeps the last setting of a
    // name. The port must match the one conninfo uses, since it names the socket file.
    conf << "\n# korvane-service\n"
         << "listen_addresses = ''\n"
         << "port = 5432\n"
         << "unix_socket_directories = '" << m_folder.socketDir().string() << "'\n"
         << "unix_socket_permissions = 0700\n"
         << "max_connections = 40\n";
    if (!conf) {
        throw std::runtime_error("cannot write the cluster configuration");
    }
}

// Any non-zero code, including a failure to run pg_ctl, reads as not running.
bool Cluster::running() const
{
    return runServerTool({ "pg_ctl", "status", "-D", m_folder.clusterDir().string() }, true) == 0;
}

void Cluster::start()
{
    checkReachableByServerUser();
    if (running()) {
        return;
    }
    // -w with -t 60 makes pg_ctl wait up to 60 seconds until connections are accepted.
    const int rc = runServerTool({ "pg_ctl",
                                     "start",
                                     "-D",
                                     m_folder.clusterDir().string(),
                                     "-l",
                                     m_folder.logFile().string(),
                                     "-w",
                                     "-t",
                                     "60" },
        true);
    if (rc != 0) {
        throw std::runtime_error("the database did not start (see " + m_folder.logFile().string() + ")");
    }
}

void Cluster::stop()
{
    // The exit status is ignored, so stopping a cluster that is not running does not throw.
    runServerTool({ "pg_ctl", "stop", "-D", m_folder.clusterDir().string(), "-m", "fast", "-w", "-t", "60" }, true);
}

} // namespace korvane
