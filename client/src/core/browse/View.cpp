/*
 * Derives comparable keys, owner strings and paging arithmetic for the item-list View, plus
 * predicates and a cleaner for its search and filter fields. Owners are plain colon-joined ids,
 * and the display owner prefixes the service URL to a view owner. viewKey feeds the
 * result-defining fields into one compact JSON text, and selectionKey reuses it with the sort
 * fixed. The paging helpers pass every size through normalizedPageSize first, so any size other
 * than 50, 100 or 200 is computed as 50.
 */
#include "core/browse/View.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString orAll(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("all") : text;
}

bool isSetAndNotAll(const QString& text)
{
    return !text.isEmpty() && text != u"all";
}

} // namespace

QString viewOwner(const QString& userId, const QString& buildingId)
{
    return userId + u':' + buildingId;
}

QString displayOwner(const QString& serviceUrl, const QString& viewOwner)
{
    return serviceUrl + u':' + viewOwner;
}

// The JSON array keeps field order and escapes each text, so a colon or comma inside a value
// cannot make two different views share a key. Empty and "all" tracking, distribution and check
// record both become "all", and checkPerson is trimmed, so these equivalent spellings give one
// key.
QString viewKey(const QString& owner, const View& view)
{
    const QJsonArray list {
        owner,
        view.scope,
        view.query,
        view.category,
        view.status,
        view.sort,
        view.includeChildren,
        orAll(view.tracking),
        view.quantityMin,
        view.quantityMax,
        view.unit,
        orAll(view.distribution),
        orAll(view.checkRecord),
        view.checkFrom,
        view.checkTo,
        view.checkPerson.trimmed(),
    };
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

QString selectionKey(const QString& owner, const View& view)
{
    // With the sort fixed to name, two views that differ only by sort produce the same key.
    View named = view;
    named.sort = QStringLiteral("name");
    return viewKey(owner, named);
}

int normalizedPageSize(int size)
{
    return size == 50 || size == 100 || size == 200 ? size : 50;
}

// A negative index lands on page 1. Index 120 with size 50 gives 120 / 50 + 1 = 3, and size 75 is
// normalised to 50 first.
int pageHolding(qsizetype index, int size)
{
    if (index < 0) {
        return 1;
    }
    return static_cast<int>(index / normalizedPageSize(size)) + 1;
}

// Count 0 still leaves one page, so the result is 1. Count 101 with size 100 gives (101 + 99) /
// 100 = 2 pages, so page 5 is cut to 2.
int clampedPage(int page, qsizetype count, int size)
{
    const qsizetype pageSize = normalizedPageSize(size);
    const qsizetype pages = std::max<qsizetype>(1, (count + pageSize - 1) / pageSize);
    return static_cast<int>(std::clamp<qsizetype>(page, 1, pages));
}

bool hasQuantityFilter(const View& view)
{
    return isSetAndNotAll(view.tracking) || !view.quantityMin.isEmpty() || !view.quantityMax.isEmpty()
        || !view.unit.isEmpty() || isSetAndNotAll(view.distribution);
}

bool hasCheckFilter(const View& view)
{
    return !view.checkFrom.isEmpty() || !view.checkTo.isEmpty() || !view.checkPerson.trimmed().isEmpty()
        || isSetAndNotAll(view.checkRecord);
}

bool hasSearchOrFilter(const View& view)
{
    return !view.query.trimmed().isEmpty() || !view.category.isEmpty() || view.status != u"all"
        || hasQuantityFilter(view) || hasCheckFilter(view);
}

// Status is taken from a default View, so it follows the struct's initial value. Scope, sort,
// includeChildren, selection and paging are kept. Tracking, distribution and check record become
// empty, which viewKey and hasQuantityFilter treat the same as "all".
View withoutSearchAndFilters(View view)
{
    const View initial;
    view.query.clear();
    view.category.clear();
    view.status = initial.status;
    view.tracking.clear();
    view.quantityMin.clear();
    view.quantityMax.clear();
    view.unit.clear();
    view.distribution.clear();
    view.checkRecord.clear();
    view.checkFrom.clear();
    view.checkTo.clear();
    view.checkPerson.clear();
    return view;
}
