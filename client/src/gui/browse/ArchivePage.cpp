/*
 * Builds the item page and keeps it in step with the reloader, the operation gate and the window's
 * flags. A snapshot change rebuilds the list and refreshes the status lines; other reloader and
 * gate changes only call updateState; setFlags re-gates the list, the buttons and the detail. The
 * list holds one entry per id from resultIds, each carrying the item id under Qt::UserRole, and
 * its current row drives m_selected and, through showDetail, the detail panel. The panel's
 * previous, next and close signals act on the list's current row, so navigation always goes
 * through the list.
 */
#include "gui/browse/ArchivePage.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/browse/ItemDetailPanel.h"
#include "gui/common/ArchiveMessages.h"
#include "gui/common/ErrorMessages.h"
#include "gui/common/PendingNotice.h"
#include "gui/common/PlainLabel.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"

ArchivePage::ArchivePage(ArchiveReloader& reloader, OperationGate& gate, QWidget* parent)
    : QWidget(parent)
    , m_reloader(reloader)
    , m_gate(gate)
{
    setObjectName(QStringLiteral("archivePage"));
    m_heading = plainLabel(this, QStringLiteral("pageHeading"), false);
    QFont headingFont = m_heading->font();
    // The heading is 1.4 times the default size, e.g. 9 pt becomes 12.6 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_return = new QPushButton(this);
    m_return->setObjectName(QStringLiteral("returnView"));
    // Hidden until setView reports a view to return to.
    m_return->hide();
    m_export = new QPushButton(this);
    m_export->setObjectName(QStringLiteral("exportList"));
    m_checkSheet = new QPushButton(this);
    m_checkSheet->setObjectName(QStringLiteral("checkSheet"));
    m_newItem = new QPushButton(this);
    m_newItem->setObjectName(QStringLiteral("newItem"));
    m_newItem->setDefault(true);
    auto* headingRow = new QHBoxLayout;
    headingRow->addWidget(m_heading, 1);
    headingRow->addWidget(m_return);
    headingRow->addWidget(m_export);
    headingRow->addWidget(m_checkSheet);
    headingRow->addWidget(m_refresh);
    headingRow->addWidget(m_newItem);

    m_cacheLine = plainLabel(this, QStringLiteral("cacheLine"));
    m_loadErrorLine = alertLabel(this, QStringLiteral("loadErrorLine"));
    m_olderLine = plainLabel(this, QStringLiteral("olderArchiveLine"));
    m_errorLine = alertLabel(this, QStringLiteral("errorLine"));
    m_noticeLine = plainLabel(this, QStringLiteral("noticeLine"));
    // The pending notice watches the gate itself; setFlags decides whether its retry may be used.
    m_pending = new PendingNotice(gate, this);

    m_connection = new QWidget(this);
    m_connection->setObjectName(QStringLiteral("connectionNotice"));
    m_connectionText = alertLabel(m_connection, QStringLiteral("connectionText"));
    m_retryConnection = new QPushButton(m_connection);
    m_retryConnection->setObjectName(QStringLiteral("retryConnection"));
    auto* connectionLayout = new QHBoxLayout(m_connection);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->addWidget(m_connectionText, 1);
    connectionLayout->addWidget(m_retryConnection);

    // The body's two pages: the empty page while no snapshot is shown, the items page otherwise,
    // as updateState chooses.
    m_body = new QStackedWidget(this);
    m_emptyPage = new QWidget(m_body);
    m_emptyHeading = plainLabel(m_emptyPage, QStringLiteral("bodyHeading"));
    m_emptyHint = plainLabel(m_emptyPage, QStringLiteral("bodyHint"));
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    // Stretch 1 above and 2 below sets the texts a little above the centre.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyHeading, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);

    m_itemsPage = new QWidget(m_body);
    auto* splitter = new QSplitter(Qt::Horizontal, m_itemsPage);
    m_list = new QListWidget(splitter);
    m_list->setObjectName(QStringLiteral("itemList"));
    m_detailPanel = new ItemDetailPanel(splitter);
    // Equal stretch factors give the list and the detail equal shares of extra width.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    auto* itemsLayout = new QVBoxLayout(m_itemsPage);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->addWidget(splitter);
    m_body->addWidget(m_emptyPage);
    m_body->addWidget(m_itemsPage);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(headingRow);
    layout->addWidget(m_cacheLine);
    layout->addWidget(m_loadErrorLine);
    layout->addWidget(m_olderLine);
    layout->addWidget(m_errorLine);
    layout->addWidget(m_noticeLine);
    layout->addWidget(m_pending);
    layout->addWidget(m_connection);
    layout->addWidget(m_body, 1);

    // Refresh and retry both just ask the reloader to reload; their texts and enabled states are
    // set in updateState.
    connect(m_refresh, &QPushButton::clicked, this, [this]() {
        m_reloader.reload();
    });
    connect(m_retryConnection, &QPushButton::clicked, this, [this]() {
        m_reloader.reload();
    });
    connect(m_return, &QPushButton::clicked, this, &ArchivePage::returnRequested);
    // The buttons are disabled when not allowed; the checks here also cover clicks that were
    // queued before the state changed.
    connect(m_export, &QPushButton::clicked, this, [this]() {
        if (::isEnabled(Control::ExportList, m_flags) && m_list->count() > 0) {
            emit exportRequested();
        }
    });
    connect(m_checkSheet, &QPushButton::clicked, this, [this]() {
        if (::isEnabled(Control::CheckSheet, m_flags) && m_list->count() > 0) {
            emit checkSheetRequested();
        }
    });
    connect(m_newItem, &QPushButton::clicked, this, [this]() {
        if (::isEnabled(Control::NewItem, m_flags)) {
            emit newItemRequested();
        }
    });
    connect(m_detailPanel, &ItemDetailPanel::closeRequested, this, [this]() {
        // The row is read before it is cleared, since setCurrentRow(-1) makes currentRow return
        // -1.
        const int row = m_list->currentRow();
        m_list->setCurrentRow(-1);
        m_list->setFocus(Qt::OtherFocusReason);
        if (row >= 0) {
            m_list->setCurrentItem(m_list->item(row), QItemSelectionModel::NoUpdate);
        }
    });
    connect(m_detailPanel, &ItemDetailPanel::previousRequested, this, [this]() {
        // Moves only while a previous row exists; changing the row fires currentItemChanged, which
        // updates the selection and the detail.
        if (m_list->currentRow() > 0) {
            m_list->setCurrentRow(m_list->currentRow() - 1);
        }
    });
    connect(m_detailPanel, &ItemDetailPanel::nextRequested, this, [this]() {
        // Stops at the last row: with 5 rows, row 4 gives 4 + 1 = 5, not below the count, so
        // nothing moves.
        if (m_list->currentRow() + 1 < m_list->count()) {
            m_list->setCurrentRow(m_list->currentRow() + 1);
        }
    });
    connect(m_detailPanel, &ItemDetailPanel::openLocationRequested, this, &ArchivePage::openPlacementLocationRequested);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Each entry stores its item id under Qt::UserRole; a null current item, as after a clear
        // or row -1, yields an empty selection.
        m_selected = current ? current->data(Qt::UserRole).toString() : QString();
        showDetail();
        emit itemSelected(m_selected);
    });
    connect(&m_reloader, &ArchiveReloader::snapshotChanged, this, [this](const ArchiveSnapshotPtr& snapshot) {
        // The new snapshot is stored before the list is rebuilt, since rebuildList and updateState
        // both read m_snapshot.
        m_snapshot = snapshot;
        rebuildList();
        updateState();
    });
    connect(&m_reloader, &ArchiveReloader::currencyChanged, this, &ArchivePage::updateState);
    connect(&m_reloader, &ArchiveReloader::refreshingChanged, this, &ArchivePage::updateState);
    connect(&m_reloader, &ArchiveReloader::loadRunningChanged, this, &ArchivePage::updateState);
    connect(&m_gate, &OperationGate::stateChanged, this, &ArchivePage::updateState);
    // Takes whatever snapshot the reloader already holds, then fills texts and list; applyTexts
    // itself also rebuilds the list and updates the state, so the list is built twice here.
    m_snapshot = m_reloader.snapshot();
    applyTexts();
    rebuildList();
}

