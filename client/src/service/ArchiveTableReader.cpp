/*
 * Reads every row of one table page by page and hands back all of them or a single error.
 * readArchiveTable creates a TableRead, which deletes itself when it ends. Its start() checks the
 * page size and starts the clock. requestPage() then asks for one page, sorted by key and starting
 * after the cursor. handleAnswer() parses the answer on a worker thread. handlePage() checks the
 * page, adds its rows, moves the cursor on, and then either finishes or asks for the next page.
 * finish() runs the callback at most once.
 */
#include "service/ArchiveTableReader.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "core/records/RecordId.h"
#include "service/ServiceClient.h"

Q_LOGGING_CATEGORY(lcArchiveRead, "korvane.service.archive", QtWarningMsg)

namespace {

// How one source is queried: the table name, the key columns that give both the sort order and the
// cursor, fixed filters added to every page, and whether rows are narrowed to one building.
struct SourceShape
{
    QString table;
    QStringList keys;
    QList<QPair<QString, QString>> filters;
    bool perBuilding = false;
};

// Per-building sources are narrowed only when a building id is given; an empty id reads the table
// across all buildings.
SourceShape shapeOf(ArchiveSource source)
{
    const QString id = QStringLiteral("id");
    switch (source) {
    case ArchiveSource::Buildings:
        return { QStringLiteral("buildings"), { id }, {}, false };
    case ArchiveSource::Profiles:
        return { QStringLiteral("profiles"), { id }, {}, false };
    case ArchiveSource::Memberships:
        return {
            QStringLiteral("memberships"), { QStringLiteral("building_id"), QStringLiteral("profile_id") }, {}, false
        };
    case ArchiveSource::SpacePaths:
        return { QStringLiteral("space_paths"), { id }, {}, true };
    case ArchiveSource::Items:
        return {
            QStringLiteral("items"), { id }, { { QStringLiteral("deleted_at"), QStringLiteral("is.null") } }, true
        };
    case ArchiveSource::Placements:
        return {
            QStringLiteral("placements"), { id }, { { QStringLiteral("closed_at"), QStringLiteral("is.null") } }, true
        };
    case ArchiveSource::ItemCategories:
        return { QStringLiteral("item_categories"),
            { id },
            { { QStringLiteral("is_active"), QStringLiteral("eq.true") } },
            true };
    case ArchiveSource::ItemTrash:
        return { QStringLiteral("item_trash"), { id }, {}, true };
    }
    Q_UNREACHABLE();
}

struct ParsedPage
{
    bool isList = false;
    bool keysInOrder = true;
    ArchiveRows rows;
    QStringList lastKeys;
};

// Runs on a worker thread: it touches nothing but its arguments.
ParsedPage parsePage(const QByteArray& body, const QStringList& keyColumns, const QStringList& cursor)
{
    // A page that is not a list keeps isList false and no rows, and handlePage reports it as
    // Incomplete.
    ParsedPage page;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isArray()) {
        return page;
    }
    page.isList = true;
    const QJsonArray array = document.array();
    page.rows.reserve(array.size());
    // The first row must sort after the cursor of the previous page. With no cursor this is the
    // empty string, so any non-empty key passes.
    QString previous = cursor.join(u'/');
    QStringList keys;
    for (const QJsonValue& value : array) {
        // A value that is not an object becomes an empty object. Its key is then missing, and the
        // page is marked out of order.
        const QJsonObject row = value.toObject();
        keys.clear();
        for (const QString& column : keyColumns) {
            const QJsonValue key = row.value(column);
            if (!key.isString() || !isRecordId(key.toString())) {
                page.keysInOrder = false;
                return page;
            }
            keys.append(key.toString());
        }
        QString joined = keys.join(u'/');
        // Plain UTF-16 comparison: ids are lower-case hex, so text order is key order.
        if (QString::compare(joined, previous, Qt::CaseSensitive) <= 0) {
            page.keysInOrder = false;
            return page;
        }
        previous = std::move(joined);
        page.rows.append(row);
    }
    // After the loop, keys holds the last row's key. An empty page leaves the cursor unchanged.
    page.lastKeys = keys.isEmpty() ? cursor : keys;
    return page;
}

