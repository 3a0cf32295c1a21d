/*
 * Seals and unseals byte strings with libsodium's XChaCha20-Poly1305 under a key kept in a file.
 * seal goes through readOrCreateKey, which makes the key file only when no file is at the path,
 * while unseal only reads it, so unsealing before any seal fails. Each in-memory copy of the key
 * is wiped after use, and sodium_init runs once per process.
 */
#include "host/platform/portable/SodiumSealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype KeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr qsizetype NonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr qsizetype TagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

bool sodiumReady()
{
    // The function-local static evaluates sodium_init once, so a failed start is remembered and
    // every later seal and unseal returns nothing without retrying.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    // Short writes continue from where they stopped and EINTR retries; any other write error gives
    // false.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SodiumSealer::SodiumSealer(QString keyFilePath)
    : m_keyFilePath(std::move(keyFilePath))
{ }

qsizetype SodiumSealer::maxOverhead() const
{
    return NonceBytes + TagBytes;
}

std::optional<QByteArray> SodiumSealer::readKey() const
{
    QFile file(m_keyFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Reading one byte more than a key lets an oversized file be told apart from a key-sized one:
    // a 33-byte file reads 33 bytes and is refused, as is a shorter one.
    QByteArray key = file.read(KeyBytes + 1);
    if (key.size() != KeyBytes) {
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> SodiumSealer::readOrCreateKey()
{
    if (auto key = readKey()) {
        return key;
    }
    if (QFileInfo::exists(m_keyFilePath)) {
        // A damaged key file is never replaced: values sealed with it would be lost for good.
        return std::nullopt;
    }
    const QFileInfo info(m_keyFilePath);
    if (!QDir().mkpath(info.absolutePath())) {
        return std::nullopt;
    }
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);

    // The key is written to a private temporary name and linked into place, so a second
    // process never sees a half-written key; if it won the race, its key is used.
    QByteArray key(KeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    const QByteArray target = QFile::encodeName(m_keyFilePath);
    // mkstemp replaces the six X characters in place, so temp holds the real temporary name
    // afterwards.
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return std::nullopt;
    }
    bool written = ::fchmod(fd, 0600) == 0
        && writeAll(fd, reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size()))
        && ::fsync(fd) == 0;
    ::close(fd);
    // link never overwrites an existing target; on EEXIST the write still counts, and the
    // temporary name is removed below in every case.
    if (written && ::link(temp.constData(), target.constData()) != 0 && errno != EEXIST) {
        written = false;
    }
    ::unlink(temp.constData());
    sodium_memzero(key.data(), static_cast<size_t>(key.size()));
    if (!written) {
        return std::nullopt;
    }
    return readKey();
}

std::optional<QByteArray> SodiumSealer::seal(const QByteArray& plain)
{
    if (!sodiumReady()) {
        return std::nullopt;
    }
    auto key = readOrCreateKey();
    if (!key) {
        return std::nullopt;
    }
    // Sized for nonce, plaintext and tag: 100 plain bytes give 24 + 100 + 16 = 140.
    QByteArray out(NonceBytes + plain.size() + TagBytes, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, NonceBytes);
    unsigned long long cipherLength = 0;
    // The ciphertext is written directly after the nonce in the same buffer, and no additional
    // data is bound.
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NonceBytes,
        &cipherLength,
        reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()),
        nullptr,
        0,
        nullptr,
        nonce,
        reinterpret_cast<const unsigned char*>(key->constData()));
    sodium_memzero(key->data(), static_cast<size_t>(key->size()));
    if (rc != 0) {
        return std::nullopt;
    }
    // cipherLength is the plain size plus the tag, so in that example the buffer stays at 140
    // bytes.
    out.resize(NonceBytes + static_cast<qsizetype>(cipherLength));
    return out;
}

std::optional<QByteArray> SodiumSealer::unseal(const QByteArray& sealed)
{
    // Anything shorter than nonce plus tag (40 bytes) cannot hold even an empty value and is
    // refused before the key file is touched.
    if (!sodiumReady() || sealed.size() < NonceBytes + TagBytes) {
        return std::nullopt;
    }
    auto key = readKey();
    if (!key) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    QByteArray plain(sealed.size() - NonceBytes - TagBytes, Qt::Uninitialized);
    unsigned long long plainLength = 0;
    // Decryption checks the tag over everything after the nonce; a changed byte or a different key
    // gives a nonzero rc and nothing.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
        &plainLength,
        nullptr,
        nonce + NonceBytes,
        static_cast<unsigned long long>(sealed.size() - NonceBytes),
        nullptr,
        0,
        nonce,
        reinterpret_cast<const unsigned char*>(key->constData()));
    sodium_memzero(key->data(), static_cast<size_t>(key->size()));
    if (rc != 0) {
        return std::nullopt;
    }
    plain.resize(static_cast<qsizetype>(plainLength));
    return plain;
}