void ArchivePage::setWindowLines(const QString& error, const QString& notice)
{
    // Stored and shown only where the gate has no line of its own; see updateState.
    m_windowError = error;
    m_windowNotice = notice;
    updateState();
}

void ArchivePage::setFlags(const WindowFlags& flags)
{
    m_flags = flags;
    // A retry needs the same freedom as "重试连接"; it may go out while not current.
    m_pending->setRetryAllowed(!flags.submitting && !flags.panelLock && !flags.accountBusy);
    // Browsing stays possible while editing is blocked (offline, a held request): only the list gate counts.
    m_list->setEnabled(::isEnabled(Control::ItemList, flags) || !flags.snapshotDisplayed);
    // updateState, the heading buttons and the detail all read m_flags, so each is refreshed after
    // the new flags are stored.
    updateState();
    updateHeadingButtons();
    showDetail();
}

void ArchivePage::selectItem(const QString& id)
{
    // Linear search by the id kept under Qt::UserRole; an id not in the list leaves the current
    // row as it was.
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Qt::UserRole).toString() == id) {
            m_list->setCurrentRow(row);
            return;
        }
    }
}

void ArchivePage::changeEvent(QEvent* event)
{
    // On a language change the fixed texts are retranslated; applyTexts also rebuilds the list and
    // the status lines.
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void ArchivePage::applyTexts()
{
    m_return->setText(tr("返回原清单"));
    m_export->setToolTip(tr("导出当前筛选结果"));
    m_checkSheet->setText(tr("核对清单"));
    m_newItem->setText(tr("登记物品"));
    rebuildList();
    updateState();
}

void ArchivePage::updateState()
{
    // A reload counts as running while the reloader is either refreshing or loading; the refresh
    // button then shows the refreshing text.
    const bool refreshing = m_reloader.isRefreshing() || m_reloader.isLoadRunning();
    m_refresh->setText(refreshing ? ArchiveMessages::refreshing() : tr("刷新"));
    // busy also counts the gate's submission and held request, and only changes the retry button's
    // text, not whether it is enabled.
    const bool busy = refreshing || m_gate.isSubmitting() || m_gate.hasPendingRequest();
    m_refresh->setEnabled(::isEnabled(Control::Refresh, m_flags));
    // The tooltip gives the last read time as hours and minutes in local time, e.g. 14:05; with no
    // read yet it is cleared.
    if (const auto at = m_reloader.lastReadAt()) {
        m_refresh->setToolTip(tr("最近读取：") + QDateTime::fromMSecsSinceEpoch(*at).toString(QStringLiteral("HH:mm")));
    } else {
        m_refresh->setToolTip(QString());
    }

    const bool shown = m_snapshot != nullptr;
    const bool hasError = m_reloader.loadError() != ArchiveReloader::LoadError::None;
    // The cache line and the load-error pair exclude each other: a load error hides the cache
    // line, and the error and older-archive lines appear only when a snapshot is shown and the
    // load failed.
    showText(
        m_cacheLine, m_reloader.isShowingCache() && !hasError ? ArchiveMessages::checkingCachedArchive() : QString());
    showText(m_loadErrorLine, shown && hasError ? ArchiveMessages::loadError(m_reloader.loadError()) : QString());
    showText(m_olderLine, shown && hasError ? ArchiveMessages::showingOlderArchive() : QString());
    // For example, with no gate error and a window error set, the window error shows; once the
    // gate reports an error, it replaces the window's line.
    const QString gateError = gateLineText(m_gate.errorLine());
    showText(m_errorLine, !gateError.isEmpty() ? gateError : m_windowError);
    const QString gateNotice = gateLineText(m_gate.noticeLine());
    showText(m_noticeLine, !gateNotice.isEmpty() ? gateNotice : m_windowNotice);

    // The connection notice shows whenever the reloader is not current, whether or not a snapshot
    // is displayed; its text is set even while hidden.
    m_connection->setVisible(m_reloader.isNotCurrent());
    m_connectionText->setText(ArchiveMessages::loadError(m_reloader.loadError()));
    m_retryConnection->setText(busy ? ArchiveMessages::refreshing() : ArchiveMessages::retryConnection());
    m_retryConnection->setEnabled(::isEnabled(Control::RetryConnection, m_flags));

    if (shown) {
        m_body->setCurrentWidget(m_itemsPage);
    } else {
        m_body->setCurrentWidget(m_emptyPage);
        // With no snapshot the empty page says reading until the boot read is done and no load is
        // running; after that it says the archive is unreadable.
        const bool loading = m_reloader.isLoadRunning() || !m_reloader.isBootReadDone();
        m_emptyHeading->setText(loading ? ArchiveMessages::readingHeading() : ArchiveMessages::unreadableHeading());
        m_emptyHint->setText(loading ? ArchiveMessages::readingHint() : ArchiveMessages::unreadableHint());
    }
}

void ArchivePage::rebuildList()
{
    // The selection is saved before the clear, which resets the list; the signal blocker keeps
    // clearing and refilling from emitting currentItemChanged, so no itemSelected goes out here.
    const QString keep = m_selected;
    const QSignalBlocker block(m_list);
    m_list->clear();
    // Only the scope is carried into the view; every other field keeps View's default.
    View view;
    view.scope = m_scope;
    for (const QString& id : resultIds(view)) {
        const Item* item = m_snapshot->item(id);
        // Each entry reads name · unit, e.g. "Drill · pcs", and keeps the id for lookups.
        auto* entry = new QListWidgetItem(item->name() + QStringLiteral(" · ") + item->unit(), m_list);
        entry->setData(Qt::UserRole, id);
    }
    // An item the new archive no longer holds is no longer selected.
    m_selected.clear();
    // The saved id survives only if the new snapshot still holds that item; signals are blocked,
    // so m_selected is set directly. An item that exists but lies outside the scope stays selected
    // with no current row, and showDetail then passes position 0.
    if (m_snapshot && m_snapshot->item(keep)) {
        m_selected = keep;
        for (int row = 0; row < m_list->count(); ++row) {
            if (m_list->item(row)->data(Qt::UserRole).toString() == keep) {
                m_list->setCurrentRow(row);
            }
        }
    }
    updateHeadingButtons();
    showDetail();
}

void ArchivePage::updateHeadingButtons()
{
    // The list holds exactly the items of the current view, so its size is the match count.
    const bool matches = m_list->count() > 0;
    // The export label switches to its in-progress text while the flags report an export.
    m_export->setText(m_flags.exporting ? tr("正在导出…") : tr("导出当前清单"));
    m_export->setEnabled(::isEnabled(Control::ExportList, m_flags) && matches);
    m_checkSheet->setEnabled(::isEnabled(Control::CheckSheet, m_flags) && matches);
    m_newItem->setEnabled(::isEnabled(Control::NewItem, m_flags));
}

void ArchivePage::showDetail()
{
    const int row = m_list->currentRow();
    ItemDetailPanel::Context context;
    context.snapshot = m_snapshot;
    context.itemId = m_selected;
    // The position is 1-based for display: row 2 gives 3, while no row or no selection gives 0,
    // which the panel treats as outside the result.
    context.position = row >= 0 && !m_selected.isEmpty() ? row + 1 : 0;
    context.count = m_list->count();
    // Admin status comes from the snapshot, false with none.
    context.isAdmin = m_snapshot && m_snapshot->isAdmin();
    context.flags = m_flags;
    m_detailPanel->setContext(context);
}

void ArchivePage::setView(const View& view, bool hasReturnView)
{
    // The return button's visibility follows the caller, its enabled state the flags.
    m_return->setVisible(hasReturnView);
    m_return->setEnabled(::isEnabled(Control::ReturnView, m_flags));
    // A new scope rebuilds the list with the view's selection as the one to keep; an unchanged
    // scope only moves the current row.
    if (view.scope != m_scope) {
        m_scope = view.scope;
        m_selected = view.selected;
        rebuildList();
    } else if (view.selected != m_selected) {
        selectItem(view.selected);
        // selectItem leaves the row alone for an id it cannot find, so an empty selection clears
        // the current row explicitly.
        if (view.selected.isEmpty()) {
            m_list->setCurrentRow(-1);
        }
    }
    // The heading names the scoped location when the snapshot has it, else the all-items text,
    // e.g. for an empty scope or an unknown id.
    const Space* space = m_snapshot && !m_scope.isEmpty() ? m_snapshot->space(m_scope) : nullptr;
    m_heading->setText(space ? space->name() : tr("全部物品档案"));
}

QStringList ArchivePage::resultIds(const View& view) const
{
    QStringList ids;
    if (!m_snapshot) {
        return ids;
    }
    for (const Item& item : m_snapshot->items()) {
        // An empty scope matches every item at once, so the placement loop breaks on its first
        // pass; otherwise the first open placement whose location fits decides.
        bool matches = view.scope.isEmpty();
        for (const Placement& placement : m_snapshot->placements()) {
            if (matches) {
                break;
            }
            // Placements of other items and closed ones are skipped, so an item with only closed
            // placements never matches a non-empty scope.
            if (placement.itemId() != item.id() || placement.closedAt()) {
                continue;
            }
            const Space* space = m_snapshot->space(placement.spaceNodeId());
            // With children included, a placement under a descendant of the scope counts; without,
            // only one at the scope itself. A placement whose location is missing from the
            // snapshot never matches.
            matches = space && (view.includeChildren ? space->liesUnder(view.scope) : space->id() == view.scope);
        }
        if (matches) {
            // Ids keep the snapshot's item order.
            ids << item.id();
        }
    }
    return ids;
}
