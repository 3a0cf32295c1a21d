/*
 * Keeps the remembered accounts in one JSON record through the storage adapter and offers a copy
 * without tokens, newest first. Each public operation becomes a step in a queue that runs one step
 * at a time. A step first loads the record if it is not loaded yet. An editing step then builds a
 * new list from the loaded one and writes it, and the in-memory list and the public copy change
 * only after that write succeeds. The queue moves on only when a step calls its finished callback,
 * so every path through a step must call it.
 */
#include "service/SavedAccountStore.h"

#include "core/common/Guarded.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

#include "service/ServiceSettings.h"
#include "service/StorageAdapter.h"

namespace {

// Reported when a damaged record could not even be set aside; m_loaded stays false, so the next
// operation reads the record again.
const QString StoreInvalid = QStringLiteral("ACCOUNT_STORE_INVALID");

} // namespace

SavedAccountStore::SavedAccountStore(
    StorageAdapter& storage, QString key, QString signinDomain, std::function<double()> nowMs, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_key(std::move(key))
    , m_domain(std::move(signinDomain))
    , m_nowMs(nowMs ? std::move(nowMs) : []() {
        // Used only when no clock is injected: lastUsed then comes from the wall clock, in
        // milliseconds.
        return static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    })
{ }

std::optional<QList<SavedAccount>> SavedAccountStore::parseRecord(const QString& text)
{
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // A parse error or a top level that is not an object makes the whole record unreadable, and
    // ensureLoaded then treats it as damaged.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject record = doc.object();
    const QJsonValue version = record.value(QStringLiteral("version"));
    // The version must be the number 1 (1.0 passes; the string "1" or 2 do not), and accounts must
    // be an array; otherwise the whole record fails.
    if (!version.isDouble() || version.toDouble() != 1.0 || !record.value(QStringLiteral("accounts")).isArray()) {
        return std::nullopt;
    }
    QList<SavedAccount> accounts;
    QSet<QString> seen;
    for (const QJsonValue& value : record.value(QStringLiteral("accounts")).toArray()) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject o = value.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        const QJsonValue account = o.value(QStringLiteral("account"));
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue lastUsed = o.value(QStringLiteral("lastUsed"));
        const QJsonValue needsLogin = o.value(QStringLiteral("needsLogin"));
        const QJsonValue access = o.value(QStringLiteral("access_token"));
        const QJsonValue refresh = o.value(QStringLiteral("refresh_token"));
        // Bad entries are dropped one by one and do not fail the record: a wrong type, an account
        // that isAccountNumber rejects, a non-finite lastUsed, or an id already seen. With two
        // entries of id "a", only the first is kept.
        if (!id.isString() || seen.contains(id.toString()) || !account.isString()
            || !ServiceSettings::isAccountNumber(account.toString()) || !name.isString() || !lastUsed.isDouble()
            || !std::isfinite(lastUsed.toDouble()) || !needsLogin.isBool() || !access.isString()
            || !refresh.isString()) {
            continue;
        }
        seen.insert(id.toString());
        accounts.append(SavedAccount { id.toString(),
            account.toString(),
            name.toString(),
            lastUsed.toDouble(),
            needsLogin.toBool(),
            access.toString(),
            refresh.toString() });
    }
    return accounts;
}

