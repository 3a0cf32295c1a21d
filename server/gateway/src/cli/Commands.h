#pragma once

#include "cluster/DataFolder.h"
#include "db/PgConnection.h"

#include <map>
#include <string>
#include <vector>

namespace korvane::cli {

/** Entry point of korvane-service; returns the process exit status. */
int run(int argc, char** argv);

/** Seeds the demo archive; prints the demo accounts once. Returns the exit status. */
int seedDemo(const DataFolder& folder, db::PgConnection& admin);

/** Bulk synthetic archive in a new building with an admin account (printed). */
int generate(const DataFolder& folder, db::PgConnection& admin, long long items, long long locations, long long seed);

/** A random password of the given length from an unambiguous alphabet. */
std::string generatePassword(std::size_t length);

} // namespace korvane::cli
