#pragma once

/**
 * Everything the main window knows that decides which controls may be used. Each member is
 * a plain fact the window keeps up to date; nothing here is derived. The defaults describe a
 * window that has just started: no session, nothing displayed, and the entry workflow locked.
 */
struct WindowFlags
{
    /** A load of the archive is running. */
    bool loading = false;
    /** The operation gate sends a request (its submission lock is held). */
    bool submitting = false;
    /** A request whose outcome is open is held. */
    bool pendingRequest = false;
    /** The management page or a history panel holds its lock. */
    bool panelLock = false;
    /** The account menu switches accounts. */
    bool accountBusy = false;
    /** A photo gallery or the floor plan works. */
    bool photoBusy = false;
    /** The entry workflow reports a lock; set from the start and after every change of user. */
    bool entryLock = true;
    /** A CSV export runs. */
    bool exporting = false;
    /** The last load failed: what is displayed may be stale. */
    bool notCurrent = false;
    bool hasSession = false;
    /** A snapshot (fresh or from the offline copy) is displayed. */
    bool snapshotDisplayed = false;
    /** A snapshot was loaded from the service in this run. */
    bool freshSnapshot = false;

    /** An item editor, location editor, item move, location move or placement check is open. */
    bool editor = false;
    /** The category manager reports an open edit. */
    bool categoryEdit = false;
    /** The management page reports unsaved interface texts. */
    bool unsavedTexts = false;
    bool checkSheet = false;
    bool summary = false;
    bool labels = false;
    bool lookup = false;
    bool selectionReview = false;
    bool displaySettings = false;
    bool savedListDialog = false;
    bool entryRequest = false;
    /** A structure request (child, sibling, parent or trashItem) is open. */
    bool structureRequest = false;
    bool floorPlan = false;
    bool planPicker = false;

    /** The item page is what the window shows (not only the page chosen). */
    bool itemPageShown = true;
    /** An item is selected and present, so its detail panel shows. */
    bool itemDetailOpen = false;

    /** `editor`, a category edit or unsaved interface texts. */
    bool editorOpen() const;
    /** An editor, or the saved-list dialog, check sheet, display settings, selection review, summary, labels or lookup.
     */
    bool dialogOpen() const;
    /** An entry or structure request. */
    bool requestOpen() const;
    /** The floor plan or the plan picker. */
    bool planOpen() const;

    bool operator==(const WindowFlags&) const = default;
};

/** Named conditions made of the flags; each blocks a group of controls or a panel. */
enum class Gate
{
    /** Saving, structure and placement actions, entry, trash, exports, labels, summary. */
    EditingBlocked,
    /** Editing blocked for any reason other than photo busy: the photo galleries. */
    GalleryBlocked,
    /** Jumps to another view: placement locations, plans, the return view, search everywhere. */
    JumpBlocked,
    /** Search, filters, sort, display, paging, selection, detail keys, directory width. */
    ListBlocked,
    SavedListsBlocked,
    /** The actions inside the selection review. */
    SelectionReviewBlocked,
    /** The management page's own `blocked`. */
    ManagementBlocked,
    /** The entry workflow's `disabled`. */
    EntryWorkflowDisabled
};

/** The controls of the main window whose enabling follows from the flags alone. */
enum class Control
{
    /** Top navigation except the recycle bin. */
    Navigation,
    /** The recycle-bin tab. */
    TrashTab,
    /** "全部物品" in the side bar. */
    AllItems,
    /** The location directory (choosing locations). */
    Directory,
    DirectoryWidth,
    /** The child-location buttons of the item page. */
    ChildLocations,
    PathBar,
    AccountMenu,
    SignOut,
    /** "刷新". */
    Refresh,
    /** "重试连接" in the connection notice. */
    RetryConnection,
    /** "登记物品". */
    NewItem,
    /** "登记同类物品" in the item detail. */
    NewSimilarItem,
    /** Saving in the editors. */
    EditorSave,
    /** "建立位置", "管理当前位置" actions, "建立第一个位置", "移动整个容器". */
    StructureActions,
    /** "确认在此处", "未找到", "移动" of a placement. */
    PlacementActions,
    /** "移入回收站". */
    TrashItem,
    /** "导出当前清单" (also needs a match). */
    ExportList,
    /** "核对清单" (also needs a match). */
    CheckSheet,
    /** "标签打印". */
    Labels,
    /** "数量汇总". */
    Summary,
    /** The actions of the selection bar ("查看已选", "打印已选标签", "导出选中", …). */
    SelectionActions,
    PhotoGalleries,
    /** Path buttons of placements ("打开存放位置"). */
    OpenPlacementLocation,
    /** "平面图" of a placement. */
    PlanPicker,
    /** "返回原清单". */
    ReturnView,
    /** "搜索全部位置" (also needs a location and a query). */
    SearchAllLocations,
    /** "打开平面图" of the current location. */
    OpenFloorPlan,
    Search,
    Filters,
    Sort,
    /** Display mode and "显示设置". */
    Display,
    Paging,
    /** Choosing an item in the list and moving between items. */
    ItemList,
    /** Picking items for batch actions. */
    Selection,
    /** Escape, PageUp and PageDown on the item detail panel. */
    DetailKeys,
    SavedLists,
    SelectionReviewActions
};

/** Whether the gate's condition holds. */
bool isBlocked(Gate gate, const WindowFlags& flags);
/** Whether the control may be used now; conditions beyond the flags (a match, a role) are the caller's. */
bool isEnabled(Control control, const WindowFlags& flags);
/**
 * Whether a periodic or focus-triggered reload may run: nothing loads or submits, and
 * nothing holds refreshing off (another page, an open item detail, a request or plan, a
 * pending request, a lock, a busy photo action, the entry lock or an export).
 */
bool mayRefreshAutomatically(const WindowFlags& flags);
