#pragma once

#include <QByteArray>

#include <optional>

/**
 * Seals bytes for the current user of this machine. Another user, another machine or a
 * damaged blob cannot be unsealed.
 */
class ISealer
{
public:
    virtual ~ISealer() = default;

    /** The sealed form, or nothing when sealing failed. */
    virtual std::optional<QByteArray> seal(const QByteArray& plain) = 0;
    /** The plain bytes, or nothing when the blob is not ours or is damaged. */
    virtual std::optional<QByteArray> unseal(const QByteArray& sealed) = 0;
    /** The largest number of bytes sealing adds to a value. */
    virtual qsizetype maxOverhead() const = 0;
};
