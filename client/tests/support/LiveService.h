#pragma once

#include <QJsonObject>
#include <QString>

#include "service/ServiceSettings.h"

/**
 * The local service started once for this test run: its address and key, the sign-in
 * domain and the fixture accounts (all with the same password).
 */
class LiveService
{
public:
    /** Reads the fixture's state file; false when the service is not running. */
    bool load();

    ServiceSettings settings() const;
    QString password() const;
    /** Ten-digit number of a fixture account: "admin_a", "member_a" or "user_b". */
    QString account(const QString& name) const;
    QString userId(const QString& name) const;
    QString buildingA() const;

    /** Runs SQL as the database superuser; returns psql's output, or a null string on failure. */
    QString sql(const QString& statement) const;

private:
    QJsonObject m_state;
};
