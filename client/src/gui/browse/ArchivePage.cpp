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

#include "gui/common/ArchiveMessages.h"
#include "gui/common/ErrorMessages.h"
#include "gui/common/PendingNotice.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"

namespace {

QLabel* plainLabel(QWidget* parent, const QString& objectName, bool wrap = true)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

ArchivePage::ArchivePage(ArchiveReloader& reloader, OperationGate& gate, QWidget* parent)
    : QWidget(parent)
    , m_reloader(reloader)
    , m_gate(gate)
{
    setObjectName(QStringLiteral("archivePage"));
    m_heading = plainLabel(this, QStringLiteral("pageHeading"), false);
    QFont headingFont = m_heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    auto* headingRow = new QHBoxLayout;
    headingRow->addWidget(m_heading, 1);
    headingRow->addWidget(m_refresh);

    m_cacheLine = plainLabel(this, QStringLiteral("cacheLine"));
    m_loadErrorLine = plainLabel(this, QStringLiteral("loadErrorLine"));
    m_loadErrorLine->setStyleSheet(QStringLiteral("color: #b42318;"));
    m_olderLine = plainLabel(this, QStringLiteral("olderArchiveLine"));
    m_errorLine = plainLabel(this, QStringLiteral("errorLine"));
    m_errorLine->setStyleSheet(QStringLiteral("color: #b42318;"));
    m_noticeLine = plainLabel(this, QStringLiteral("noticeLine"));
    m_pending = new PendingNotice(gate, this);

    m_connection = new QWidget(this);
    m_connection->setObjectName(QStringLiteral("connectionNotice"));
    m_connectionText = plainLabel(m_connection, QStringLiteral("connectionText"));
    m_connectionText->setStyleSheet(QStringLiteral("color: #b42318;"));
    m_retryConnection = new QPushButton(m_connection);
    m_retryConnection->setObjectName(QStringLiteral("retryConnection"));
    auto* connectionLayout = new QHBoxLayout(m_connection);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->addWidget(m_connectionText, 1);
    connectionLayout->addWidget(m_retryConnection);

    m_body = new QStackedWidget(this);
    m_emptyPage = new QWidget(m_body);
    m_emptyHeading = plainLabel(m_emptyPage, QStringLiteral("bodyHeading"));
    m_emptyHint = plainLabel(m_emptyPage, QStringLiteral("bodyHint"));
    auto* emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyHeading, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);

    m_itemsPage = new QWidget(m_body);
    auto* splitter = new QSplitter(Qt::Horizontal, m_itemsPage);
    m_list = new QListWidget(splitter);
    m_list->setObjectName(QStringLiteral("itemList"));
    m_detail = new QWidget(splitter);
    m_detail->setObjectName(QStringLiteral("itemDetail"));
    m_detailTitle = plainLabel(m_detail, QStringLiteral("detailTitle"));
    m_detailName = plainLabel(m_detail, QStringLiteral("detailName"));
    QFont nameFont = m_detailName->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.2);
    m_detailName->setFont(nameFont);
    m_detailCategory = plainLabel(m_detail, QStringLiteral("detailCategory"));
    m_detailNote = plainLabel(m_detail, QStringLiteral("detailNote"));
    m_placementsTitle = plainLabel(m_detail, QStringLiteral("placementsTitle"));
    m_placements = new QVBoxLayout;
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->addWidget(m_detailTitle);
    detailLayout->addWidget(m_detailName);
    detailLayout->addWidget(m_detailCategory);
    detailLayout->addWidget(m_detailNote);
    detailLayout->addWidget(m_placementsTitle);
    detailLayout->addLayout(m_placements);
    detailLayout->addStretch(1);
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

    connect(m_refresh, &QPushButton::clicked, this, [this]() {
        m_reloader.reload();
    });
    connect(m_retryConnection, &QPushButton::clicked, this, [this]() {
        m_reloader.reload();
    });
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        m_selected = current ? current->data(Qt::UserRole).toString() : QString();
        showDetail();
        emit itemSelected(m_selected);
    });
    connect(&m_reloader, &ArchiveReloader::snapshotChanged, this, [this](const ArchiveSnapshotPtr& snapshot) {
        m_snapshot = snapshot;
        rebuildList();
        updateState();
    });
    connect(&m_reloader, &ArchiveReloader::currencyChanged, this, &ArchivePage::updateState);
    connect(&m_reloader, &ArchiveReloader::refreshingChanged, this, &ArchivePage::updateState);
    connect(&m_reloader, &ArchiveReloader::loadRunningChanged, this, &ArchivePage::updateState);
    connect(&m_gate, &OperationGate::stateChanged, this, &ArchivePage::updateState);
    m_snapshot = m_reloader.snapshot();
    applyTexts();
    rebuildList();
}

void ArchivePage::setWindowLines(const QString& error, const QString& notice)
{
    m_windowError = error;
    m_windowNotice = notice;
    updateState();
}

