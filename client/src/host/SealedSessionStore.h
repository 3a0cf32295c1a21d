#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/common/ErrorCode.h"
#include "host/ISealer.h"
#include "host/StorageFolder.h"

/**
 * Sealed session records, one file per key: "<key>.bin" in KorvaneData/sessions, written
 * through "<key>.pending" and an atomic rename. Stateless between calls: every call reads
 * the environment and the disk afresh.
 *
 * Error codes: INVALID_STORAGE_KEY, STORAGE_UNAVAILABLE, SESSION_READ_FAILED,
 * INVALID_SESSION_SIZE, SESSION_PROTECTION_FAILED, SESSION_WRITE_FAILED, SESSION_REMOVE_FAILED.
 */
class SealedSessionStore
{
public:
    /** Largest value, in UTF-8 bytes. */
    static constexpr qsizetype MaxValueBytes = 1'048'576;

    using SealerFactory = std::function<std::unique_ptr<ISealer>(const QString& dataFolder)>;
    template <typename T> using Result = std::variant<T, ErrorCode>;

    explicit SealedSessionStore(StorageFolder folder = StorageFolder(), SealerFactory sealerFactory = {});

    /** The stored text; nothing when absent, damaged, sealed by someone else or too large. */
    Result<std::optional<QString>> read(const QString& key) const;
    Result<std::monostate> write(const QString& key, const QString& value) const;
    /** Removing a key that was never written succeeds. The pending file is left alone. */
    Result<std::monostate> remove(const QString& key) const;

    /** The file that holds `key`, or an error code for a bad key or no storage folder. */
    Result<QString> pathFor(const QString& key) const;

private:
    StorageFolder m_folder;
    SealerFactory m_sealerFactory;
};
