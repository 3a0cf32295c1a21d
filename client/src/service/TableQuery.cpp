/*
 * Builds the query string for one table read. The builder methods append name/value pairs to
 * filters, and encodedQuery joins select, filters, order and limit with '&', percent-encoding each
 * name and value.
 */
#include "service/TableQuery.h"

namespace {

QString encode(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

TableQuery& TableQuery::eq(const QString& column, const QString& value)
{
    return filter(column, QStringLiteral("eq"), value);
}

TableQuery& TableQuery::filter(const QString& column, const QString& op, const QString& value)
{
    // eq("id", "42") stores ("id", "eq.42"), which is sent as id=eq.42.
    filters.append({ column, op + u'.' + value });
    return *this;
}

TableQuery& TableQuery::orFilter(const QString& expression)
{
    filters.append({ QStringLiteral("or"), u'(' + expression + u')' });
    return *this;
}

QString TableQuery::encodedQuery() const
{
    QStringList parts;
    parts << QStringLiteral("select=") + encode(select);
    for (const auto& [name, value] : filters) {
        parts << encode(name) + u'=' + encode(value);
    }
    if (!order.isEmpty()) {
        parts << QStringLiteral("order=") + encode(order);
    }
    // A negative limit, including the default -1, leaves the parameter out; a limit of 0 is sent.
    if (limit >= 0) {
        parts << QStringLiteral("limit=%1").arg(limit);
    }
    return parts.join(u'&');
}

QString TableQuery::listValue(const QString& value)
{
    static const QString reserved = QStringLiteral(",.:()\"\\ ");
    // An empty value is quoted too, so it stays a distinct empty list element.
    bool needsQuotes = value.isEmpty();
    for (const QChar c : value) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        return value;
    }
    QString escaped = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes "a\"b".
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}