void ArchivePage::setFlags(const WindowFlags& flags)
{
    m_flags = flags;
    // A retry needs the same freedom as "重试连接"; it may go out while not current.
    m_pending->setRetryAllowed(!flags.submitting && !flags.panelLock && !flags.accountBusy);
    m_list->setEnabled(::isEnabled(Control::Selection, flags) || !flags.snapshotDisplayed);
    updateState();
}

void ArchivePage::selectItem(const QString& id)
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Qt::UserRole).toString() == id) {
            m_list->setCurrentRow(row);
            return;
        }
    }
}

void ArchivePage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void ArchivePage::applyTexts()
{
    m_heading->setText(tr("全部物品档案"));
    m_detailTitle->setText(tr("物品详情"));
    m_placementsTitle->setText(tr("全部存放位置"));
    rebuildList();
    updateState();
}

void ArchivePage::updateState()
{
    const bool refreshing = m_reloader.isRefreshing() || m_reloader.isLoadRunning();
    m_refresh->setText(refreshing ? ArchiveMessages::refreshing() : tr("刷新"));
    const bool busy = refreshing || m_gate.isSubmitting() || m_gate.hasPendingRequest();
    m_refresh->setEnabled(::isEnabled(Control::Refresh, m_flags));
    if (const auto at = m_reloader.lastReadAt()) {
        m_refresh->setToolTip(tr("最近读取：") + QDateTime::fromMSecsSinceEpoch(*at).toString(QStringLiteral("HH:mm")));
    } else {
        m_refresh->setToolTip(QString());
    }

    const bool shown = m_snapshot != nullptr;
    const bool hasError = m_reloader.loadError() != ArchiveReloader::LoadError::None;
    showText(
        m_cacheLine, m_reloader.isShowingCache() && !hasError ? ArchiveMessages::checkingCachedArchive() : QString());
    showText(m_loadErrorLine, shown && hasError ? ArchiveMessages::loadError(m_reloader.loadError()) : QString());
    showText(m_olderLine, shown && hasError ? ArchiveMessages::showingOlderArchive() : QString());
    const QString gateError = gateLineText(m_gate.errorLine());
    showText(m_errorLine, !gateError.isEmpty() ? gateError : m_windowError);
    const QString gateNotice = gateLineText(m_gate.noticeLine());
    showText(m_noticeLine, !gateNotice.isEmpty() ? gateNotice : m_windowNotice);

    m_connection->setVisible(m_reloader.isNotCurrent());
    m_connectionText->setText(ArchiveMessages::loadError(m_reloader.loadError()));
    m_retryConnection->setText(busy ? ArchiveMessages::refreshing() : ArchiveMessages::retryConnection());
    m_retryConnection->setEnabled(::isEnabled(Control::RetryConnection, m_flags));

    if (shown) {
        m_body->setCurrentWidget(m_itemsPage);
    } else {
        m_body->setCurrentWidget(m_emptyPage);
        const bool loading = m_reloader.isLoadRunning() || !m_reloader.isBootReadDone();
        m_emptyHeading->setText(loading ? ArchiveMessages::readingHeading() : ArchiveMessages::unreadableHeading());
        m_emptyHint->setText(loading ? ArchiveMessages::readingHint() : ArchiveMessages::unreadableHint());
    }
}

void ArchivePage::rebuildList()
{
    const QString keep = m_selected;
    const QSignalBlocker block(m_list);
    m_list->clear();
    if (m_snapshot) {
        for (const Item& item : m_snapshot->items()) {
            auto* entry = new QListWidgetItem(item.name() + QStringLiteral(" · ") + item.unit(), m_list);
            entry->setData(Qt::UserRole, item.id());
        }
    }
    // An item the new archive no longer holds is no longer selected.
    m_selected.clear();
    if (m_snapshot && m_snapshot->item(keep)) {
        m_selected = keep;
        for (int row = 0; row < m_list->count(); ++row) {
            if (m_list->item(row)->data(Qt::UserRole).toString() == keep) {
                m_list->setCurrentRow(row);
            }
        }
    }
    showDetail();
}

void ArchivePage::showDetail()
{
    while (QLayoutItem* child = m_placements->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    const Item* item = m_snapshot ? m_snapshot->item(m_selected) : nullptr;
    m_detail->setVisible(item != nullptr);
    if (!item) {
        return;
    }
    m_detailName->setText(item->name());
    const ItemCategory* category = m_snapshot->category(item->categoryId());
    m_detailCategory->setText(
        ArchiveMessages::category(m_snapshot->categoryState(*item), category ? category->name() : QString()));
    showText(m_detailNote, item->note());
    for (const Placement& placement : m_snapshot->placements()) {
        if (placement.itemId() != item->id() || placement.closedAt()) {
            continue;
        }
        const Space* space = m_snapshot->space(placement.spaceNodeId());
        if (!space) {
            continue;
        }
        auto* row = plainLabel(m_detail, QStringLiteral("placement-") + placement.id());
        row->setText(space->path() + QStringLiteral("  ·  ") + ArchiveMessages::locationState(placement.locationState())
            + QStringLiteral("  ·  ") + QString::number(placement.quantity()) + u' ' + item->unit());
        m_placements->addWidget(row);
    }
}
