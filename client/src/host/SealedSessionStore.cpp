/*
 * Stores one sealed text per key as a file in the sessions folder. pathFor validates the key and
 * resolves the folder, and read, write and remove each start from it and return an error code when
 * it fails. write encodes the value to UTF-8, seals it with a sealer built for the data folder,
 * and puts it in place through a locked pending file and a rename. read reverses these steps, but
 * treats an oversized, unsealable or non-UTF-8 blob as absent rather than as an error.
 */
#include "host/SealedSessionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <filesystem>
#include <system_error>

#include "host/StorageKey.h"
#include "host/platform/DefaultSealer.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString InvalidKey = QStringLiteral("INVALID_STORAGE_KEY");
const QString Unavailable = QStringLiteral("STORAGE_UNAVAILABLE");
const QString ReadFailed = QStringLiteral("SESSION_READ_FAILED");
const QString InvalidSize = QStringLiteral("INVALID_SESSION_SIZE");
const QString ProtectionFailed = QStringLiteral("SESSION_PROTECTION_FAILED");
const QString WriteFailed = QStringLiteral("SESSION_WRITE_FAILED");
const QString RemoveFailed = QStringLiteral("SESSION_REMOVE_FAILED");

std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

#ifndef Q_OS_WIN
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // A short write advances the pointer and loops again; an interrupted call retries without
        // moving.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Opens "<key>.pending" and holds an exclusive lock on it until the file is renamed into
// place. Every writer of one key uses the same temporary name; without the lock, one
// process could rename another's half-written file over the stored value. After taking
// the lock the descriptor must still be the file at that name: if another writer renamed
// it meanwhile, this descriptor now points at the stored ".bin" file and must not be used.
int openLockedPending(const QByteArray& pending)
{
    // The loop is capped at 100 tries, so a lock that keeps losing to renames ends in failure
    // instead of looping forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(pending.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return -1;
        }
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held
        {
        };
        struct stat named
        {
        };
        // Matching device and inode prove the locked descriptor is still the file named
        // ".pending"; a mismatch or a failed stat closes it and the loop opens the file again.
        if (::fstat(fd, &held) == 0 && ::stat(pending.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}
#endif

} // namespace

SealedSessionStore::SealedSessionStore(StorageFolder folder, SealerFactory sealerFactory)
    : m_folder(std::move(folder))
    , m_sealerFactory(sealerFactory ? std::move(sealerFactory) : SealerFactory(&makeDefaultSealer))
{ }

SealedSessionStore::Result<QString> SealedSessionStore::pathFor(const QString& key) const
{
    if (!StorageKey::isValid(key)) {
        return ErrorCode { InvalidKey };
    }
    const auto folder = m_folder.sessionsFolder();
    if (!folder) {
        return ErrorCode { Unavailable };
    }
    return QDir(*folder).filePath(key + QStringLiteral(".bin"));
}

SealedSessionStore::Result<std::optional<QString>> SealedSessionStore::read(const QString& key) const
{
    const auto path = pathFor(key);
    if (const auto* error = std::get_if<ErrorCode>(&path)) {
        return *error;
    }
    const QString& file = std::get<QString>(path);

    std::error_code ec;
    const auto status = std::filesystem::status(toFsPath(file), ec);
    // A missing file means nothing is stored, not an error; any other status failure is a read
    // error.
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::optional<QString>();
    }
    if (ec) {
        return ErrorCode { ReadFailed };
    }

    auto sealer = m_sealerFactory(*m_folder.dataFolder());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        // The file can vanish between the status check and the open, and that case is also read as
        // absent.
        if (!in.exists()) {
            return std::optional<QString>();
        }
        return ErrorCode { ReadFailed };
    }
    // The bound allows for what sealing adds, so a value of exactly the limit reads back.
    const qsizetype bound = MaxValueBytes + sealer->maxOverhead();
    // Reading one byte past the bound tells a file that is too large apart from one exactly at the
    // bound: with an overhead of 40, the bound is 1,048,616, and a 1,048,617-byte result is too
    // large.
    const QByteArray sealed = in.read(bound + 1);
    if (in.error() != QFileDevice::NoError) {
        return ErrorCode { ReadFailed };
    }
    if (sealed.size() > bound) {
        return std::optional<QString>();
    }
    const auto plain = sealer->unseal(sealed);
    if (!plain || plain->size() > MaxValueBytes) {
        return std::optional<QString>();
    }
    // The whole buffer is decoded in one stateless pass; any invalid sequence sets hasError, and
    // the value reads as absent.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        return std::optional<QString>();
    }
    return std::optional<QString>(std::move(text));
}

SealedSessionStore::Result<std::monostate> SealedSessionStore::write(const QString& key, const QString& value) const
{
    const auto path = pathFor(key);
    if (const auto* error = std::get_if<ErrorCode>(&path)) {
        return *error;
    }
    const QString& file = std::get<QString>(path);

    const QByteArray plain = value.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 400,000 three-byte characters make 1,200,000
    // bytes and are refused.
    if (plain.size() > MaxValueBytes) {
        return ErrorCode { InvalidSize };
    }
    auto sealer = m_sealerFactory(*m_folder.dataFolder());
    const auto sealed = sealer->seal(plain);
    if (!sealed) {
        return ErrorCode { ProtectionFailed };
    }

    // mkpath creates the sessions folder when it is missing and also succeeds when the folder
    // already exists.
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        return ErrorCode { WriteFailed };
    }
    const QString pendingPath = QDir(folder).filePath(key + QStringLiteral(".pending"));

#ifndef Q_OS_WIN
    const QByteArray pending = QFile::encodeName(pendingPath);
    const int fd = openLockedPending(pending);
    if (fd < 0) {
        return ErrorCode { WriteFailed };
    }
    // Truncation clears leftover bytes from an earlier attempt, since the file is opened without
    // O_TRUNC. fsync makes the bytes durable before the rename exposes them. The && chain stops at
    // the first failing step.
    const bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, sealed->constData(), sealed->size()) && ::fsync(fd) == 0
        && ::rename(pending.constData(), QFile::encodeName(file).constData()) == 0;
    // Closing releases the lock only after the rename, so no other writer touches the file
    // between the last byte and the rename.
    ::close(fd);
    if (!ok) {
        return ErrorCode { WriteFailed };
    }
#else
    {
        QFile out(pendingPath);
        // The block scope closes the file before the rename.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(*sealed) != sealed->size()
            || !out.flush()) {
            return ErrorCode { WriteFailed };
        }
    }
    std::error_code ec;
    std::filesystem::rename(toFsPath(pendingPath), toFsPath(file), ec);
    if (ec) {
        return ErrorCode { WriteFailed };
    }
#endif
    return std::monostate {};
}

SealedSessionStore::Result<std::monostate> SealedSessionStore::remove(const QString& key) const
{
    const auto path = pathFor(key);
    if (const auto* error = std::get_if<ErrorCode>(&path)) {
        return *error;
    }
    std::error_code ec;
    // filesystem::remove reports no error for a missing file, so removing an absent key succeeds.
    std::filesystem::remove(toFsPath(std::get<QString>(path)), ec);
    if (ec) {
        return ErrorCode { RemoveFailed };
    }
    return std::monostate {};
}
