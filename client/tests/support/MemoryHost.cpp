/*
 * Registers in-memory versions of the read, write and remove session commands on its own bridge,
 * all working on the public values map. Reads and writes are counted before the failure switches
 * are checked, so failed calls are counted too. Removal is neither counted nor ever fails.
 */
#include "support/MemoryHost.h"

MemoryHost::MemoryHost()
{
    const QString key = QStringLiteral("key");
    bridge.registerCommand(QStringLiteral("read_auth_storage"),
        { key },
        QStringLiteral("SESSION_READ_FAILED"),
        [this, key](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            ++reads;
            if (!failReadsWith.isEmpty()) {
                reply(HostReply::failed(failReadsWith));
                return;
            }
            const auto it = values.constFind(args.value(key));
            // A missing key is answered with JSON null, not with an error.
            reply(HostReply::ok(it == values.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it)));
        });
    bridge.registerCommand(QStringLiteral("write_auth_storage"),
        { key, QStringLiteral("value") },
        QStringLiteral("SESSION_WRITE_FAILED"),
        [this, key](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            ++writes;
            if (!failWritesWith.isEmpty()) {
                reply(HostReply::failed(failWritesWith));
                return;
            }
            // Inserting overwrites any earlier value for the same key.
            values.insert(args.value(key), args.value(QStringLiteral("value")));
            reply(HostReply::ok());
        });
    bridge.registerCommand(QStringLiteral("remove_auth_storage"),
        { key },
        QStringLiteral("SESSION_REMOVE_FAILED"),
        [this, key](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            values.remove(args.value(key));
            reply(HostReply::ok());
        });
}
