/*
 * Turns each storage request into one host-bridge command and routes the reply to the waiting
 * callbacks. Overlapping reads of one key are merged: the first read creates a PendingRead in
 * m_reads, later ones only join its waiter list, and the single reply goes to all of them. Writes
 * and removals each carry one waiter and share no state. Every reply passes through fromReply and
 * then deliver, which drops callbacks whose context object has been destroyed.
 */
#include "service/StorageAdapter.h"

#include <QJsonObject>

#include "host/HostBridge.h"

namespace {

// A reply that is ok but whose value is not a JSON string, such as null, gives ok with no value. A
// failed reply keeps only the host's error.
StorageResult fromReply(const HostReply& reply)
{
    StorageResult result;
    result.ok = reply.isOk();
    if (result.ok) {
        if (reply.value.isString()) {
            result.value = reply.value.toString();
        }
    } else {
        result.error = reply.error;
    }
    return result;
}

} // namespace

StorageAdapter::StorageAdapter(HostBridge& bridge, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
{ }

StorageAdapter::Waiter StorageAdapter::makeWaiter(QObject* context, Callback done)
{
    // hasContext records whether a context was given at all. A null context then means always
    // deliver, and a destroyed one means drop; the QPointer alone cannot tell these two cases
    // apart.
    return Waiter { QPointer<QObject>(context), context != nullptr, std::move(done) };
}

void StorageAdapter::deliver(const Waiter& waiter, const StorageResult& result)
{
    if (waiter.hasContext && waiter.context.isNull()) {
        return;
    }
    if (waiter.done) {
        waiter.done(result);
    }
}

void StorageAdapter::read(const QString& key, QObject* context, Callback done)
{
    if (const auto it = m_reads.constFind(key); it != m_reads.constEnd()) {
        (*it)->waiters.push_back(makeWaiter(context, std::move(done)));
        return;
    }
    // The reply lambda holds the shared_ptr, so the waiter list outlives its removal from m_reads.
    auto pending = std::make_shared<PendingRead>();
    pending->waiters.push_back(makeWaiter(context, std::move(done)));
    m_reads.insert(key, pending);

    // The adapter may be destroyed before the reply comes. The guarded pointer keeps m_reads
    // untouched in that case, and the static deliver still reaches the waiters.
    QPointer<StorageAdapter> self(this);
    m_bridge.call(QStringLiteral("read_auth_storage"),
        QJsonObject { { QStringLiteral("key"), key } },
        [self, key, pending](HostReply reply) {
            if (self) {
                // A later read of the same key may have replaced this entry; leave it alone.
                const auto it = self->m_reads.constFind(key);
                if (it != self->m_reads.constEnd() && *it == pending) {
                    self->m_reads.remove(key);
                }
            }
            const StorageResult result = fromReply(reply);
            for (const Waiter& waiter : pending->waiters) {
                deliver(waiter, result);
            }
        });
}

void StorageAdapter::write(const QString& key, const QString& value, QObject* context, Callback done)
{
    Waiter waiter = makeWaiter(context, std::move(done));
    m_bridge.call(QStringLiteral("write_auth_storage"),
        QJsonObject { { QStringLiteral("key"), key }, { QStringLiteral("value"), value } },
        [waiter](HostReply reply) {
            deliver(waiter, fromReply(reply));
        });
}

void StorageAdapter::remove(const QString& key, QObject* context, Callback done)
{
    Waiter waiter = makeWaiter(context, std::move(done));
    m_bridge.call(QStringLiteral("remove_auth_storage"),
        QJsonObject { { QStringLiteral("key"), key } },
        [waiter](HostReply reply) {
            deliver(waiter, fromReply(reply));
        });
}
