/*
 * Holds one owner's browse state: the current View (location scope, search and filter criteria,
 * selection, paging), the page shown, whether the quantity and check panels are open, and one
 * remembered return view. Changes made through commit reset paging to page 1 whenever the view key
 * for this owner changes. The return view belongs to the owner that recorded it and is ignored
 * after the owner changes. Operations that take a snapshot check that locations, categories and
 * items still exist, and drop any that are gone, reporting this through a notice or follow-up
 * flags.
 */
#include "core/browse/BrowseState.h"

#include <algorithm>

#include "core/browse/UsableLocation.h"
#include "core/records/ArchiveSnapshot.h"

// followSnapshot moves a non-administrator away from these three pages.
bool isAdministratorPage(BrowsePage page)
{
    return page == BrowsePage::Categories || page == BrowsePage::Settings || page == BrowsePage::Trash;
}

BrowseState::BrowseState(QString owner)
    : m_owner(std::move(owner))
{ }

QString BrowseState::viewKey() const
{
    return ::viewKey(m_owner, m_view);
}

QString BrowseState::selectionKey() const
{
    return ::selectionKey(m_owner, m_view);
}

std::optional<View> BrowseState::returnView() const
{
    if (!hasReturnView()) {
        return std::nullopt;
    }
    return m_return->view;
}

void BrowseState::showPage(BrowsePage page)
{
    m_page = page;
}

void BrowseState::setQuantityPanelOpen(bool open)
{
    m_quantityPanelOpen = open;
}

void BrowseState::setCheckPanelOpen(bool open)
{
    m_checkPanelOpen = open;
}

// The selection is always cleared, but the query only when asked; choosing a different space
// changes the key, so commit also returns to page 1.
void BrowseState::chooseLocation(const QString& spaceId, bool clearQuery)
{
    View next = m_view;
    next.scope = spaceId;
    next.selected.clear();
    if (clearQuery) {
        next.query.clear();
    }
    m_page = BrowsePage::Items;
    commit(std::move(next));
}

// Bypasses commit, so paging is left as it is.
void BrowseState::selectItem(const QString& itemId)
{
    m_view.selected = itemId;
}

// Scope, selection and paging are not taken from criteria.
void BrowseState::setCriteria(const View& criteria)
{
    View next = m_view;
    next.query = criteria.query;
    next.category = criteria.category;
    next.status = criteria.status;
    next.sort = criteria.sort;
    next.includeChildren = criteria.includeChildren;
    next.tracking = criteria.tracking;
    next.quantityMin = criteria.quantityMin;
    next.quantityMax = criteria.quantityMax;
    next.unit = criteria.unit;
    next.distribution = criteria.distribution;
    next.checkRecord = criteria.checkRecord;
    next.checkFrom = criteria.checkFrom;
    next.checkTo = criteria.checkTo;
    next.checkPerson = criteria.checkPerson;
    // The selection key leaves the sort out, so it tells a re-sort from a new result.
    if (::selectionKey(m_owner, next) != ::selectionKey(m_owner, m_view)) {
        next.selected.clear();
    }
    commit(std::move(next));
}

// Bypasses commit; a page of 0 or -3 becomes 1.
void BrowseState::setPaging(int page, int size)
{
    m_view.page = std::max(1, page);
    m_view.size = normalizedPageSize(size);
}

void BrowseState::clearSearchAndFilters()
{
    View next = withoutSearchAndFilters(m_view);
    next.selected.clear();
    commit(std::move(next));
}

// Bypasses commit, so the given page is kept (raised to at least 1) even when the key changes;
// callers set the page they want.
ViewChangeResult BrowseState::applyView(const View& view)
{
    m_view = view;
    m_view.page = std::max(1, view.page);
    m_view.size = normalizedPageSize(view.size);
    // Panels only open here: a view without such filters leaves a panel the user opened alone.
    m_quantityPanelOpen = m_quantityPanelOpen || hasQuantityFilter(m_view);
    m_checkPanelOpen = m_checkPanelOpen || hasCheckFilter(m_view);
    m_page = BrowsePage::Items;
    return { ViewChange::Applied, BrowseNotice::None };
}

ViewChangeResult BrowseState::applyRemembering(const View& view)
{
    // An existing return view for this owner is kept, so a chain of remembering jumps still
    // returns to the first view.
    rememberReturnView();
    return applyView(view);
}

ViewChangeResult BrowseState::openSavedList(const View& view)
{
    // A saved list starts fresh: no return view, no selection, page 1.
    m_return.reset();
    View next = view;
    next.selected.clear();
    next.page = 1;
    return applyView(next);
}

