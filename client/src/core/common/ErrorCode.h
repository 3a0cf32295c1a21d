#pragma once

#include <QString>

/**
 * A failure that travels as an upper-case code (for example "SESSION_WRITE_FAILED")
 * until the interface turns it into words.
 */
struct ErrorCode
{
    QString code;

    bool operator==(const ErrorCode&) const = default;
};
