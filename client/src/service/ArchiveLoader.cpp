/*
 * Loads one building's snapshot by firing two groups of reads at once: the account tables and,
 * when a building is asked for, that building's four tables, each group sharing one abort handle.
 * Every read callback feeds progress, which fails on an account error, waits for the account
 * group, chooses the building and restarts its group if the guess was wrong, then assembles the
 * snapshot on a worker thread. Each Load is parented to the client and deletes itself after
 * delivering.
 */
#include "service/ArchiveLoader.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <memory>
#include <optional>

#include "service/ServiceClient.h"

namespace {

// assemble picks rows by their positions in these arrays, so reordering either one changes which
// table fills which snapshot field.
constexpr std::array<ArchiveSource, 4> BuildingSources {
    ArchiveSource::SpacePaths,
    ArchiveSource::Items,
    ArchiveSource::Placements,
    ArchiveSource::ItemCategories,
};
constexpr std::array<ArchiveSource, 3> AccountSources {
    ArchiveSource::Buildings,
    ArchiveSource::Profiles,
    ArchiveSource::Memberships,
};

// The reads of one group of sources; the group fails with its first failing read.
struct ReadGroup
{
    QString buildingId;
    AbortHandle* abort = nullptr;
    std::vector<std::optional<ArchiveRows>> rows;
    std::optional<ArchiveReadError> error;
    int pending = 0;

    // A group counts as finished on its first error even with reads still out; its abort handle
    // stops those reads.
    bool isDone() const
    {
        return error.has_value() || pending == 0;
    }
};

class Load final : public QObject
{
public:
    Load(ServiceClient& client,
        ArchiveLoadRequest request,
        QObject* context,
        std::function<void(const ArchiveLoadResult&)> done)
        : QObject(&client)
        , m_client(client)
        , m_request(std::move(request))
        , m_context(context)
        , m_hasContext(context != nullptr)
        , m_done(std::move(done))
    { }

    void start()
    {
        if (!m_request.buildingId.isEmpty()) {
            // Started before the account reads return, as a guess that choose confirms or
            // replaces.
            m_building = startGroup(BuildingSources.data(), BuildingSources.size(), m_request.buildingId);
        }
        m_account = startGroup(AccountSources.data(), AccountSources.size(), QString());
    }

private:
    std::shared_ptr<ReadGroup> startGroup(const ArchiveSource* sources, std::size_t count, const QString& buildingId)
    {
        auto group = std::make_shared<ReadGroup>();
        group->buildingId = buildingId;
        group->abort = new AbortHandle(this);
        group->rows.resize(count);
        group->pending = static_cast<int>(count);
        ArchiveReadOptions options = m_request.readOptions;
        options.abort = group->abort;
        for (std::size_t i = 0; i < count; ++i) {
            readArchiveTable(
                m_client, sources[i], buildingId, options, this, [this, group, i](const ArchiveReadResult& result) {
                    // Once the group has failed, later answers, including those cut short by the
                    // abort, are ignored.
                    if (group->error) {
                        return;
                    }
                    if (const auto* error = std::get_if<ArchiveReadError>(&result)) {
                        group->error = *error;
                        group->abort->abort();
                    } else {
                        group->rows[i] = std::get<ArchiveRows>(result);
                        --group->pending;
                    }
                    progress();
                });
        }
        return group;
    }

    void progress()
    {
        if (m_finished) {
            return;
        }
        if (m_account->error) {
            fail(*m_account->error);
            return;
        }
        if (!m_account->isDone()) {
            // A failure of the building reads is held until the building is chosen.
            return;
        }
        // choose runs once; if it starts a new building group, the checks below see that new,
        // unfinished group and wait.
        if (!m_chosen) {
            choose();
            if (m_finished) {
                return;
            }
        }
        if (m_building->error) {
            fail(*m_building->error);
            return;
        }
        if (m_building->isDone()) {
            assemble();
        }
    }

    void choose()
    {
        const ArchiveRows& buildings = *m_account->rows[0];
        const ArchiveRows& profiles = *m_account->rows[1];
        // The session's own row, whatever else the service might return and in whatever order.
        const auto own = std::find_if(profiles.cbegin(), profiles.cend(), [this](const QJsonObject& row) {
            return row.value(QLatin1StringView("auth_user_id")).toString() == m_request.sessionUserId;
        });
        if (m_request.sessionUserId.isEmpty() || own == profiles.cend() || buildings.isEmpty()) {
            fail(ArchiveReadError { ArchiveReadError::Kind::NoAccess, true });
            return;
        }
        m_profile = *own;
        m_chosen = true;
        // The first building row is the default; the asked-for id wins only when some row has it,
        // so a building no longer visible falls back to the first.
        QString chosen = buildings.first().value(QLatin1StringView("id")).toString();
        for (const QJsonObject& row : buildings) {
            if (row.value(QLatin1StringView("id")).toString() == m_request.buildingId
                && !m_request.buildingId.isEmpty()) {
                chosen = m_request.buildingId;
                break;
            }
        }
        // Also starts the group when none was guessed. A replaced group is marked failed before
        // its abort, so its late answers stop at the error check in startGroup's callback and
        // never reach progress.
        if (!m_building || m_building->buildingId != chosen) {
            if (m_building) {
                m_building->error = ArchiveReadError {};
                m_building->abort->abort();
            }
            m_building = startGroup(BuildingSources.data(), BuildingSources.size(), chosen);
        }
    }

    void assemble()
    {
        // Set before the worker runs, so reads still arriving return early from progress and
        // cannot fail or assemble a second time.
        m_finished = true;
        ArchiveSnapshot::Rows rows { std::move(*m_account->rows[0]),
            m_profile,
            std::move(*m_account->rows[2]),
            std::move(*m_building->rows[0]),
            std::move(*m_building->rows[1]),
            std::move(*m_building->rows[3]),
            std::move(*m_building->rows[2]) };
        auto* watcher = new QFutureWatcher<ArchiveSnapshotPtr>(this);
        connect(watcher, &QFutureWatcher<ArchiveSnapshotPtr>::finished, this, [this, watcher]() {
            deliver(watcher->result());
        });
        // The assembly runs on Qt's global thread pool; the watcher, a child of this Load, brings
        // the result back to this object's thread.
        watcher->setFuture(QtConcurrent::run(&ArchiveSnapshot::assemble, m_building->buildingId, std::move(rows)));
    }

    void fail(const ArchiveReadError& error)
    {
        m_finished = true;
        // m_building may still be null here when no building was asked for and the account group
        // failed.
        for (const auto& group : { m_account, m_building }) {
            if (group) {
                group->abort->abort();
            }
        }
        deliver(error);
    }

    void deliver(const ArchiveLoadResult& result)
    {
        // A null context means no owner to check; a context given but since destroyed drops the
        // result. Either way the Load deletes itself.
        if (!m_hasContext || m_context) {
            m_done(result);
        }
        deleteLater();
    }

    ServiceClient& m_client;
    const ArchiveLoadRequest m_request;
    QPointer<QObject> m_context;
    const bool m_hasContext;
    std::function<void(const ArchiveLoadResult&)> m_done;
    std::shared_ptr<ReadGroup> m_account;
    std::shared_ptr<ReadGroup> m_building;
    QJsonObject m_profile;
    bool m_chosen = false;
    bool m_finished = false;
};

} // namespace

void loadArchive(ServiceClient& client,
    const ArchiveLoadRequest& request,
    QObject* context,
    std::function<void(const ArchiveLoadResult&)> done)
{
    auto* load = new Load(client, request, context, std::move(done));
    load->start();
}
