#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace korvane::db {

/** A finished statement: either rows or a database error with its SQLSTATE. */
class PgResult
{
public:
    PgResult() = default;
    explicit PgResult(pg_result* result);

    bool ok() const;
    std::string sqlState() const; // empty when ok; "08006" when the connection failed
    std::string message() const; // the database's primary message; never sent to callers unfiltered
    std::optional<std::string> detail() const;
    std::optional<std::string> hint() const;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    std::string value(int row, int column) const;

private:
    std::shared_ptr<pg_result> m_result;
    std::string m_connectionError;
    friend class PgConnection;
};

using Params = std::vector<std::optional<std::string>>;

/** One libpq connection (text protocol). Not thread-safe: one user at a time. */
class PgConnection
{
public:
    explicit PgConnection(std::string conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    /** Connects if not connected (or the link is broken); false with lastError() set on failure. */
    bool ensureConnected();
    bool healthy() const;
    const std::string& lastError() const;

    /** Runs one or more statements without parameters (migrations, BEGIN/COMMIT). */
    PgResult exec(const std::string& sql);
    /** Runs one statement with text parameters bound as $1..$n. */
    PgResult execParams(const std::string& sql, const Params& params);

private:
    PgResult wrap(pg_result* result);

    std::string m_conninfo;
    pg_conn* m_conn = nullptr;
    std::string m_lastError;
};

/** Double-quotes an identifier for SQL. Only names taken from the catalogue are ever passed here. */
std::string quoteIdent(const std::string& name);

} // namespace korvane::db
