/*
 * Asks the service for the single app_texts row with id true, taking labels and version. It hands
 * both to the text lookup only when they have the expected JSON types. finished is emitted once
 * per answer, whether or not anything was applied.
 */
#include "service/TextOverrideLoader.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "core/common/InterfaceTexts.h"
#include "service/ServiceClient.h"

TextOverrideLoader::TextOverrideLoader(ServiceClient* client, InterfaceTexts& texts, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_texts(texts)
{ }

void TextOverrideLoader::load()
{
    // With no client, load returns at once and finished is never emitted.
    if (!m_client) {
        return;
    }
    TableQuery query;
    query.table = QStringLiteral("app_texts");
    query.select = QStringLiteral("labels,version");
    query.eq(QStringLiteral("id"), QStringLiteral("true"));
    query.single = true;
    m_client->select(query, CallOptions { 15'000, {} }, this, [this](const ServiceResult<HttpAnswer>& result) {
        if (const auto* answer = std::get_if<HttpAnswer>(&result)) {
            const QJsonObject row = QJsonDocument::fromJson(answer->body).object();
            const QJsonValue labels = row.value(QStringLiteral("labels"));
            const QJsonValue version = row.value(QStringLiteral("version"));
            // A failed result, a body that is not an object, or a row missing either field leaves
            // the texts untouched. A fractional version is truncated by the cast.
            if (labels.isObject() && version.isDouble()) {
                // Compared against the current state, as it is when the answer arrives.
                m_texts.apply(labels.toObject(), static_cast<qint64>(version.toDouble()));
            }
        }
        emit finished();
    });
}
