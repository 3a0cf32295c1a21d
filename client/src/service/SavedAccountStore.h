#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "service/AuthSession.h"

class StorageAdapter;

/** One remembered account, with its latest tokens. */
struct SavedAccount
{
    QString id;
    QString account;
    QString name;
    /** Milliseconds since the epoch. */
    double lastUsed = 0;
    bool needsLogin = false;
    QString accessToken;
    QString refreshToken;
};

/** What the interface may see of a remembered account: never the tokens. */
struct PublicAccount
{
    QString id;
    QString account;
    QString name;
    double lastUsed = 0;
    bool needsLogin = false;
};

/**
 * The accounts that signed in on this machine, kept as one sealed record
 * {"version":1,"accounts":[…]} through the storage adapter.
 *
 * Operations run one after another in call order; each loads the record first if needed.
 * A change is written first and only then shown: when the write fails, nothing changes.
 * A stored record that cannot be understood is set aside under "<key>-damaged" and the store
 * starts empty, so a broken record never locks anyone out. Failures carry the adapter's code
 * or "ACCOUNT_STORE_INVALID".
 */
class SavedAccountStore : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const std::optional<QString>& error)>;
    using CredentialsDone =
        std::function<void(const std::optional<SavedAccount>& account, const std::optional<QString>& error)>;

    SavedAccountStore(StorageAdapter& storage,
        QString key,
        QString signinDomain,
        std::function<double()> nowMs = {},
        QObject* parent = nullptr);

    /** The public list, newest first (equal times keep the stored order). Empty before the first load. */
    QList<PublicAccount> snapshot() const
    {
        return m_public;
    }
    bool isLoaded() const
    {
        return m_loaded;
    }

    void load(QObject* context, Done done);
    /** Stores the account of a session, or does nothing when it is not a sign-in account or lacks a token. */
    void remember(const AuthSession& session, const std::optional<QString>& name, QObject* context, Done done);
    void rename(const QString& id, const QString& name, QObject* context, Done done);
    /** The entry with its tokens, or nothing when absent or needing the password. */
    void credentials(const QString& id, QObject* context, CredentialsDone done);
    void invalidate(const QString& id, QObject* context, Done done);
    void forget(const QString& id, QObject* context, Done done);

    /** Parses a stored record; nothing when it is not a version 1 record with a list. */
    static std::optional<QList<SavedAccount>> parseRecord(const QString& text);
    static QString serialise(const QList<SavedAccount>& accounts);

signals:
    /** The public list changed. */
    void changed();
    /** A damaged record was set aside under the given key and the store started empty. */
    void recordSetAside(const QString& asideKey);

private:
    using Step = std::function<void(std::function<void()> finished)>;
    /** The new list made from the loaded one, or nothing when nothing is to be written. */
    using Edit = std::function<std::optional<QList<SavedAccount>>(const QList<SavedAccount>& accounts)>;

    /** Queued: loads if needed, then writes what `edit` makes of the list (no edit: only loads). */
    void change(QObject* context, Done done, Edit edit);

    void enqueue(Step step);
    void runNext();
    void ensureLoaded(std::function<void(const std::optional<QString>&)> then);
    void commit(QList<SavedAccount> next, std::function<void(const std::optional<QString>&)> then);
    void publish();

    StorageAdapter& m_storage;
    QString m_key;
    QString m_domain;
    std::function<double()> m_nowMs;
    bool m_loaded = false;
    QList<SavedAccount> m_accounts;
    QList<PublicAccount> m_public;
    std::deque<Step> m_queue;
    bool m_running = false;
};
