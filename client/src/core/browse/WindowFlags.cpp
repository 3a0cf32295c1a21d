/*
 * Decides from one WindowFlags value which controls of the main window may be used. Four member
 * helpers group the raw flags (editor, any dialog, request, plan). Private conditions built on
 * them block editing, the list, saved lists, the selection review, navigation and the account
 * menu. isBlocked maps each Gate and isEnabled maps each Control onto those conditions, and
 * mayRefreshAutomatically decides on background reloads. Every function only reads its argument,
 * so the window can re-evaluate all controls whenever a flag changes.
 */
#include "core/browse/WindowFlags.h"

#include <QtGlobal>

bool WindowFlags::editorOpen() const
{
    return editor || categoryEdit || unsavedTexts;
}

// Includes editorOpen, so an item editor or unsaved interface texts block as a dialog does
// wherever dialogOpen is tested.
bool WindowFlags::dialogOpen() const
{
    return editorOpen() || savedListDialog || checkSheet || displaySettings || selectionReview || summary || labels
        || lookup;
}

bool WindowFlags::requestOpen() const
{
    return entryRequest || structureRequest;
}

bool WindowFlags::planOpen() const
{
    return floorPlan || planPicker;
}

namespace {

// Leaves out photoBusy, so the photo galleries (GalleryBlocked) stay usable while a gallery itself
// works. A missing session, no displayed or freshly loaded snapshot, or a failed last load all
// block editing.
bool editingBlockedBesidesPhotos(const WindowFlags& f)
{
    return f.submitting || f.entryLock || f.pendingRequest || !f.snapshotDisplayed || !f.hasSession || !f.freshSnapshot
        || f.panelLock || f.accountBusy || f.notCurrent || f.exporting;
}

bool editingBlocked(const WindowFlags& f)
{
    return f.photoBusy || editingBlockedBesidesPhotos(f);
}

// Does not test entryLock, notCurrent or a missing session, so searching and paging keep working
// over a stale or offline snapshot. Any dialog, including an editor, blocks the list.
bool listBlocked(const WindowFlags& f)
{
    return f.submitting || f.exporting || f.photoBusy || f.dialogOpen() || f.panelLock || f.accountBusy
        || f.pendingRequest || f.requestOpen() || f.planOpen();
}

// The saved lists stay usable while their own dialog is open: that dialog is how they are used.
bool savedListsBlocked(const WindowFlags& f)
{
    return f.summary || f.labels || f.lookup || f.selectionReview || f.checkSheet || f.displaySettings || f.submitting
        || f.exporting || f.photoBusy || f.editorOpen() || f.panelLock || f.accountBusy || f.pendingRequest
        || f.requestOpen() || f.planOpen();
}

// Inside the selection review, the review itself being open is the normal case.
bool selectionReviewBlocked(const WindowFlags& f)
{
    // Includes editingBlocked, so a stale snapshot, the entry lock or a missing session also
    // disable the review's actions.
    return f.summary || f.labels || f.lookup || f.checkSheet || f.displaySettings || f.savedListDialog
        || editingBlocked(f) || f.editorOpen() || f.submitting || f.exporting || f.photoBusy || f.panelLock
        || f.accountBusy || f.pendingRequest || f.requestOpen() || f.planOpen();
}

bool navigationBlocked(const WindowFlags& f)
{
    return f.panelLock || f.accountBusy || f.photoBusy || f.dialogOpen();
}

// The entry lock counts only while a snapshot is displayed. A freshly started window has entryLock
// true and nothing displayed, yet the account menu and sign-out stay enabled.
bool accountMenuBlocked(const WindowFlags& f)
{
    return f.dialogOpen() || f.pendingRequest || f.submitting || f.panelLock || f.accountBusy || f.photoBusy
        || (f.entryLock && f.snapshotDisplayed) || f.requestOpen() || f.planOpen() || f.exporting;
}

} // namespace

