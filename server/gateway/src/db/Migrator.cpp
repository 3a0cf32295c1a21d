/*
 * Applies SQL files to a database in two phases. Every .sql file under platform/ runs on each
 * call, then each .sql file under migrations/ whose name is not yet in the ledger table runs.
 * Files are sorted, and applyFile runs each one in its own transaction. For migrations, applyFile
 * writes the ledger row in that same transaction, so a failure rolls back both the file and its
 * record, then throws.
 */
#include "db/Migrator.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace korvane::db {

namespace {

std::vector<std::filesystem::path> sqlFiles(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".sql") {
                files.push_back(entry.path());
            }
        }
    }
    // A missing folder gives an empty list. Sorting is by path text, so 10_b.sql sorts before
    // 2_a.sql unless numbers are zero-padded.
    std::sort(files.begin(), files.end());
    return files;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An ifstream that could not open the file has its failbit set, so this throws rather than
    // applying an empty script.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return text.str();
}

void applyFile(PgConnection& connection, const std::filesystem::path& file, const std::string& ledgerName)
{
    const std::string sql = readFile(file);
    PgResult begin = connection.exec("begin");
    if (!begin.ok()) {
        throw std::runtime_error("database unavailable: " + begin.message());
    }
    // The whole file goes through one exec, so a file may hold several statements, and all of them
    // run inside this transaction.
    PgResult body = connection.exec(sql);
    if (!body.ok()) {
        const std::string reason = body.sqlState() + " " + body.message();
        connection.exec("rollback");
        throw std::runtime_error("applying " + file.filename().string() + " failed: " + reason);
    }
    // Platform files pass an empty name and get no ledger row, which is why they run again on
    // every call.
    if (!ledgerName.empty()) {
        PgResult record =
            connection.execParams("insert into korvane_admin.schema_migrations (name) values ($1)", { ledgerName });
        if (!record.ok()) {
            const std::string reason = record.message();
            connection.exec("rollback");
            throw std::runtime_error("recording " + ledgerName + " failed: " + reason);
        }
    }
    PgResult commit = connection.exec("commit");
    if (!commit.ok()) {
        throw std::runtime_error("committing " + file.filename().string() + " failed: " + commit.message());
    }
}

} // namespace

std::vector<std::string> applyMigrations(PgConnection& superuser, const std::filesystem::path& dbDir)
{
    std::vector<std::string> applied;
    for (const auto& file : sqlFiles(dbDir / "platform")) {
        applyFile(superuser, file, {});
    }
    std::set<std::string> done;
    // The ledger is read only after the platform files have been applied.
    PgResult ledger = superuser.exec("select name from korvane_admin.schema_migrations");
    if (!ledger.ok()) {
        throw std::runtime_error("cannot read the migration ledger: " + ledger.message());
    }
    for (int r = 0; r < ledger.rows(); ++r) {
        done.insert(ledger.value(r, 0));
    }
    for (const auto& file : sqlFiles(dbDir / "migrations")) {
        const std::string name = file.filename().string();
        // Matching uses the bare file name, so renaming an applied migration makes it run again.
        if (done.count(name) > 0) {
            continue;
        }
        applyFile(superuser, file, name);
        applied.push_back(name);
    }
    return applied;
}

} // namespace korvane::db