bool isRefusal(const ServiceError& error)
{
    // A refusal means a 401 or 403 status, or the service code 42501 on any error. It sets
    // accessDenied on the Failed result.
    return (error.isHttp() && (error.status == 401 || error.status == 403)) || error.code == u"42501";
}

class TableRead final : public QObject
{
public:
    // The read is parented to the client, so it lives on after the caller returns. It ends itself
    // through deleteLater in finish().
    TableRead(ServiceClient& client,
        ArchiveSource source,
        const QString& buildingId,
        const ArchiveReadOptions& options,
        QObject* context,
        std::function<void(const ArchiveReadResult&)> done)
        : QObject(&client)
        , m_client(client)
        , m_shape(shapeOf(source))
        , m_buildingId(buildingId)
        , m_options(options)
        , m_context(context)
        , m_hasContext(context != nullptr)
        , m_done(std::move(done))
    { }

    void start()
    {
        // The failure is queued so that done never runs inside readArchiveTable itself.
        if (m_options.pageSize < 1 || m_options.pageSize > 500) {
            QMetaObject::invokeMethod(
                this,
                [this]() {
                    finish(ArchiveReadError { ArchiveReadError::Kind::InvalidQuery, false });
                },
                Qt::QueuedConnection);
            return;
        }
        m_clock.start();
        requestPage();
    }

private:
    void requestPage()
    {
        // The time limit covers the whole read. Each page gets whatever is left of it, capped at
        // pageMs.
        const qint64 remaining = m_options.wholeReadMs - m_clock.elapsed();
        if ((m_options.abort && m_options.abort->isAborted()) || remaining <= 0) {
            // This is queued because requestPage can run straight from start(), where calling
            // finish would run done inside the caller's call.
            finishLater(ArchiveReadError { ArchiveReadError::Kind::Failed, false });
            return;
        }
        TableQuery query;
        query.table = m_shape.table;
        query.countExact = true;
        if (m_shape.perBuilding && !m_buildingId.isEmpty()) {
            query.eq(QStringLiteral("building_id"), m_buildingId);
        }
        query.filters.append(m_shape.filters);
        // The cursor is a keyset filter. With two keys, for example a cursor (b, p), the row must
        // have building_id after b, or building_id equal to b and profile_id after p. Each value
        // first passes through TableQuery::listValue.
        if (!m_cursor.isEmpty()) {
            if (m_shape.keys.size() == 1) {
                query.filter(m_shape.keys.first(), QStringLiteral("gt"), m_cursor.first());
            } else {
                const QString b = TableQuery::listValue(m_cursor.at(0));
                const QString p = TableQuery::listValue(m_cursor.at(1));
                query.orFilter(QStringLiteral("%1.gt.%2,and(%1.eq.%2,%3.gt.%4)")
                                   .arg(m_shape.keys.at(0), b, m_shape.keys.at(1), p));
            }
        }
        QStringList order;
        for (const QString& key : m_shape.keys) {
            order << key + QStringLiteral(".asc");
        }
        query.order = order.join(u',');
        query.limit = m_options.pageSize;

        const auto& session = m_client.currentSession();
        // The token in use is remembered, so that a later 401 can tell whether the session has
        // changed since this page was sent.
        m_tokenSent = session ? session->accessToken : QString();
        const int limit = static_cast<int>(std::min<qint64>(m_options.pageMs, remaining));
        m_client.select(
            query, CallOptions { limit, m_options.abort }, this, [this](const ServiceResult<HttpAnswer>& result) {
                handleAnswer(result);
            });
    }

    void handleAnswer(const ServiceResult<HttpAnswer>& result)
    {
        if (const auto* error = std::get_if<ServiceError>(&result)) {
            // Each page gets at most one retry after a 401. m_retried is reset once a page is
            // accepted.
            if (error->isHttp() && error->status == 401 && !m_retried) {
                m_retried = true;
                retryWithFreshToken();
                return;
            }
            qCWarning(lcArchiveRead) << "page of" << m_shape.table << "failed:" << int(error->kind) << error->status
                                     << error->code;
            finish(ArchiveReadError { ArchiveReadError::Kind::Failed, isRefusal(*error) });
            return;
        }
        const HttpAnswer& answer = std::get<HttpAnswer>(result);
        const qint64 total = answer.total;
        // total is captured before parsing, since the answer is not kept. The body, the keys and
        // the cursor are handed to the worker, and it reads nothing of this object.
        auto* watcher = new QFutureWatcher<ParsedPage>(this);
        connect(watcher, &QFutureWatcher<ParsedPage>::finished, this, [this, watcher, total]() {
            watcher->deleteLater();
            handlePage(watcher->result(), total);
        });
        watcher->setFuture(QtConcurrent::run(parsePage, answer.body, m_shape.keys, m_cursor));
    }

