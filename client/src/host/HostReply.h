#pragma once

#include <QJsonValue>
#include <QString>

/**
 * The answer to one host command, as the interface receives it.
 *
 * Ok: the command's JSON result (a string or null here).
 * Failed: the handler refused with one upper-case code in `error`.
 * Declined: the channel itself refused the call (unknown name, missing or non-string
 * argument) before any handler ran; `error` holds the channel's own message.
 */
struct HostReply
{
    enum class Status
    {
        Ok,
        Failed,
        Declined
    };

    Status status = Status::Ok;
    QJsonValue value;
    QString error;

    static HostReply ok(QJsonValue value = QJsonValue::Null)
    {
        return HostReply { Status::Ok, std::move(value), {} };
    }
    static HostReply failed(QString code)
    {
        return HostReply { Status::Failed, QJsonValue::Null, std::move(code) };
    }
    static HostReply declined(QString message)
    {
        return HostReply { Status::Declined, QJsonValue::Null, std::move(message) };
    }

    bool isOk() const
    {
        return status == Status::Ok;
    }
};
