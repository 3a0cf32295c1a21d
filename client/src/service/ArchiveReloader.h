#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/records/ArchiveSnapshot.h"
#include "service/ArchiveLoader.h"
#include "service/SnapshotCache.h"

class ServiceClient;
class SessionController;
class TextOverrideLoader;

/**
 * Owns the displayed archive: the fresh snapshot of this run's last successful load, else the
 * offline copy read at start, and the state around it (current building, not-current flag and
 * load error, last read time, refreshing flag, load-running mark).
 *
 * Only the newest load of the current account takes effect: every reload and every submission
 * (noteSubmission()) raises the load generation, every change of user the account generation.
 * A reload whose JSON content equals the fresh snapshot's keeps the previous object, so views
 * keep their state. A refusal for rights drops what is shown and the user's offline copy; any
 * other failure keeps what is shown and marks it not current.
 */
class ArchiveReloader : public QObject
{
    Q_OBJECT

public:
    enum class LoadError
    {
        None,
        Failed,
        Incomplete,
        TooLarge,
        NoAccess,
        /** The network went away; what is shown is the last read archive. */
        Disconnected
    };

    using Loader = std::function<void(const QString& buildingId,
        const QString& sessionUserId,
        QObject* context,
        std::function<void(const ArchiveLoadResult&)> done)>;

    struct Options
    {
        Loader load;
        SnapshotCache* cache = nullptr;
        /** The signed-in session's user id; empty without a session. */
        std::function<QString()> sessionUserId;
        std::function<bool()> isSignInKnown;
        /** Asked at the start of every reload; may be empty. */
        std::function<void()> reloadTexts;
        /** Milliseconds since 1970; this machine's clock when empty. */
        std::function<qint64()> nowMs;
    };

    /**
     * Options that load through `client`, follow `sessions` and refresh `texts`. Session
     * changes still have to reach handleSessionChanged(); connect() does that.
     */
    static Options forService(
        ServiceClient& client, SessionController& sessions, SnapshotCache& cache, TextOverrideLoader* texts);

    explicit ArchiveReloader(Options options, QObject* parent = nullptr);

    /** Follows `sessions`: every session change goes to handleSessionChanged(). */
    void connectSessions(SessionController& sessions);

    /** Reads the offline copy of the stored session's user, once; reloads wait for it. */
    void start();

    /**
     * Loads the current building (or, with none, the offline copy's building, else the first)
     * and updates the state. Does nothing without a session. Never fails to the caller;
     * `finished` runs once the reload has ended, whatever its outcome.
     */
    void reload(std::function<void()> finished = {});

    /**
     * Takes note of the session's user: on a change, the previous user's offline copy is
     * removed, the fresh snapshot dropped, the offline copy kept only if it is the new user's,
     * and the new user's archive loaded. Without a session the offline copy is dropped and
     * removed.
     */
    void handleSessionChanged();
    /** A submission was made: a load started before it can no longer take effect. */
    void noteSubmission();
    /** Going offline marks what is shown as not current (Disconnected). */
    void setOnline(bool online);
    /** Chooses the building the next reload loads. */
    void setCurrentBuilding(const QString& buildingId);

    /** The fresh snapshot, else the offline copy's, else null. */
    ArchiveSnapshotPtr snapshot() const;
    ArchiveSnapshotPtr freshSnapshot() const
    {
        return m_fresh;
    }
    const std::optional<CachedArchive>& cachedRecord() const
    {
        return m_cached;
    }
    /** The offline copy is shown (no fresh snapshot yet). */
    bool isShowingCache() const
    {
        return !m_fresh && m_cached.has_value();
    }
    QString currentBuilding() const
    {
        return m_currentBuilding;
    }
    /** What is shown may be out of date: editing and submissions stay off. */
    bool isNotCurrent() const
    {
        return m_notCurrent;
    }
    LoadError loadError() const
    {
        return m_loadError;
    }
    /** Milliseconds since 1970 when what is shown was read (the copy's save time while it is shown). */
    std::optional<qint64> lastReadAt() const
    {
        return m_lastReadAt;
    }
    bool isRefreshing() const
    {
        return m_refreshing;
    }
    /** The newest reload has not ended yet. */
    bool isLoadRunning() const
    {
        return m_loadRunning;
    }
    bool isBootReadDone() const
    {
        return m_bootDone;
    }

signals:
    /** The displayed snapshot is another object (possibly null). */
    void snapshotChanged(const ArchiveSnapshotPtr& snapshot);
    /** The not-current flag, the load error or the last read time changed. */
    void currencyChanged();
    void refreshingChanged(bool refreshing);
    void loadRunningChanged(bool running);
    void currentBuildingChanged(const QString& buildingId);

private:
    void whenBootDone(std::function<void()> then);
    void showBootRecord();
    void apply(const ArchiveSnapshotPtr& loaded, const QString& userId);
    void applyFailure(const ArchiveReadError& error, const QString& userId);
    void endReload(quint64 load, quint64 account);
    void setRefreshing(bool on);
    void setLoadRunning(bool on);
    void setBuilding(const QString& buildingId);
    void setDisplayed(ArchiveSnapshotPtr fresh, std::optional<CachedArchive> cached);
    qint64 now() const;

    Options m_options;
    ArchiveSnapshotPtr m_fresh;
    std::optional<CachedArchive> m_cached;
    std::optional<CachedArchive> m_bootRecord;
    bool m_bootStarted = false;
    bool m_bootDone = false;
    std::vector<std::function<void()>> m_bootWaiters;
    QString m_userId;
    bool m_sawNoSession = false;
    QString m_currentBuilding;
    bool m_notCurrent = false;
    LoadError m_loadError = LoadError::None;
    std::optional<qint64> m_lastReadAt;
    bool m_refreshing = false;
    bool m_loadRunning = false;
    quint64 m_loadGeneration = 0;
    quint64 m_accountGeneration = 0;
    // The load generation noted by the newest reload; submissions raise the generation but start none.
    quint64 m_newestReload = 0;
};
