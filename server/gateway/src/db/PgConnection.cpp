/*
 * Wraps libpq. PgConnection owns one connection and reconnects inside exec and execParams when the
 * link is absent or broken. Each call returns a PgResult that holds the libpq result in a
 * shared_ptr freed by PQclear. When no result exists, wrap copies the connection's error text into
 * the PgResult, so message() and sqlState() still describe the failure. quoteIdent quotes
 * identifiers for SQL built elsewhere.
 */
#include "db/PgConnection.h"

#include <libpq-fe.h>

namespace korvane::db {

// Copies of a PgResult share one libpq result, which is cleared when the last copy goes away.
PgResult::PgResult(pg_result* result)
    : m_result(result, PQclear)
{ }

bool PgResult::ok() const
{
    if (!m_result) {
        return false;
    }
    const ExecStatusType status = PQresultStatus(m_result.get());
    // Only these two statuses count as success; for example, an empty query or a fatal error makes
    // ok() false.
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgResult::sqlState() const
{
    if (ok()) {
        return {};
    }
    if (m_result) {
        if (const char* state = PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE)) {
            return state;
        }
    }
    // No result at all is reported as connection failure 08006, which the status table maps
    // through class 08 to 503.
    return "08006";
}

std::string PgResult::message() const
{
    if (m_result) {
        if (const char* text = PQresultErrorField(m_result.get(), PG_DIAG_MESSAGE_PRIMARY)) {
            return text;
        }
        // This is the fallback when the server sent no structured primary message.
        const char* text = PQresultErrorMessage(m_result.get());
        if (text != nullptr && *text != '\0') {
            return text;
        }
    }
    return m_connectionError.empty() ? std::string("database connection lost") : m_connectionError;
}

std::optional<std::string> PgResult::detail() const
{
    if (m_result) {
        if (const char* text = PQresultErrorField(m_result.get(), PG_DIAG_MESSAGE_DETAIL)) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> PgResult::hint() const
{
    if (m_result) {
        if (const char* text = PQresultErrorField(m_result.get(), PG_DIAG_MESSAGE_HINT)) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

int PgResult::rows() const
{
    return m_result ? PQntuples(m_result.get()) : 0;
}

int PgResult::columns() const
{
    return m_result ? PQnfields(m_result.get()) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    // Missing results and out-of-range cells read as null, so value() returns an empty string
    // without calling into libpq.
    if (!m_result || row < 0 || row >= rows() || column < 0 || column >= columns()) {
        return true;
    }
    return PQgetisnull(m_result.get(), row, column) != 0;
}

std::string PgResult::value(int row, int column) const
{
    if (isNull(row, column)) {
        return {};
    }
    return std::string(
        PQgetvalue(m_result.get(), row, column), static_cast<std::size_t>(PQgetlength(m_result.get(), row, column)));
}

PgConnection::PgConnection(std::string conninfo)
    : m_conninfo(std::move(conninfo))
{ }

PgConnection::~PgConnection()
{
    if (m_conn != nullptr) {
        PQfinish(m_conn);
    }
}

bool PgConnection::ensureConnected()
{
    // A healthy link is reused; a broken one is finished and opened again from scratch.
    if (healthy()) {
        return true;
    }
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_conn = PQconnectdb(m_conninfo.c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The error text is copied before PQfinish frees the connection that owns it.
        m_lastError = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        return false;
    }
    return true;
}

bool PgConnection::healthy() const
{
    return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK;
}

const std::string& PgConnection::lastError() const
{
    return m_lastError;
}

PgResult PgConnection::wrap(pg_result* result)
{
    PgResult out(result);
    if (result == nullptr) {
        // With a null result, the error comes from the live connection, or from the last connect
        // failure when there is none.
        out.m_connectionError = m_conn != nullptr ? PQerrorMessage(m_conn) : m_lastError;
    }
    return out;
}

PgResult PgConnection::exec(const std::string& sql)
{
    if (!ensureConnected()) {
        // A failed connect yields a result-less PgResult, so the caller sees sqlState 08006 with
        // the connect error as the message.
        return wrap(nullptr);
    }
    return wrap(PQexec(m_conn, sql.c_str()));
}

PgResult PgConnection::execParams(const std::string& sql, const Params& params)
{
    if (!ensureConnected()) {
        return wrap(nullptr);
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // An empty optional becomes a null pointer, which libpq binds as SQL NULL.
        values.push_back(p ? p->c_str() : nullptr);
    }
    // Types, lengths and formats are null, so each parameter is sent as text for the server to
    // type; the final 0 requests text results.
    return wrap(PQexecParams(
        m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

std::string quoteIdent(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        // An embedded double quote is doubled, so my"tab becomes "my""tab".
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace korvane::db
