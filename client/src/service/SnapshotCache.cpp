/*
 * Keeps one cached archive snapshot per actor id in the storage adapter, as a JSON record tagged
 * with a version, the actor, the service URL, the building and the time it was saved. A read
 * fetches the stored text, then parses and checks it on a worker thread and replies on this
 * object's thread. A record that fails a check, is too large or too old, or lacks the needed
 * membership reads as no record. Saves and removals run one at a time through a queue: each task
 * gets a next callback that starts the following task, and drained() fires once the queue is
 * empty.
 */
#include "service/SnapshotCache.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "core/records/RecordId.h"
#include "service/StorageAdapter.h"
#include "service/StoredSessionPeek.h"

Q_LOGGING_CATEGORY(lcSnapshotCache, "korvane.service.cache", QtWarningMsg)

SnapshotCache::SnapshotCache(
    StorageAdapter& storage, ServiceSettings settings, std::function<qint64()> nowMs, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_settings(std::move(settings))
    , m_nowMs(std::move(nowMs))
{
    // Without an injected clock, the wall clock is used.
    if (!m_nowMs) {
        m_nowMs = []() {
            return QDateTime::currentMSecsSinceEpoch();
        };
    }
}

QString SnapshotCache::keyFor(const QString& actor) const
{
    // storageHost() leaves only letters, digits and hyphens, and the actor has passed
    // isRecordId(), so the key is built only from those.
    return QStringLiteral("sb-") + m_settings.storageHost() + QStringLiteral("-archive-") + actor;
}

QString SnapshotCache::source() const
{
    return m_settings.url.toString();
}

void SnapshotCache::read(const QString& actor, QObject* context, ReadCallback done)
{
    QPointer<QObject> alive(context);
    const bool hasContext = context != nullptr;
    // Once a context was given and is destroyed, the result is dropped; a null context always gets
    // its reply.
    auto reply = [alive, hasContext, done](const std::optional<CachedArchive>& record) {
        if (!hasContext || alive) {
            done(record);
        }
    };
    // Only ids can name a storage key; anything else cannot have a record.
    if (!isRecordId(actor)) {
        // Queued, so the callback never runs inside read() itself, just as on the storage path.
        QMetaObject::invokeMethod(
            this,
            [reply]() {
                reply(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    const QString src = source();
    const qint64 now = m_nowMs();
    m_storage.read(keyFor(actor), this, [this, actor, src, now, reply](const StorageResult& stored) {
        if (!stored.ok || !stored.value) {
            reply(std::nullopt);
            return;
        }
        auto* watcher = new QFutureWatcher<std::optional<CachedArchive>>(this);
        connect(watcher, &QFutureWatcher<std::optional<CachedArchive>>::finished, this, [watcher, reply]() {
            watcher->deleteLater();
            reply(watcher->result());
        });
        // parseRecord is static and works only on the copies it is given, so it can run on a pool
        // thread; the watcher's finished signal brings the result back to this object's thread.
        watcher->setFuture(QtConcurrent::run(&SnapshotCache::parseRecord, *stored.value, actor, src, now));
    });
}

void SnapshotCache::readForStoredSession(QObject* context, ReadCallback done)
{
    QPointer<QObject> alive(context);
    const bool hasContext = context != nullptr;
    peekStoredSessionUser(
        m_storage, m_settings.authTokenKey(), this, [this, alive, hasContext, done](const QString& userId) {
            if (hasContext && !alive) {
                return;
            }
            // Whatever id the peek gives goes through read(), whose isRecordId check turns a
            // non-id into no record.
            read(userId, alive.data(), done);
        });
}

std::optional<CachedArchive> SnapshotCache::parseRecord(
    const QString& text, const QString& actor, const QString& source, qint64 nowMs)
{
    const QByteArray utf8 = text.toUtf8();
    // The size is checked before any parsing.
    if (utf8.size() > MaxRecordBytes) {
        return std::nullopt;
    }
    // Text that is not valid JSON, or not an object, gives an empty object, which then fails the
    // version check.
    const QJsonObject record = QJsonDocument::fromJson(utf8).object();
    const QJsonValue version = record.value(QLatin1StringView("version"));
    const QJsonValue savedAt = record.value(QLatin1StringView("savedAt"));
    const QJsonValue building = record.value(QLatin1StringView("building"));
    // The actor and source must equal the current ones, so a record written for another service
    // URL or another user is rejected.
    if (!version.isDouble() || version.toDouble() != 1.0
        || record.value(QLatin1StringView("actor")) != QJsonValue(actor)
        || record.value(QLatin1StringView("source")) != QJsonValue(source) || !savedAt.isDouble()
        || !std::isfinite(savedAt.toDouble()) || !building.isString()) {
        return std::nullopt;
    }
    const double saved = savedAt.toDouble();
    const double now = static_cast<double>(nowMs);
    // With now = 1000 and saved = 400 the age is 600, which must not exceed MaxAgeMs; a save time
    // more than MaxAheadMs in the future is refused too.
    if (saved - now > MaxAheadMs || now - saved > MaxAgeMs) {
        return std::nullopt;
    }
    const QJsonObject value = record.value(QLatin1StringView("value")).toObject();
    const QJsonObject profile = value.value(QLatin1StringView("profile")).toObject();
    if (profile.value(QLatin1StringView("auth_user_id")) != QJsonValue(actor)) {
        return std::nullopt;
    }
    ArchiveSnapshotPtr snapshot = ArchiveSnapshot::fromJson(building.toString(), value);
    if (!snapshot || !snapshot->hasBuilding(building.toString()) || snapshot->profile().id().isEmpty()) {
        return std::nullopt;
    }
    const QString profileId = snapshot->profile().id();
    const auto& memberships = snapshot->memberships();
    // The cached profile must be a member of the cached building, or the record is not used.
    const bool joined = std::any_of(memberships.cbegin(), memberships.cend(), [&](const Membership& m) {
        return m.buildingId() == building.toString() && m.profileId() == profileId;
    });
    if (!joined) {
        return std::nullopt;
    }
    return CachedArchive { actor, source, building.toString(), static_cast<qint64>(saved), std::move(snapshot) };
}

void SnapshotCache::save(const QString& actor, const QString& building, const ArchiveSnapshotPtr& snapshot)
{
    // Snapshots without an owner, with an invalid id or owned by another user are ignored without
    // a message.
    if (!snapshot || !isRecordId(actor) || snapshot->profile().authUserId() != actor) {
        return;
    }
    enqueue([this, actor, building, snapshot](std::function<void()> next) {
        const QString key = keyFor(actor);
        // A failure is only logged; next() always runs, so the queue keeps moving.
        auto settle = [next, actor](const StorageResult& result) {
            if (!result.ok) {
                qCWarning(lcSnapshotCache) << "cache write failed:" << result.error;
            }
            next();
        };
        // The value alone is already too large: no need to build the record to know.
        if (snapshot->jsonSize() > MaxRecordBytes) {
            // Removing instead of writing means a later read cannot return an older snapshot for
            // this actor.
            m_storage.remove(key, this, settle);
            return;
        }
        const QJsonObject record { { QStringLiteral("version"), 1 },
            { QStringLiteral("actor"), actor },
            { QStringLiteral("source"), source() },
            { QStringLiteral("building"), building },
            { QStringLiteral("savedAt"), static_cast<double>(m_nowMs()) },
            { QStringLiteral("value"), snapshot->toJson() } };
        const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
        // The record adds its own fields to the value, so the size is checked again on the final
        // text.
        if (text.size() > MaxRecordBytes) {
            m_storage.remove(key, this, settle);
            return;
        }
        m_storage.write(key, QString::fromUtf8(text), this, settle);
    });
}

void SnapshotCache::remove(const QString& actor)
{
    if (!isRecordId(actor)) {
        return;
    }
    // Queued behind any pending saves, so a removal is not overtaken by an earlier write.
    enqueue([this, actor](std::function<void()> next) {
        m_storage.remove(keyFor(actor), this, [next](const StorageResult& result) {
            if (!result.ok) {
                qCWarning(lcSnapshotCache) << "cache removal failed:" << result.error;
            }
            next();
        });
    });
}

bool SnapshotCache::isIdle() const
{
    return !m_running && m_queue.empty();
}

void SnapshotCache::enqueue(Task task)
{
    m_queue.push_back(std::move(task));
    // A task that arrives while another runs waits until that task's next() calls runNext().
    if (!m_running) {
        runNext();
    }
}

void SnapshotCache::runNext()
{
    if (m_queue.empty()) {
        m_running = false;
        emit drained();
        return;
    }
    m_running = true;
    Task task = std::move(m_queue.front());
    m_queue.pop_front();
    QPointer<SnapshotCache> self(this);
    // If the cache is destroyed before a task calls next(), the chain stops there.
    task([self]() {
        if (self) {
            self->runNext();
        }
    });
}

bool isCacheUsable(const QString& actor, bool signInKnown, const QString& sessionUserId, bool hasFreshSnapshot)
{
    // Usable only when no fresh snapshot exists and either sign-in is not yet known or the
    // signed-in user is the actor; with sign-in known, session "u1" and actor "u2", it is false.
    return !hasFreshSnapshot && (!signInKnown || (!sessionUserId.isEmpty() && sessionUserId == actor));
}
