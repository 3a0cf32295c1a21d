/*
 * Routes named commands to registered handlers. call queues dispatch onto the bridge's event loop.
 * dispatch looks up the exact name, checks that every declared argument is present and is a JSON
 * string, and copies the arguments into a string hash. It then runs the handler with a reply
 * wrapper that lets only one answer through.
 */
#include "host/HostBridge.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <exception>
#include <memory>

Q_LOGGING_CATEGORY(lcHost, "korvane.host", QtWarningMsg)

HostBridge::HostBridge(QObject* parent)
    : QObject(parent)
{ }

void HostBridge::registerCommand(
    const QString& name, const QStringList& argumentNames, const QString& fallbackCode, Handler handler)
{
    // QHash::insert overwrites, so registering a name again replaces the earlier command.
    m_commands.insert(name, Command { argumentNames, fallbackCode, std::move(handler) });
}

bool HostBridge::hasCommand(const QString& name) const
{
    return m_commands.contains(name);
}

void HostBridge::call(const QString& name, const QJsonObject& args, std::function<void(HostReply)> done)
{
    // Like a promise, the answer never arrives inside the caller's own call.
    QMetaObject::invokeMethod(
        this,
        [this, name, args, done = std::move(done)]() {
            dispatch(name, args, done);
        },
        Qt::QueuedConnection);
}

void HostBridge::dispatch(const QString& name, const QJsonObject& args, const std::function<void(HostReply)>& done)
{
    // QHash compares QString exactly, so "Read_Auth_Storage" is another name.
    const auto it = m_commands.constFind(name);
    if (it == m_commands.constEnd()) {
        done(HostReply::declined(QStringLiteral("Command %1 not found").arg(name)));
        return;
    }
    const Command& command = *it;

    Arguments arguments;
    // Only the declared names are copied and extra keys in args are ignored; the first missing or
    // non-string argument ends the call with a decline.
    for (const QString& argName : command.argumentNames) {
        const QJsonValue value = args.value(argName);
        if (value.isUndefined()) {
            done(HostReply::declined(
                QStringLiteral("invalid args `%1` for command `%2`: missing argument").arg(argName, name)));
            return;
        }
        if (!value.isString()) {
            done(HostReply::declined(
                QStringLiteral("invalid args `%1` for command `%2`: expected a string").arg(argName, name)));
            return;
        }
        arguments.insert(argName, value.toString());
    }

    // A handler may answer later (exports); make sure the caller hears exactly once.
    auto answered = std::make_shared<bool>(false);
    // Every copy of the reply shares one flag, so a second answer is dropped even from a copy the
    // handler kept for later.
    Reply reply = [answered, done](HostReply r) {
        if (*answered) {
            return;
        }
        *answered = true;
        done(std::move(r));
    };

    try {
        command.handler(arguments, reply);
    } catch (const std::exception& e) {
        qCWarning(lcHost) << "host command" << name << "failed:" << e.what();
        // If the handler had already replied before throwing, this fallback is dropped by the
        // answer-once flag.
        reply(HostReply::failed(command.fallbackCode));
    } catch (...) {
        qCWarning(lcHost) << "host command" << name << "failed";
        reply(HostReply::failed(command.fallbackCode));
    }
}