ViewChangeResult BrowseState::openPlacementLocation(
    const ArchiveSnapshot& snapshot, const QString& placementId, const ResultIds& resultIds)
{
    const Placement* placement = snapshot.placement(placementId);
    // The view stays unchanged when the placement is missing or closed, its item is gone, or its
    // location is not usable.
    if (placement == nullptr || placement->closedAt().has_value() || snapshot.item(placement->itemId()) == nullptr
        || !isUsableLocation(snapshot, placement->spaceNodeId())) {
        return { ViewChange::None, BrowseNotice::PlacementLocationUnavailable };
    }
    const QString itemId = placement->itemId();
    View target = withoutSearchAndFilters(m_view);
    target.scope = placement->spaceNodeId();
    target.includeChildren = false;
    target.selected = itemId;
    target.size = normalizedPageSize(m_view.size);
    // If the item is not in the target result, indexOf gives -1 to pageHolding.
    target.page = pageHolding(resultIds(target).indexOf(itemId), target.size);

    // When the target matches the current key, page and size, only the selection moves and no
    // return view is recorded.
    if (::viewKey(m_owner, target) == viewKey() && target.page == m_view.page && target.size == m_view.size) {
        m_view.selected = itemId;
        return { ViewChange::Selection, BrowseNotice::None };
    }
    rememberReturnView();
    return applyView(target);
}

ViewChangeResult BrowseState::returnToPreviousView(const ArchiveSnapshot& snapshot, const ResultIds& resultIds)
{
    if (!hasReturnView()) {
        return {};
    }
    View view = m_return->view;
    // The return view is used once.
    m_return.reset();

    BrowseNotice notice = BrowseNotice::None;
    // A lost location is reported with a notice, while a lost category below is dropped without
    // one.
    if (!view.scope.isEmpty() && !isUsableLocation(snapshot, view.scope)) {
        view.scope.clear();
        notice = BrowseNotice::ReturnLocationUnavailable;
    }
    if (!view.category.isEmpty() && view.category != UnclassifiedCategory
        && snapshot.category(view.category) == nullptr) {
        view.category.clear();
    }
    // The result is taken after the location and category were corrected, since both narrow it.
    const QStringList ids = resultIds(view);
    view.size = normalizedPageSize(view.size);
    // The page is clamped against the corrected result count.
    view.page = clampedPage(view.page, ids.size(), view.size);
    if (!view.selected.isEmpty() && !ids.contains(view.selected)) {
        view.selected.clear();
    }
    ViewChangeResult result = applyView(view);
    // applyView always reports no notice, so the location notice replaces it here.
    result.notice = notice;
    return result;
}

ViewChangeResult BrowseState::searchAllLocations()
{
    // Does nothing without a scope or with a query that is blank after trimming.
    if (m_view.scope.isEmpty() || m_view.query.trimmed().isEmpty()) {
        return {};
    }
    View next = m_view;
    next.scope.clear();
    next.includeChildren = true;
    next.selected.clear();
    next.page = 1;
    return applyRemembering(next);
}

void BrowseState::showEntryResult(const QString& spaceId, const QString& itemId)
{
    m_page = BrowsePage::Items;
    // Selection is set after chooseLocation because chooseLocation clears it; with an empty
    // spaceId the scope is kept and the selection not set.
    setCriteria(withoutSearchAndFilters(m_view));
    if (!spaceId.isEmpty()) {
        chooseLocation(spaceId);
        m_view.selected = itemId;
    }
}

SnapshotFollowUp BrowseState::followSnapshot(const ArchiveSnapshot& snapshot)
{
    SnapshotFollowUp followUp;
    View next = m_view;
    if (!next.category.isEmpty() && next.category != UnclassifiedCategory
        && snapshot.category(next.category) == nullptr) {
        next.category.clear();
        followUp.categoryDropped = true;
    }
    if (!next.scope.isEmpty() && !isUsableLocation(snapshot, next.scope)) {
        next.scope.clear();
        followUp.scopeDropped = true;
    }
    if (!next.selected.isEmpty() && snapshot.item(next.selected) == nullptr) {
        next.selected.clear();
        followUp.selectionDropped = true;
    }
    // Dropping a category or scope changes the key, so commit returns to page 1.
    commit(std::move(next));
    if (isAdministratorPage(m_page) && !snapshot.isAdmin()) {
        m_page = BrowsePage::Items;
        followUp.pageFellBack = true;
    }
    return followUp;
}

// Returns false for the same owner; otherwise criteria, page and panels are kept while location,
// selection and paging reset.
bool BrowseState::setOwner(const QString& owner)
{
    if (owner == m_owner) {
        return false;
    }
    m_owner = owner;
    m_return.reset();
    // Each owner has its own location history, which starts at all locations.
    m_view.scope.clear();
    m_view.selected.clear();
    m_view.page = 1;
    m_view.size = View().size;
    return true;
}

void BrowseState::resetForUser(const QString& owner)
{
    // Only includeChildren survives a user reset; everything else returns to View defaults.
    View next;
    next.includeChildren = m_view.includeChildren;
    m_owner = owner;
    m_view = next;
    m_page = BrowsePage::Items;
    m_return.reset();
    m_quantityPanelOpen = false;
    m_checkPanelOpen = false;
}

void BrowseState::commit(View next)
{
    if (::viewKey(m_owner, next) != viewKey()) {
        next.page = 1;
    }
    m_view = std::move(next);
}

void BrowseState::rememberReturnView()
{
    if (!hasReturnView()) {
        m_return = Remembered { m_owner, m_view };
    }
}

bool BrowseState::hasReturnView() const
{
    // A return view from another owner stays stored but is treated as absent until reset.
    return m_return.has_value() && m_return->owner == m_owner;
}
