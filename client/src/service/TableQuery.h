#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

/**
 * One table read in the service's query dialect: `select`, filters such as
 * `id=eq.<value>` and `or=(…)`, `order`, `limit`, an exact count and single-row reads.
 * Values are percent-encoded whole, so no value can add or change a parameter.
 */
struct TableQuery
{
    QString table;
    QString select = QStringLiteral("*");
    /** Filters in the dialect's form: name and "operator.value" (or "(…)" for or). */
    QList<QPair<QString, QString>> filters;
    QString order;
    int limit = -1;
    bool countExact = false;
    /** Expect exactly one row and receive it as an object. */
    bool single = false;

    TableQuery& eq(const QString& column, const QString& value);
    TableQuery& filter(const QString& column, const QString& op, const QString& value);
    TableQuery& orFilter(const QString& expression);

    /** The query string, already percent-encoded. */
    QString encodedQuery() const;

    /**
     * A value made safe for use inside or(…) and in(…) lists: wrapped in double quotes,
     * with backslashes and double quotes escaped, whenever it holds a reserved character.
     */
    static QString listValue(const QString& value);
};
