#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/browse/View.h"

class ArchiveSnapshot;

/** The pages of the main window. */
enum class BrowsePage
{
    Items,
    History,
    Categories,
    Settings,
    Trash
};

/** The pages only administrators see; others see the item page in their place. */
bool isAdministratorPage(BrowsePage page);

/** A hint for the notice line that a view change produced; the interface words it. */
enum class BrowseNotice
{
    None,
    /** The placement, its item or its location can no longer be opened. */
    PlacementLocationUnavailable,
    /** The return view's location is gone; the return went to all locations. */
    ReturnLocationUnavailable
};

/** How far a view change went. */
enum class ViewChange
{
    /** Nothing changed. */
    None,
    /** Only the selected item changed. */
    Selection,
    /** A whole view was applied: the item page shows and the list should take the focus. */
    Applied
};

struct ViewChangeResult
{
    ViewChange change = ViewChange::None;
    BrowseNotice notice = BrowseNotice::None;

    bool operator==(const ViewChangeResult&) const = default;
};

/** What following a new snapshot dropped. */
struct SnapshotFollowUp
{
    bool categoryDropped = false;
    bool scopeDropped = false;
    bool selectionDropped = false;
    /** An administrator page was shown to a user who no longer administers the building. */
    bool pageFellBack = false;

    bool operator==(const SnapshotFollowUp&) const = default;
};

/**
 * The matching item ids of a view, in result order, for the displayed snapshot (the archive
 * filter). Used to find an item's page and to keep a remembered selection only while it matches.
 */
using ResultIds = std::function<QStringList(const View&)>;

/**
 * The browsing state of the main window for one view owner: the page shown, the current view
 * (its scope is the current location) and the return view. A plain value: every operation
 * changes it at once and says what happened, so the window only re-reads and redraws.
 *
 * Paging belongs to the view key: any change of the key outside applying a view returns to
 * page 1 with the same page size.
 */
class BrowseState final
{
public:
    explicit BrowseState(QString owner = QString());

    const QString& owner() const
    {
        return m_owner;
    }
    BrowsePage page() const
    {
        return m_page;
    }
    const View& view() const
    {
        return m_view;
    }
    /** The view key and selection key of the current owner and view. */
    QString viewKey() const;
    QString selectionKey() const;
    bool isQuantityPanelOpen() const
    {
        return m_quantityPanelOpen;
    }
    bool isCheckPanelOpen() const
    {
        return m_checkPanelOpen;
    }
    /** The view "返回原清单" would restore; nothing when none is remembered for this owner. */
    std::optional<View> returnView() const;

    void showPage(BrowsePage page);
    void setQuantityPanelOpen(bool open);
    void setCheckPanelOpen(bool open);

    /**
     * Makes `spaceId` (empty: all locations) the current location, clears the selected item and
     * shows the item page; the path bar also clears the query (`clearQuery`).
     */
    void chooseLocation(const QString& spaceId, bool clearQuery = false);
    /** Selects an item (empty: none). */
    void selectItem(const QString& itemId);
    /**
     * Takes query, category, status, sort, includeChildren and the quantity and check filters
     * from `criteria` (its scope, selection and paging are ignored). Any change but the sort
     * clears the selected item.
     */
    void setCriteria(const View& criteria);
    /** Stores the list's page (at least 1) and size (normalised); the selection stays. */
    void setPaging(int page, int size);
    /** "清除搜索和筛选": no query, category, quantity or check filter, status `all`, no selected item. */
    void clearSearchAndFilters();

    /**
     * Applies a view whole (saved lists, lookups, jumps, the return): its location, criteria,
     * selection and paging; opens the quantity and check panels when their filters are set;
     * shows the item page. Always Applied.
     */
    ViewChangeResult applyView(const View& view);
    /** Remembers the return view (unless one is remembered for this owner), then applies `view`. */
    ViewChangeResult applyRemembering(const View& view);
    /** Forgets the return view and applies the saved list's view without selection, on page 1. */
    ViewChangeResult openSavedList(const View& view);
    /**
     * "打开存放位置": refuses with PlacementLocationUnavailable unless the placement is open, its
     * item present and its location usable. The target is the current view at that location,
     * without search, filters and sub-locations, with the item selected on the page that holds
     * it. If that is the current key, page and size, only the item is selected; otherwise the
     * return view is remembered and the target applied.
     */
    ViewChangeResult openPlacementLocation(
        const ArchiveSnapshot& snapshot, const QString& placementId, const ResultIds& resultIds);
    /**
     * "返回原清单": restores and forgets the return view of this owner, without a location that
     * is no longer usable (notice ReturnLocationUnavailable) or a category that is gone, with
     * its page clamped and its selected item only if it still matches. None without a return view.
     */
    ViewChangeResult returnToPreviousView(const ArchiveSnapshot& snapshot, const ResultIds& resultIds);
    /**
     * "搜索全部位置": with a current location and a non-blank query, remembers the return view
     * and applies the current view over all locations with sub-locations, no selection, page 1.
     */
    ViewChangeResult searchAllLocations();
    /**
     * After the entry workflow saved: the item page without query, category, quantity or check
     * filters and with status `all`; then, when `spaceId` is given, that location with `itemId`
     * (empty: none) selected.
     */
    void showEntryResult(const QString& spaceId, const QString& itemId);

    /**
     * Follows a newly displayed snapshot: drops a category filter naming no active category
     * (`unclassified` stays), a location that is no longer usable, a selected item that is gone,
     * and an administrator page of a user who is no longer an administrator.
     */
    SnapshotFollowUp followSnapshot(const ArchiveSnapshot& snapshot);
    /**
     * A new view owner (another building, or the signed-in user instead of the offline copy's
     * actor): forgets the return view, goes to all locations without selection and resets the
     * paging to page 1 of 50. False, and nothing changes, when the owner is the same.
     */
    bool setOwner(const QString& owner);
    /**
     * A change of user: the new owner, the item page, initial query, category, status, sort,
     * quantity and check filters with their panels closed, all locations, no selection, page 1
     * of 50, no return view. Whether sub-locations are included stays as chosen.
     */
    void resetForUser(const QString& owner);

private:
    void commit(View next);
    void rememberReturnView();
    bool hasReturnView() const;

    struct Remembered
    {
        QString owner;
        View view;
    };

    QString m_owner;
    BrowsePage m_page = BrowsePage::Items;
    View m_view;
    std::optional<Remembered> m_return;
    bool m_quantityPanelOpen = false;
    bool m_checkPanelOpen = false;
};
