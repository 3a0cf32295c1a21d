/*
 * Keeps the snapshot shown for the signed-in user current: at start it reads the cached copy of
 * the stored session once, then reloads through an injected load function, saving successes to the
 * cache under the session's user and dropping the copy on a refusal of access. Two generation
 * counters tie each answer to the load and the account it was made for, so stale answers are
 * discarded. Every state change goes through setters that emit only on an actual change.
 */
#include "service/ArchiveReloader.h"

#include <QDateTime>
#include <QLoggingCategory>

#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/TextOverrideLoader.h"

Q_LOGGING_CATEGORY(lcReload, "korvane.service.reload", QtWarningMsg)

namespace {

// InvalidQuery has no load error of its own and shows as Failed.
ArchiveReloader::LoadError loadErrorOf(ArchiveReadError::Kind kind)
{
    switch (kind) {
    case ArchiveReadError::Kind::Incomplete:
        return ArchiveReloader::LoadError::Incomplete;
    case ArchiveReadError::Kind::TooLarge:
        return ArchiveReloader::LoadError::TooLarge;
    case ArchiveReadError::Kind::NoAccess:
        return ArchiveReloader::LoadError::NoAccess;
    case ArchiveReadError::Kind::Failed:
    case ArchiveReadError::Kind::InvalidQuery:
        break;
    }
    return ArchiveReloader::LoadError::Failed;
}

} // namespace

ArchiveReloader::Options ArchiveReloader::forService(
    ServiceClient& client, SessionController& sessions, SnapshotCache& cache, TextOverrideLoader* texts)
{
    Options options;
    // Read options stay at their defaults; client and sessions are captured by reference and must
    // outlive the reloader.
    options.load = [&client](const QString& buildingId, const QString& userId, QObject* context, auto done) {
        loadArchive(client, ArchiveLoadRequest { buildingId, userId, {} }, context, std::move(done));
    };
    options.cache = &cache;
    options.sessionUserId = [&sessions]() {
        return sessions.session() ? sessions.session()->userId : QString();
    };
    options.isSignInKnown = [&sessions]() {
        return sessions.isKnown();
    };
    if (texts) {
        options.reloadTexts = [texts]() {
            texts->load();
        };
    }
    return options;
}

ArchiveReloader::ArchiveReloader(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Filling these defaults lets the rest of the class call them without checks; a missing
    // isSignInKnown counts as known.
    if (!m_options.nowMs) {
        m_options.nowMs = []() {
            return QDateTime::currentMSecsSinceEpoch();
        };
    }
    if (!m_options.isSignInKnown) {
        m_options.isSignInKnown = []() {
            return true;
        };
    }
}

void ArchiveReloader::connectSessions(SessionController& sessions)
{
    connect(&sessions, &SessionController::sessionChanged, this, &ArchiveReloader::handleSessionChanged);
}

qint64 ArchiveReloader::now() const
{
    return m_options.nowMs();
}

