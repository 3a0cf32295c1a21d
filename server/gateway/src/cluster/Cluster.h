#pragma once

#include "cluster/DataFolder.h"

#include <string>
#include <vector>

namespace korvane {

/**
 * The private PostgreSQL cluster of a data folder. It listens only on a unix socket inside the
 * folder (no TCP). When this process runs as root, every server binary runs as the postgres
 * system user through runuser, and the folder is handed to that user.
 */
class Cluster
{
public:
    explicit Cluster(const DataFolder& folder);

    /** Creates the cluster when the folder has none; throws with a readable reason on failure. */
    void create();
    bool running() const;
    /** Starts the cluster and waits until it accepts connections; throws on failure. */
    void start();
    /** Fast shutdown: open transactions roll back, committed data stays. */
    void stop();

private:
    int runServerTool(const std::vector<std::string>& args, bool quiet) const;
    void checkReachableByServerUser() const;

    const DataFolder& m_folder;
    std::string m_bin;
    bool m_asRoot;
};

/** Runs argv (argv[0] looked up on PATH) and returns its exit status; stdout/stderr go to logPath when set. */
int runProcess(const std::vector<std::string>& argv, const std::string& logPath = {});

} // namespace korvane
