/*
 * Reads the test fixture's JSON state file, named by an environment variable. It hands out the
 * service address, key, sign-in domain, password, and per-account numbers and user ids from that
 * file. sql() runs a statement through the psql command-line client against the fixture's database
 * host and reports the output or the failure.
 */
#include "support/LiveService.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

bool LiveService::load()
{
    const QString path = qEnvironmentVariable("KORVANE_SERVICE_FIXTURE");
    QFile file(path);
    // An unset variable or an unreadable file means no fixture. Unparsable JSON yields an empty
    // object, so it fails the url check below.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    m_state = QJsonDocument::fromJson(file.readAll()).object();
    return !m_state.value(QStringLiteral("url")).toString().isEmpty();
}

ServiceSettings LiveService::settings() const
{
    return ServiceSettings { QUrl(m_state.value(QStringLiteral("url")).toString()),
        m_state.value(QStringLiteral("apikey")).toString(),
        m_state.value(QStringLiteral("domain")).toString() };
}

QString LiveService::password() const
{
    return m_state.value(QStringLiteral("password")).toString();
}

QString LiveService::account(const QString& name) const
{
    // A missing accounts object, account name or number falls through to an empty string.
    return m_state.value(QStringLiteral("accounts"))
        .toObject()
        .value(name)
        .toObject()
        .value(QStringLiteral("number"))
        .toString();
}

QString LiveService::userId(const QString& name) const
{
    return m_state.value(QStringLiteral("accounts"))
        .toObject()
        .value(name)
        .toObject()
        .value(QStringLiteral("user_id"))
        .toString();
}

QString LiveService::buildingA() const
{
    return m_state.value(QStringLiteral("building_a")).toString();
}

QString LiveService::sql(const QString& statement) const
{
    QProcess psql;
    // -X skips the user's psqlrc, and -t with -A prints bare unaligned rows. ON_ERROR_STOP makes a
    // failing statement end with a nonzero exit code.
    psql.start(QStringLiteral("psql"),
        { QStringLiteral("-h"),
            m_state.value(QStringLiteral("data")).toString(),
            QStringLiteral("-p"),
            QStringLiteral("5432"),
            QStringLiteral("-U"),
            QStringLiteral("postgres"),
            QStringLiteral("-d"),
            QStringLiteral("postgres"),
            QStringLiteral("-X"),
            QStringLiteral("-q"),
            QStringLiteral("-t"),
            QStringLiteral("-A"),
            QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-c"),
            statement });
    // A start failure, a timeout after 30 seconds or a nonzero exit all return a null string.
    if (!psql.waitForFinished(30'000) || psql.exitCode() != 0) {
        qWarning("psql failed: %s", psql.readAllStandardError().constData());
        return QString();
    }
    const QString out = QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    // Success with no output still returns an empty non-null string, so callers can tell it from
    // failure with isNull().
    return out.isNull() ? QStringLiteral("") : out;
}