QString SavedAccountStore::serialise(const QList<SavedAccount>& accounts)
{
    QJsonArray list;
    for (const SavedAccount& a : accounts) {
        list.append(QJsonObject { { QStringLiteral("id"), a.id },
            { QStringLiteral("account"), a.account },
            { QStringLiteral("name"), a.name },
            { QStringLiteral("lastUsed"), a.lastUsed },
            { QStringLiteral("needsLogin"), a.needsLogin },
            { QStringLiteral("access_token"), a.accessToken },
            { QStringLiteral("refresh_token"), a.refreshToken } });
    }
    // Written as version 1, the only version parseRecord accepts.
    const QJsonObject record { { QStringLiteral("version"), 1 }, { QStringLiteral("accounts"), list } };
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void SavedAccountStore::enqueue(Step step)
{
    m_queue.push_back(std::move(step));
    // The chain is started only when idle; otherwise the running step's finished callback reaches
    // this step in turn.
    if (!m_running) {
        runNext();
    }
}

void SavedAccountStore::runNext()
{
    if (m_queue.empty()) {
        // An empty queue ends the chain and clears m_running, so the next enqueue starts it again.
        m_running = false;
        return;
    }
    m_running = true;
    // The step is taken off the queue before it runs, so a step that finishes at once or enqueues
    // more work sees a consistent queue.
    Step step = std::move(m_queue.front());
    m_queue.pop_front();
    // If the store is destroyed while a step is in flight, its finished callback does nothing.
    QPointer<SavedAccountStore> self(this);
    step([self]() {
        if (self) {
            self->runNext();
        }
    });
}

void SavedAccountStore::ensureLoaded(std::function<void(const std::optional<QString>&)> then)
{
    // Once loaded, the in-memory list is what counts; the record is not read again.
    if (m_loaded) {
        then(std::nullopt);
        return;
    }
    m_storage.read(m_key, this, [this, then](const StorageResult& stored) {
        if (!stored.ok) {
            then(stored.error);
            return;
        }
        // No stored value starts an empty store and writes nothing.
        if (!stored.value) {
            m_accounts.clear();
            m_loaded = true;
            publish();
            then(std::nullopt);
            return;
        }
        if (auto accounts = parseRecord(*stored.value)) {
            m_accounts = std::move(*accounts);
            m_loaded = true;
            publish();
            then(std::nullopt);
            return;
        }
        // Keep the damaged bytes for inspection before starting afresh; if even that fails,
        // stay unloaded rather than lose them.
        const QString asideKey = m_key + QStringLiteral("-damaged");
        // The damaged text is copied aside before the empty list is taken; the original key is
        // overwritten only by the next successful commit.
        m_storage.write(asideKey, *stored.value, this, [this, then, asideKey](const StorageResult& aside) {
            if (!aside.ok) {
                then(StoreInvalid);
                return;
            }
            m_accounts.clear();
            m_loaded = true;
            publish();
            emit recordSetAside(asideKey);
            then(std::nullopt);
        });
    });
}

void SavedAccountStore::commit(QList<SavedAccount> next, std::function<void(const std::optional<QString>&)> then)
{
    // next is captured by value and taken only inside the callback, so a failed write leaves
    // m_accounts and the public list as they were.
    m_storage.write(m_key, serialise(next), this, [this, next, then](const StorageResult& written) {
        if (!written.ok) {
            then(written.error);
            return;
        }
        m_accounts = next;
        publish();
        then(std::nullopt);
    });
}

void SavedAccountStore::publish()
{
    QList<PublicAccount> list;
    for (const SavedAccount& a : m_accounts) {
        list.append(PublicAccount { a.id, a.account, a.name, a.lastUsed, a.needsLogin });
    }
    // A stable sort on descending lastUsed keeps the stored order for equal times; remember
    // appends its entry last, so among equal times that entry comes last.
    std::stable_sort(list.begin(), list.end(), [](const PublicAccount& x, const PublicAccount& y) {
        return x.lastUsed > y.lastUsed;
    });
    m_public = list;
    emit changed();
}

void SavedAccountStore::change(QObject* context, Done done, Edit edit)
{
    // However done is wrapped, the queue still moves on through finished.
    done = guarded(context, std::move(done));
    enqueue([this, done, edit = std::move(edit)](const std::function<void()>& finished) {
        ensureLoaded([this, done, edit, finished](const std::optional<QString>& error) {
            // Every exit below goes through reply, so done runs before finished releases the
            // queue.
            auto reply = [done, finished](const std::optional<QString>& e) {
                if (done) {
                    done(e);
                }
                finished();
            };
            if (error) {
                reply(error);
                return;
            }
            // An absent edit (load) or an edit that returns nothing writes nothing and reports no
            // error.
            std::optional<QList<SavedAccount>> next = edit ? edit(m_accounts) : std::nullopt;
            if (!next) {
                reply(std::nullopt);
                return;
            }
            commit(*next, reply);
        });
    });
}

void SavedAccountStore::load(QObject* context, Done done)
{
    change(context, std::move(done), {});
}

void SavedAccountStore::remember(
    const AuthSession& session, const std::optional<QString>& name, QObject* context, Done done)
{
    change(context, std::move(done), [this, session, name](const QList<SavedAccount>& accounts) {
        // A settings value with only the sign-in domain filled, used just to derive the account
        // from the email.
        const ServiceSettings domain { {}, {}, m_domain };
        const QString account = domain.accountFromEmail(session.email);
        // A null account from accountFromEmail, or a missing token, writes nothing, and done still
        // reports no error.
        if (account.isNull() || session.accessToken.isEmpty() || session.refreshToken.isEmpty()) {
            return std::optional<QList<SavedAccount>>();
        }
        QList<SavedAccount> next;
        std::optional<QString> previousName;
        // The user's existing entry is taken out and added again at the end, with a fresh time and
        // needsLogin cleared. A name given now wins, then the old name, then the account: signing
        // in again without a name keeps a name such as "Home" from before.
        for (const SavedAccount& a : accounts) {
            if (a.id == session.userId) {
                previousName = a.name;
            } else {
                next.append(a);
            }
        }
        const QString shown = name ? *name : previousName.value_or(account);
        next.append(SavedAccount {
            session.userId, account, shown, m_nowMs(), false, session.accessToken, session.refreshToken });
        return std::optional<QList<SavedAccount>>(next);
    });
}

void SavedAccountStore::rename(const QString& id, const QString& name, QObject* context, Done done)
{
    change(context, std::move(done), [id, name](const QList<SavedAccount>& accounts) {
        QList<SavedAccount> next = accounts;
        auto it = std::find_if(next.begin(), next.end(), [&id](const SavedAccount& a) {
            return a.id == id;
        });
        // An unknown id, or a name equal to the current one, writes nothing.
        if (it == next.end() || it->name == name) {
            return std::optional<QList<SavedAccount>>();
        }
        it->name = name;
        return std::optional<QList<SavedAccount>>(next);
    });
}

void SavedAccountStore::credentials(const QString& id, QObject* context, CredentialsDone done)
{
    done = guarded(context, std::move(done));
    enqueue([this, id, done](const std::function<void()>& finished) {
        ensureLoaded([this, id, done, finished](const std::optional<QString>& error) {
            std::optional<SavedAccount> found;
            if (!error) {
                for (const SavedAccount& a : m_accounts) {
                    // Entries marked needsLogin have had their tokens cleared by invalidate and
                    // are not returned; after a load error nothing is looked up and the error is
                    // passed on.
                    if (a.id == id && !a.needsLogin) {
                        found = a;
                    }
                }
            }
            if (done) {
                done(found, error);
            }
            finished();
        });
    });
}

void SavedAccountStore::invalidate(const QString& id, QObject* context, Done done)
{
    // This always writes, even when no entry has the id; the matching entry keeps its place and
    // loses both tokens.
    change(context, std::move(done), [id](const QList<SavedAccount>& accounts) {
        QList<SavedAccount> next = accounts;
        for (SavedAccount& a : next) {
            if (a.id == id) {
                a.needsLogin = true;
                a.accessToken.clear();
                a.refreshToken.clear();
            }
        }
        return std::optional<QList<SavedAccount>>(next);
    });
}

void SavedAccountStore::forget(const QString& id, QObject* context, Done done)
{
    // This always writes, even when the id is absent, which rewrites the same list.
    change(context, std::move(done), [id](const QList<SavedAccount>& accounts) {
        QList<SavedAccount> next;
        for (const SavedAccount& a : accounts) {
            if (a.id != id) {
                next.append(a);
            }
        }
        return std::optional<QList<SavedAccount>>(next);
    });
}
