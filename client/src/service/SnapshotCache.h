#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "core/records/ArchiveSnapshot.h"
#include "service/ServiceSettings.h"

class StorageAdapter;

/** One user's offline copy of the archive, as kept on this machine. */
struct CachedArchive
{
    /** The sign-in user id the copy belongs to. */
    QString actor;
    /** The service project URL it was read from. */
    QString source;
    /** The building the snapshot belongs to. */
    QString building;
    /** Milliseconds since 1970 when it was written. */
    qint64 savedAt = 0;
    ArchiveSnapshotPtr value;
};

/**
 * The last snapshot of each user, in the sealed store under
 * `sb-<service host>-archive-<user id>`, so that the next start can show the archive at once.
 *
 * A record is used only when it is at most 950,000 UTF-8 bytes, JSON of version 1, written for
 * this user and this service, saved no more than 60 s ahead of this machine's clock and no more
 * than 7 days ago, its profile is the user's, all its lists are lists, and a membership joins
 * its building with its profile. Anything else reads as nothing, silently.
 *
 * Saves and removals run one at a time in the order given; a failing one is ignored. A
 * snapshot too large for a record removes the user's record instead.
 */
class SnapshotCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxRecordBytes = 950'000;
    static constexpr qint64 MaxAgeMs = 604'800'000;
    static constexpr qint64 MaxAheadMs = 60'000;

    using ReadCallback = std::function<void(const std::optional<CachedArchive>&)>;

    /** `nowMs` gives milliseconds since 1970; this machine's clock when empty. */
    SnapshotCache(StorageAdapter& storage,
        ServiceSettings settings,
        std::function<qint64()> nowMs = {},
        QObject* parent = nullptr);

    QString keyFor(const QString& actor) const;

    /** Never fails: every problem reads as nothing. Parsed off the calling thread. */
    void read(const QString& actor, QObject* context, ReadCallback done);
    /** The record of the user whose sign-in session is stored on this machine, if any. */
    void readForStoredSession(QObject* context, ReadCallback done);
    /** Queued; does nothing unless the snapshot's profile belongs to `actor`. */
    void save(const QString& actor, const QString& building, const ArchiveSnapshotPtr& snapshot);
    /** Queued. */
    void remove(const QString& actor);

    /** No save or removal waiting or running. */
    bool isIdle() const;

    /** The checks of a stored record's text; nothing unless it is usable for `actor` at `nowMs`. */
    static std::optional<CachedArchive> parseRecord(
        const QString& text, const QString& actor, const QString& source, qint64 nowMs);

signals:
    /** The last queued save or removal has ended. */
    void drained();

private:
    using Task = std::function<void(std::function<void()> next)>;

    void enqueue(Task task);
    void runNext();
    QString source() const;

    StorageAdapter& m_storage;
    const ServiceSettings m_settings;
    std::function<qint64()> m_nowMs;
    std::deque<Task> m_queue;
    bool m_running = false;
};

/**
 * Whether a cached record of `actor` may be shown: only while no fresh snapshot exists, and
 * either the sign-in state is not known yet or the session's user is `actor`.
 */
bool isCacheUsable(const QString& actor, bool signInKnown, const QString& sessionUserId, bool hasFreshSnapshot);
