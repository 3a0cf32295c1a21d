#pragma once

#include "db/PgConnection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::db {

/**
 * Brings a database up to date from a folder with platform/ and migrations/ SQL files.
 * Platform files are written to be re-applied safely and run on every call; migrations run in
 * file-name order, each in its own transaction together with its ledger row in
 * korvane_admin.schema_migrations, and a recorded migration is never run again.
 * Returns the names applied; throws std::runtime_error naming the failing file.
 */
std::vector<std::string> applyMigrations(PgConnection& superuser, const std::filesystem::path& dbDir);

} // namespace korvane::db
