#pragma once

#include "db/PgConnection.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane::db {

class ConnectionPool;

/** A borrowed connection; returned to the pool when destroyed. */
class Lease
{
public:
    Lease() = default;
    Lease(ConnectionPool* pool, PgConnection* connection);
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    explicit operator bool() const
    {
        return m_connection != nullptr;
    }
    PgConnection* operator->() const
    {
        return m_connection;
    }
    PgConnection& operator*() const
    {
        return *m_connection;
    }

private:
    ConnectionPool* m_pool = nullptr;
    PgConnection* m_connection = nullptr;
};

/** A fixed number of lazily opened connections shared by the request threads. */
class ConnectionPool
{
public:
    ConnectionPool(std::string conninfo, std::size_t size);

    /** Waits up to timeout for a free connection; an empty lease when none became free. */
    Lease acquire(std::chrono::milliseconds timeout);

private:
    friend class Lease;
    void release(PgConnection* connection);

    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::unique_ptr<PgConnection>> m_all;
    std::vector<PgConnection*> m_free;
};

} // namespace korvane::db
