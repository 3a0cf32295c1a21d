#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "host/HostReply.h"

/**
 * The one dispatcher between the interface and the host.
 *
 * Commands are registered by exact name with the names of their string arguments.
 * `call()` never answers synchronously: the reply arrives through `done` on a later turn of
 * the event loop of the bridge's thread. A name that matches no registered command byte for
 * byte, or an argument that is missing or not a JSON string, is declined by the channel
 * before any handler runs. A handler that throws is answered with its command's fallback
 * code; nothing a handler does ends the process.
 */
class HostBridge : public QObject
{
    Q_OBJECT

public:
    using Arguments = QHash<QString, QString>;
    using Reply = std::function<void(HostReply)>;
    /** A handler answers exactly once through `reply`, now or later. */
    using Handler = std::function<void(const Arguments& args, Reply reply)>;

    explicit HostBridge(QObject* parent = nullptr);

    /**
     * Registers `name`. `fallbackCode` answers the call when the handler throws;
     * it must be one of the command's own codes.
     */
    void registerCommand(
        const QString& name, const QStringList& argumentNames, const QString& fallbackCode, Handler handler);

    bool hasCommand(const QString& name) const;

    /** Starts the command; `done` is called once, asynchronously, with its answer. */
    void call(const QString& name, const QJsonObject& args, std::function<void(HostReply)> done);

private:
    struct Command
    {
        QStringList argumentNames;
        QString fallbackCode;
        Handler handler;
    };

    void dispatch(const QString& name, const QJsonObject& args, const std::function<void(HostReply)>& done);

    QHash<QString, Command> m_commands;
};