void ArchiveReloader::start()
{
    if (m_bootStarted) {
        return;
    }
    m_bootStarted = true;
    auto settle = [this](const std::optional<CachedArchive>& record) {
        m_bootRecord = record;
        m_bootDone = true;
        showBootRecord();
        auto waiters = std::move(m_bootWaiters);
        m_bootWaiters.clear();
        for (const auto& waiter : waiters) {
            waiter();
        }
    };
    if (!m_options.cache) {
        // Without a cache the boot still settles, but on a later event loop pass, so waiters never
        // run inside start.
        QMetaObject::invokeMethod(
            this,
            [settle]() {
                settle(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    m_options.cache->readForStoredSession(this, settle);
}

void ArchiveReloader::whenBootDone(std::function<void()> then)
{
    if (m_bootDone) {
        then();
        return;
    }
    m_bootWaiters.push_back(std::move(then));
    start();
}

void ArchiveReloader::showBootRecord()
{
    if (!m_bootRecord) {
        return;
    }
    if (m_sawNoSession && m_options.cache) {
        // Nobody is signed in any more: the copy of the stored session's user goes.
        m_options.cache->remove(m_bootRecord->actor);
        return;
    }
    if (!isCacheUsable(m_bootRecord->actor, m_options.isSignInKnown(), m_options.sessionUserId(), m_fresh != nullptr)) {
        return;
    }
    // Shown as the cached value with no fresh snapshot, marked not current, with the copy's save
    // time as the last read.
    setDisplayed(nullptr, m_bootRecord);
    m_notCurrent = true;
    m_lastReadAt = m_bootRecord->savedAt;
    emit currencyChanged();
    // A building already chosen is kept over the copy's building.
    if (m_currentBuilding.isEmpty()) {
        setBuilding(m_bootRecord->building);
    }
}

void ArchiveReloader::reload(std::function<void()> finished)
{
    if (!finished) {
        finished = []() {};
    }
    const QString userId = m_options.sessionUserId();
    // With nobody signed in, finished still runs, queued, and the load flags are not touched.
    if (userId.isEmpty()) {
        QMetaObject::invokeMethod(this, finished, Qt::QueuedConnection);
        return;
    }
    const quint64 account = m_accountGeneration;
    // A submission also raises m_loadGeneration but not m_newestReload, so a load running across
    // it has its result ignored, while its endReload still clears the flags.
    const quint64 load = ++m_loadGeneration;
    m_newestReload = load;
    setLoadRunning(true);
    setRefreshing(true);
    if (m_options.reloadTexts) {
        m_options.reloadTexts();
    }
    whenBootDone([this, userId, account, load, finished]() {
        if (account != m_accountGeneration) {
            // Another user by now; the marks are still cleared, or automatic reloads would stop for good.
            endReload(load, account);
            finished();
            return;
        }
        QString buildingId = m_currentBuilding;
        // Before any building is chosen, the boot copy's building is asked for, only when the copy
        // belongs to this user; otherwise the loader takes the first building.
        if (buildingId.isEmpty() && m_bootRecord && m_bootRecord->actor == userId) {
            buildingId = m_bootRecord->building;
        }
        m_options.load(
            buildingId, userId, this, [this, userId, account, load, finished](const ArchiveLoadResult& result) {
                // E.g. this load got generation 5; a later reload or submission made it 6, so this
                // snapshot or failure is dropped.
                if (load == m_loadGeneration && account == m_accountGeneration) {
                    if (const auto* snapshot = std::get_if<ArchiveSnapshotPtr>(&result); snapshot && *snapshot) {
                        apply(*snapshot, userId);
                    } else if (const auto* error = std::get_if<ArchiveReadError>(&result)) {
                        applyFailure(*error, userId);
                    }
                }
                endReload(load, account);
                finished();
            });
    });
}

void ArchiveReloader::apply(const ArchiveSnapshotPtr& loaded, const QString& userId)
{
    // An equal digest keeps the shown object, so setDisplayed sees the same pointer and emits no
    // snapshotChanged.
    const ArchiveSnapshotPtr next = (m_fresh && m_fresh->digest() == loaded->digest()) ? m_fresh : loaded;
    setDisplayed(next, std::nullopt);
    m_notCurrent = false;
    m_loadError = LoadError::None;
    m_lastReadAt = now();
    emit currencyChanged();
    setBuilding(next->buildingId());
    // Saved under the session's user, never under whichever profile the rows named.
    if (m_options.cache) {
        m_options.cache->save(userId, next->buildingId(), next);
    }
}

void ArchiveReloader::applyFailure(const ArchiveReadError& error, const QString& userId)
{
    qCInfo(lcReload) << "archive load failed:" << int(error.kind) << "access denied:" << error.accessDenied;
    // Only a refusal clears what is shown and the user's cached copy; other failures keep the old
    // data, marked not current.
    if (error.accessDenied) {
        setDisplayed(nullptr, std::nullopt);
        if (m_options.cache) {
            m_options.cache->remove(userId);
        }
    }
    m_notCurrent = true;
    m_loadError = loadErrorOf(error.kind);
    emit currencyChanged();
}

void ArchiveReloader::endReload(quint64 load, quint64 account)
{
    // An older reload finishing after a newer one started leaves the flags to the newer one;
    // refreshing stays as it is when the account changed meanwhile.
    if (load != m_newestReload) {
        return;
    }
    setLoadRunning(false);
    if (account == m_accountGeneration) {
        setRefreshing(false);
    }
}

void ArchiveReloader::handleSessionChanged()
{
    const QString userId = m_options.sessionUserId();
    // Same user as before; the only work is the first known sign-out: the fresh snapshot stays,
    // the cached copy leaves the display and the boot record's cache entry is removed.
    if (userId == m_userId) {
        if (userId.isEmpty() && m_options.isSignInKnown() && !m_sawNoSession) {
            m_sawNoSession = true;
            setDisplayed(m_fresh, std::nullopt);
            if (m_bootRecord && m_options.cache) {
                m_options.cache->remove(m_bootRecord->actor);
            }
        }
        return;
    }
    const QString previous = m_userId;
    m_userId = userId;
    // A user being left has their copy deleted from the cache, not only from the display.
    if (!previous.isEmpty() && m_options.cache) {
        m_options.cache->remove(previous);
    }
    // Every reload answer still pending for the old user now fails the account check and is
    // ignored.
    ++m_accountGeneration;
    std::optional<CachedArchive> keep;
    // A cached copy already shown for the incoming user stays, marked not current, until the
    // reload lands.
    if (!userId.isEmpty() && m_cached && m_cached->actor == userId) {
        keep = m_cached;
    }
    setDisplayed(nullptr, keep);
    setBuilding(QString());
    m_notCurrent = keep.has_value();
    m_loadError = LoadError::None;
    m_lastReadAt = keep ? std::optional<qint64>(keep->savedAt) : std::nullopt;
    emit currencyChanged();
    setRefreshing(false);
    setLoadRunning(false);
    if (userId.isEmpty()) {
        m_sawNoSession = true;
        if (m_bootRecord && m_options.cache) {
            m_options.cache->remove(m_bootRecord->actor);
        }
        return;
    }
    m_sawNoSession = false;
    reload();
}

void ArchiveReloader::noteSubmission()
{
    ++m_loadGeneration;
}

void ArchiveReloader::setOnline(bool online)
{
    // Going online changes nothing by itself; only going offline marks the data not current with
    // Disconnected.
    if (online) {
        return;
    }
    m_notCurrent = true;
    m_loadError = LoadError::Disconnected;
    emit currencyChanged();
}

void ArchiveReloader::setCurrentBuilding(const QString& buildingId)
{
    setBuilding(buildingId);
}

ArchiveSnapshotPtr ArchiveReloader::snapshot() const
{
    if (m_fresh) {
        return m_fresh;
    }
    return m_cached ? m_cached->value : nullptr;
}

void ArchiveReloader::setRefreshing(bool on)
{
    if (m_refreshing != on) {
        m_refreshing = on;
        emit refreshingChanged(on);
    }
}

void ArchiveReloader::setLoadRunning(bool on)
{
    if (m_loadRunning != on) {
        m_loadRunning = on;
        emit loadRunningChanged(on);
    }
}

void ArchiveReloader::setBuilding(const QString& buildingId)
{
    if (m_currentBuilding != buildingId) {
        m_currentBuilding = buildingId;
        emit currentBuildingChanged(buildingId);
    }
}

void ArchiveReloader::setDisplayed(ArchiveSnapshotPtr fresh, std::optional<CachedArchive> cached)
{
    // Snapshots are compared by pointer, so swapping fresh for a cached copy holding the same
    // pointer emits nothing.
    const ArchiveSnapshotPtr before = snapshot();
    m_fresh = std::move(fresh);
    m_cached = std::move(cached);
    const ArchiveSnapshotPtr after = snapshot();
    if (before != after) {
        emit snapshotChanged(after);
    }
}
