/*
 * Registers the three session-storage commands on the bridge. Each handler adapts the bridge's
 * string arguments to one SealedSessionStore call, turns an error code into a failed reply with
 * that code, and turns a result into an ok reply. The handlers hold the store by reference, so the
 * store must outlive the bridge's use of them.
 */
#include "host/SessionCommands.h"

#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"

void registerSessionCommands(HostBridge& bridge, const SealedSessionStore& store)
{
    const QString key = QStringLiteral("key");
    const QString value = QStringLiteral("value");

    bridge.registerCommand(QStringLiteral("read_auth_storage"),
        { key },
        QStringLiteral("SESSION_READ_FAILED"),
        [&store, key](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            // The bridge has already checked that the declared "key" argument is present and is a
            // string, so value() always finds it here.
            const auto result = store.read(args.value(key));
            if (const auto* error = std::get_if<ErrorCode>(&result)) {
                reply(HostReply::failed(error->code));
                return;
            }
            const auto& text = std::get<std::optional<QString>>(result);
            // Absent or unreadable data reaches the interface as JSON null, and stored text
            // arrives as a string.
            reply(HostReply::ok(text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null)));
        });

    bridge.registerCommand(QStringLiteral("write_auth_storage"),
        { key, value },
        QStringLiteral("SESSION_WRITE_FAILED"),
        [&store, key, value](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            const auto result = store.write(args.value(key), args.value(value));
            if (const auto* error = std::get_if<ErrorCode>(&result)) {
                reply(HostReply::failed(error->code));
                return;
            }
            reply(HostReply::ok());
        });

    bridge.registerCommand(QStringLiteral("remove_auth_storage"),
        { key },
        QStringLiteral("SESSION_REMOVE_FAILED"),
        [&store, key](const HostBridge::Arguments& args, const HostBridge::Reply& reply) {
            const auto result = store.remove(args.value(key));
            if (const auto* error = std::get_if<ErrorCode>(&result)) {
                reply(HostReply::failed(error->code));
                return;
            }
            reply(HostReply::ok());
        });
}
