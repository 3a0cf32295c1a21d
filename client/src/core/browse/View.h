#pragma once

#include <QString>

/**
 * The state of the item list that can be remembered, restored and stored in saved lists.
 * Texts are kept as given; an empty optional filter means "not set". Values:
 * - scope: a location id, empty for all locations;
 * - category: a category id, `unclassified`, or empty for all categories;
 * - status: `all`, `pending`, `verified` or `not_found`;
 * - sort: one of the ten sort keys (`name`, `newest`, …); unknown keys sort by name;
 * - tracking: empty, `all`, `individual` or `quantity`;
 * - quantityMin, quantityMax: digit texts, empty for no bound;
 * - distribution: empty, `all`, `single` or `multiple`;
 * - checkRecord: empty, `all`, `checked` or `unchecked`; checkFrom, checkTo: calendar dates
 *   (yyyy-MM-dd) or empty; checkPerson: free text;
 * - selected: the selected item id or empty;
 * - page: 1-based; size: 50, 100 or 200.
 */
struct View
{
    QString scope;
    QString query;
    QString category;
    QString status = QStringLiteral("all");
    QString sort = QStringLiteral("name");
    bool includeChildren = true;
    QString tracking;
    QString quantityMin;
    QString quantityMax;
    QString unit;
    QString distribution;
    QString checkRecord;
    QString checkFrom;
    QString checkTo;
    QString checkPerson;
    QString selected;
    int page = 1;
    int size = 50;

    bool operator==(const View&) const = default;
};

/** The `category` value that selects items without a category. */
inline constexpr QStringView UnclassifiedCategory = u"unclassified";

/** The user id (or, while only the offline copy is shown, its actor), ":" and the building id. */
QString viewOwner(const QString& userId, const QString& buildingId);
/** The service URL, ":" and the view owner; tags display mode, display settings and saved lists. */
QString displayOwner(const QString& serviceUrl, const QString& viewOwner);

/**
 * The compact JSON text of [owner, scope, query, category, status, sort, includeChildren,
 * tracking or "all", quantityMin, quantityMax, unit, distribution or "all", checkRecord or
 * "all", checkFrom, checkTo, checkPerson trimmed]. Selection and paging take no part; equal
 * keys mean equal results.
 */
QString viewKey(const QString& owner, const View& view);
/** The view key with the sort set to `name`: picked items survive a change of sort. */
QString selectionKey(const QString& owner, const View& view);

/** 50, 100 or 200 as given; anything else is 50. */
int normalizedPageSize(int size);
/** The 1-based page of a `size`d paging (normalised) that holds the entry at `index` (0-based). */
int pageHolding(qsizetype index, int size);
/** The page cut to 1..max(1, ceil(count / size)) for a (normalised) size. */
int clampedPage(int page, qsizetype count, int size);

/** A quantity filter is set: tracking or distribution other than all, a bound or a unit. */
bool hasQuantityFilter(const View& view);
/** A check filter is set: a date, a non-blank checker text or a check record other than all. */
bool hasCheckFilter(const View& view);
/** A non-blank query, a category, a status other than `all`, or a quantity or check filter. */
bool hasSearchOrFilter(const View& view);
/** The view with empty query and category, status `all` and no quantity or check filters. */
View withoutSearchAndFilters(View view);
