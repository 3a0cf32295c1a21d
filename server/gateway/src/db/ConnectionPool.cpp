/*
 * Hands out PgConnection objects to request threads. acquire waits on a condition variable until
 * the free list has an entry, then wraps that connection in a Lease, and the Lease destructor
 * returns it through release. The pool creates its connections up front, but each one only
 * connects on its first exec.
 */
#include "db/ConnectionPool.h"

namespace korvane::db {

Lease::Lease(ConnectionPool* pool, PgConnection* connection)
    : m_pool(pool)
    , m_connection(connection)
{ }

Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool)
    , m_connection(other.m_connection)
{
    // Clearing the source means only the new Lease will release the connection, so it cannot go
    // back to the free list twice.
    other.m_pool = nullptr;
    other.m_connection = nullptr;
}

Lease::~Lease()
{
    if (m_pool != nullptr && m_connection != nullptr) {
        m_pool->release(m_connection);
    }
}

ConnectionPool::ConnectionPool(std::string conninfo, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        m_all.push_back(std::make_unique<PgConnection>(conninfo));
        m_free.push_back(m_all.back().get());
    }
}

Lease ConnectionPool::acquire(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_available.wait_for(lock, timeout, [this] {
            return !m_free.empty();
        })) {
        // On timeout the default Lease is returned, and it converts to false.
        return {};
    }
    PgConnection* connection = m_free.back();
    m_free.pop_back();
    return Lease(this, connection);
}

void ConnectionPool::release(PgConnection* connection)
{
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(connection);
    }
    m_available.notify_one();
}

} // namespace korvane::db
