#pragma once

#include <QString>

/**
 * Why a service call did not succeed.
 *
 * Http: the service answered with an error status; `code` and `message` come from its body.
 * NoAnswer: the connection failed or broke. TimedOut: the call's time limit passed.
 * Aborted: the caller gave up. BadAnswer: a success status with a body that makes no sense.
 */
struct ServiceError
{
    enum class Kind
    {
        Http,
        NoAnswer,
        TimedOut,
        Aborted,
        BadAnswer
    };

    Kind kind = Kind::NoAnswer;
    int status = 0;
    QString code;
    QString message;

    bool isHttp() const
    {
        return kind == Kind::Http;
    }
};