bool isBlocked(Gate gate, const WindowFlags& f)
{
    switch (gate) {
    case Gate::EditingBlocked:
        return editingBlocked(f);
    case Gate::GalleryBlocked:
        return editingBlockedBesidesPhotos(f);
    case Gate::JumpBlocked:
        // Jumps need editing allowed and also no dialog, request or plan open, because they
        // replace the view behind them.
        return editingBlocked(f) || f.dialogOpen() || f.requestOpen() || f.planOpen();
    case Gate::ListBlocked:
        return listBlocked(f);
    case Gate::SavedListsBlocked:
        return savedListsBlocked(f);
    case Gate::SelectionReviewBlocked:
        return selectionReviewBlocked(f);
    case Gate::ManagementBlocked:
        // panelLock is absent because the management page sets that lock itself, and otherwise its
        // own lock would block it.
        return f.accountBusy || f.submitting || f.pendingRequest || !f.freshSnapshot || !f.hasSession || f.notCurrent
            || f.photoBusy || f.entryLock;
    case Gate::EntryWorkflowDisabled:
        // entryLock is absent because it is the workflow's own reported lock and must not disable
        // the workflow.
        return f.submitting || f.pendingRequest || f.panelLock || f.accountBusy || f.photoBusy || !f.hasSession
            || !f.freshSnapshot || f.notCurrent;
    }
    // The switch covers every Gate. The trailing return gives blocked if the macro returns, so an
    // unknown gate errs toward disabling.
    Q_UNREACHABLE();
    return true;
}

bool isEnabled(Control control, const WindowFlags& f)
{
    switch (control) {
    case Control::Navigation:
    case Control::AllItems:
    case Control::Directory:
        return !navigationBlocked(f);
    case Control::TrashTab:
        // The recycle-bin tab needs navigation and editing both allowed.
        return !navigationBlocked(f) && !editingBlocked(f);
    case Control::ChildLocations:
        // The child-location buttons wait only for a busy photo action.
        return !f.photoBusy;
    case Control::OpenFloorPlan:
        return !f.panelLock && !f.accountBusy && !f.photoBusy;
    case Control::PathBar:
        // The path bar ignores editors, the saved-list dialog and open requests, but stops for the
        // listed overlays, locks and submissions.
        return !(f.panelLock || f.accountBusy || f.photoBusy || f.entryLock || f.submitting || f.pendingRequest
            || f.checkSheet || f.displaySettings || f.summary || f.labels || f.lookup || f.selectionReview);
    case Control::AccountMenu:
    case Control::SignOut:
        return !accountMenuBlocked(f);
    case Control::Refresh:
        // Refresh stays possible during a pending request and while photos work, unlike
        // RetryConnection, which waits for a pending request.
        return !(f.loading || f.submitting || f.panelLock || f.accountBusy || f.exporting || f.checkSheet
            || f.displaySettings || f.selectionReview || f.requestOpen());
    case Control::RetryConnection:
        return !(f.loading || f.submitting || f.pendingRequest || f.panelLock || f.accountBusy);
    case Control::NewSimilarItem:
        // Needs more than NewItem: no dialog or request may be open, since it starts from the item
        // detail.
        return !editingBlocked(f) && !f.dialogOpen() && !f.requestOpen();
    case Control::NewItem:
    case Control::EditorSave:
    case Control::StructureActions:
    case Control::PlacementActions:
    case Control::TrashItem:
    case Control::Labels:
    case Control::Summary:
    case Control::SelectionActions:
        return !editingBlocked(f);
    case Control::ExportList:
    case Control::CheckSheet:
        return !editingBlocked(f) && !listBlocked(f);
    case Control::PhotoGalleries:
        return !editingBlockedBesidesPhotos(f);
    case Control::OpenPlacementLocation:
    case Control::PlanPicker:
    case Control::ReturnView:
    case Control::SearchAllLocations:
        return !isBlocked(Gate::JumpBlocked, f);
    case Control::Search:
    case Control::Filters:
    case Control::Sort:
    case Control::Display:
    case Control::Paging:
    case Control::ItemList:
    case Control::DetailKeys:
    case Control::DirectoryWidth:
        return !listBlocked(f);
    case Control::Selection:
        // Picking feeds batch actions, so it also waits while editing is blocked.
        return !listBlocked(f) && !editingBlocked(f);
    case Control::SavedLists:
        return !savedListsBlocked(f);
    case Control::SelectionReviewActions:
        return !selectionReviewBlocked(f);
    }
    // Unreachable for every listed Control. The return yields disabled if it is ever reached.
    Q_UNREACHABLE();
    return false;
}

bool mayRefreshAutomatically(const WindowFlags& f)
{
    // Reloading only while the item page shows with no item detail open keeps the list and detail
    // from changing under the user, and a running load or submission prevents overlapping
    // requests.
    return !(f.submitting || f.loading || !f.itemPageShown || f.itemDetailOpen || f.requestOpen() || f.planOpen()
        || f.pendingRequest || f.accountBusy || f.panelLock || f.photoBusy || f.entryLock || f.exporting);
}
