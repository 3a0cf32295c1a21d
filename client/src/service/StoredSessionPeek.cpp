/*
 * Reads a stored session record and takes its user.id, turning every failure into a null string.
 */
#include "service/StoredSessionPeek.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "service/StorageAdapter.h"

void peekStoredSessionUser(
    StorageAdapter& storage, const QString& key, QObject* context, std::function<void(const QString&)> done)
{
    storage.read(key, context, [done](const StorageResult& result) {
        if (!result.ok || !result.value) {
            done(QString());
            return;
        }
        // Invalid JSON gives a null document whose object() is empty, so the lookup chain ends in
        // an undefined value instead of failing.
        const QJsonValue id = QJsonDocument::fromJson(result.value->toUtf8())
                                  .object()
                                  .value(QStringLiteral("user"))
                                  .toObject()
                                  .value(QStringLiteral("id"));
        done(id.isString() ? id.toString() : QString());
    });
}