    void handlePage(const ParsedPage& page, qint64 total)
    {
        // An abort during parsing is honoured here, so no rows are delivered after it.
        if (m_options.abort && m_options.abort->isAborted()) {
            finish(ArchiveReadError { ArchiveReadError::Kind::Failed, false });
            return;
        }
        const qsizetype count = page.rows.size();
        // A missing or negative count, fewer counted rows than received, an empty page while rows
        // remain, or keys out of order all mean the rows cannot be shown to be complete.
        if (!page.isList || total < 0 || total < count || (count == 0 && total > 0) || !page.keysInOrder) {
            qCWarning(lcArchiveRead) << "page of" << m_shape.table << "is not complete and in order";
            finish(ArchiveReadError { ArchiveReadError::Kind::Incomplete, false });
            return;
        }
        m_rows.append(page.rows);
        // The limit is checked on the running total, after the page is appended.
        if (m_rows.size() > ArchiveMaxRows) {
            finish(ArchiveReadError { ArchiveReadError::Kind::TooLarge, false });
            return;
        }
        m_cursor = page.lastKeys;
        m_retried = false;
        // The count covers only the rows after the previous cursor.
        if (count == total) {
            finish(std::move(m_rows));
            return;
        }
        requestPage();
    }

    // An access token can expire between the client's own check and the service's; only a
    // 401 that survives a refresh says something about the user's rights.
    void retryWithFreshToken()
    {
        const auto& session = m_client.currentSession();
        // With no session, nothing can be refreshed, so the 401 is reported as a refusal.
        if (!session) {
            finish(ArchiveReadError { ArchiveReadError::Kind::Failed, true });
            return;
        }
        // If the session's token has changed since this page was sent, it was refreshed elsewhere,
        // and the page is simply asked for again.
        if (session->accessToken != m_tokenSent) {
            requestPage();
            return;
        }
        m_client.refreshSession(
            session->refreshToken, this, [this](const ServiceResult<std::optional<AuthSession>>& result) {
                if (const auto* error = std::get_if<ServiceError>(&result)) {
                    // A refused refresh (any 4xx) counts as a refusal of rights. Other refresh
                    // errors fail the read without one.
                    const bool refused = error->isHttp() && error->status >= 400 && error->status < 500;
                    finish(ArchiveReadError { ArchiveReadError::Kind::Failed, refused });
                    return;
                }
                requestPage();
            });
    }

    void finishLater(ArchiveReadResult result)
    {
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)]() {
                finish(result);
            },
            Qt::QueuedConnection);
    }

    void finish(const ArchiveReadResult& result)
    {
        // The guard keeps a second finish, for example a queued one, from running done twice.
        if (m_finished) {
            return;
        }
        m_finished = true;
        // A destroyed context suppresses the callback, but the read still deletes itself.
        if (!m_hasContext || m_context) {
            m_done(result);
        }
        deleteLater();
    }

    ServiceClient& m_client;
    const SourceShape m_shape;
    const QString m_buildingId;
    const ArchiveReadOptions m_options;
    QPointer<QObject> m_context;
    const bool m_hasContext;
    std::function<void(const ArchiveReadResult&)> m_done;
    QElapsedTimer m_clock;
    QStringList m_cursor;
    ArchiveRows m_rows;
    QString m_tokenSent;
    bool m_retried = false;
    bool m_finished = false;
};

} // namespace

QString archiveSourceTable(ArchiveSource source)
{
    return shapeOf(source).table;
}

void readArchiveTable(ServiceClient& client,
    ArchiveSource source,
    const QString& buildingId,
    const ArchiveReadOptions& options,
    QObject* context,
    std::function<void(const ArchiveReadResult&)> done)
{
    auto* read = new TableRead(client, source, buildingId, options, context, std::move(done));
    read->start();
}
