#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HostBridge;

/** The outcome of one storage-adapter call; `error` is the host's code, passed on unchanged. */
struct StorageResult
{
    bool ok = false;
    std::optional<QString> value;
    QString error;
};

/**
 * Reads, writes and removes sealed records through the host's session commands.
 *
 * Reads of one key that overlap share one host call and all receive its result; once it
 * settles, the next read makes a new call. Writes and removals are never merged and do not
 * disturb a read in flight. Callbacks run on the adapter's thread, never inside the call that
 * started them, and are dropped when their `context` object is gone.
 */
class StorageAdapter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const StorageResult&)>;

    explicit StorageAdapter(HostBridge& bridge, QObject* parent = nullptr);

    void read(const QString& key, QObject* context, Callback done);
    void write(const QString& key, const QString& value, QObject* context, Callback done);
    void remove(const QString& key, QObject* context, Callback done);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        bool hasContext = false;
        Callback done;
    };
    struct PendingRead
    {
        std::vector<Waiter> waiters;
    };

    static Waiter makeWaiter(QObject* context, Callback done);
    static void deliver(const Waiter& waiter, const StorageResult& result);

    HostBridge& m_bridge;
    QHash<QString, std::shared_ptr<PendingRead>> m_reads;
};
