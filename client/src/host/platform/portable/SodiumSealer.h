#pragma once

#include <QString>

#include "host/ISealer.h"

/**
 * XChaCha20-Poly1305 sealing with a random 256-bit key kept in a file readable only by
 * the current user (mode 0600). The key file is created on the first seal; unsealing never
 * creates it. Sealed form: 24-byte nonce, then ciphertext with its 16-byte tag.
 */
class SodiumSealer : public ISealer
{
public:
    explicit SodiumSealer(QString keyFilePath);

    std::optional<QByteArray> seal(const QByteArray& plain) override;
    std::optional<QByteArray> unseal(const QByteArray& sealed) override;
    qsizetype maxOverhead() const override;

private:
    std::optional<QByteArray> readKey() const;
    std::optional<QByteArray> readOrCreateKey();

    QString m_keyFilePath;
};
