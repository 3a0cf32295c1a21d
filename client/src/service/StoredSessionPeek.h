#pragma once

#include <QObject>
#include <QString>

#include <functional>

class StorageAdapter;

/**
 * The id of the user whose session is stored under `key`, or a null string: never fails,
 * every problem (no value, bad JSON, no string user.id, a read error) gives null.
 */
void peekStoredSessionUser(
    StorageAdapter& storage, const QString& key, QObject* context, std::function<void(const QString& userId)> done);
