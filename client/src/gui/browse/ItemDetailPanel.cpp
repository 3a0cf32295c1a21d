/*
 * Shows one item of a snapshot: its name, actions, category, note and one row per open placement
 * with its check state and buttons. setContext stores the snapshot, item id, position, count,
 * admin status and flags, and rebuild redraws everything from that context; buttons and keys only
 * emit signals carrying the item or placement id, leaving navigation and changes to the owner.
 * Placement rows are recreated on every rebuild, so focus inside them is carried across by object
 * names. The panel hides itself when the context names no item in its snapshot.
 */
#include "gui/browse/ItemDetailPanel.h"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/common/ArchiveMessages.h"
#include "gui/common/PlainLabel.h"

namespace {

// The detail's texts may be selected and copied.
QLabel* detailLabel(QWidget* parent, const QString& objectName)
{
    QLabel* label = plainLabel(parent, objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* button(QWidget* parent, const QString& objectName)
{
    auto* result = new QPushButton(parent);
    result->setObjectName(objectName);
    // Auto-default off keeps these buttons from turning into the default button that takes Enter.
    result->setAutoDefault(false);
    return result;
}

// Each check state gets its own text and background colours with the same shape; the switch covers
// every enum value, so its end is unreachable.
QString badgeStyle(Placement::LocationState state)
{
    switch (state) {
    case Placement::LocationState::Verified:
        return QStringLiteral("color: #067647; background: #ecfdf3; border-radius: 4px; padding: 1px 6px;");
    case Placement::LocationState::NotFound:
        return QStringLiteral("color: #b42318; background: #fef3f2; border-radius: 4px; padding: 1px 6px;");
    case Placement::LocationState::Pending:
        return QStringLiteral("color: #b54708; background: #fffaeb; border-radius: 4px; padding: 1px 6px;");
    }
    Q_UNREACHABLE();
}

// The check time as the Chinese locale writes a date and time by default (year/month/day and a
// 24-hour time with seconds), in the machine's time zone.
QString checkTimeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(QStringLiteral("yyyy/M/d HH:mm:ss"));
}

} // namespace

ItemDetailPanel::ItemDetailPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("itemDetailPanel"));
    // Strong focus lets the panel itself hold the keyboard, which keyPressEvent requires before it
    // handles Escape, PageUp or PageDown.
    setFocusPolicy(Qt::StrongFocus);

    m_heading = detailLabel(this, QStringLiteral("detailHeading"));
    // The heading, like the placements heading, is not selectable, unlike the other detail labels.
    m_heading->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    m_previous = button(this, QStringLiteral("previousItem"));
    m_previous->setText(QStringLiteral("‹"));
    m_position = detailLabel(this, QStringLiteral("itemPosition"));
    // No wrap keeps a position such as 12 / 340 on one line.
    m_position->setWordWrap(false);
    m_next = button(this, QStringLiteral("nextItem"));
    m_next->setText(QStringLiteral("›"));
    m_close = button(this, QStringLiteral("closeDetail"));
    m_close->setText(QStringLiteral("×"));
    auto* headingRow = new QHBoxLayout;
    headingRow->addWidget(m_heading, 1);
    headingRow->addWidget(m_previous);
    headingRow->addWidget(m_position);
    headingRow->addWidget(m_next);
    headingRow->addWidget(m_close);

    m_name = detailLabel(this, QStringLiteral("itemName"));
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.2);
    m_name->setFont(nameFont);

    // Everything below the name scrolls: an item may lie in many places.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("detailScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // PageUp and PageDown belong to the panel, not to scrolling.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(m_scroll);
    body->setObjectName(QStringLiteral("detailBody"));

    m_trash = button(body, QStringLiteral("trashItem"));
    m_registerSimilar = button(body, QStringLiteral("registerSimilar"));
    m_edit = button(body, QStringLiteral("editItem"));
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_trash);
    actions->addWidget(m_registerSimilar);
    actions->addWidget(m_edit);
    actions->addStretch(1);

    m_category = detailLabel(body, QStringLiteral("itemCategory"));
    m_changeCategory = button(body, QStringLiteral("changeCategory"));
    auto* categoryRow = new QHBoxLayout;
    categoryRow->addWidget(m_category, 1);
    categoryRow->addWidget(m_changeCategory);

    m_note = detailLabel(body, QStringLiteral("itemNote"));

    m_placementsHeading = detailLabel(body, QStringLiteral("placementsHeading"));
    m_placementsHeading->setTextInteractionFlags(Qt::NoTextInteraction);
    m_placementsHeading->setFont(headingFont);
    m_placementsBox = new QWidget(body);
    m_placementsBox->setObjectName(QStringLiteral("placements"));
    m_placements = new QVBoxLayout(m_placementsBox);
    m_placements->setContentsMargins(0, 0, 0, 0);

    m_relatedHistory = new QToolButton(body);
    m_relatedHistory->setObjectName(QStringLiteral("relatedHistoryToggle"));
    m_relatedHistory->setCheckable(true);
    m_relatedHistory->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_relatedHistory->setArrowType(Qt::RightArrow);
    m_relatedHistory->setAutoRaise(true);
    m_relatedHistoryArea = new QWidget(body);
    m_relatedHistoryArea->setObjectName(QStringLiteral("relatedHistoryArea"));
    // The related-history area starts closed, matching the unchecked toggle.
    m_relatedHistoryArea->setVisible(false);

    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(actions);
    bodyLayout->addLayout(categoryRow);
    bodyLayout->addWidget(m_note);
    bodyLayout->addWidget(m_placementsHeading);
    bodyLayout->addWidget(m_placementsBox);
    bodyLayout->addWidget(m_relatedHistory, 0, Qt::AlignLeft);
    bodyLayout->addWidget(m_relatedHistoryArea);
    bodyLayout->addStretch(1);
    m_scroll->setWidget(body);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(headingRow);
    layout->addWidget(m_name);
    layout->addWidget(m_scroll, 1);

    connect(m_previous, &QPushButton::clicked, this, &ItemDetailPanel::previousRequested);
    connect(m_next, &QPushButton::clicked, this, &ItemDetailPanel::nextRequested);
    connect(m_close, &QPushButton::clicked, this, &ItemDetailPanel::closeRequested);
    // Action signals carry the item id from the context at click time, not at build time.
    connect(m_trash, &QPushButton::clicked, this, [this]() {
        emit trashRequested(m_context.itemId);
    });
    connect(m_registerSimilar, &QPushButton::clicked, this, [this]() {
        emit registerSimilarRequested(m_context.itemId);
    });
    connect(m_edit, &QPushButton::clicked, this, [this]() {
        emit editRequested(m_context.itemId);
    });
    connect(m_changeCategory, &QPushButton::clicked, this, [this]() {
        emit changeCategoryRequested(m_context.itemId);
    });
    // Opening or closing flips the arrow and the area together and reports the new state.
    connect(m_relatedHistory, &QToolButton::toggled, this, [this](bool open) {
        m_relatedHistory->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_relatedHistoryArea->setVisible(open);
        emit relatedHistoryToggled(open);
    });

    // Runs rebuild once so texts and visibility are set before any setContext.
    rebuild();
}

void ItemDetailPanel::setContext(const Context& context)
{
    // Every new context redraws the whole panel, placement rows included.
    m_context = context;
    rebuild();
}

bool ItemDetailPanel::isRelatedHistoryOpen() const
{
    return m_relatedHistory->isChecked();
}

void ItemDetailPanel::keyPressEvent(QKeyEvent* event)
{
    // Keys typed on one of the panel's controls reach here only because the control let them
    // pass; those are not meant for the panel.
    const bool onPanel = hasFocus();
    // Only keys with no Alt, Ctrl, Meta or Shift count; the keypad modifier is not tested, while
    // Shift+PageDown falls through to the base class.
    const bool plain =
        (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier))
        == Qt::NoModifier;
    const Item* item = m_context.snapshot ? m_context.snapshot->item(m_context.itemId) : nullptr;
    // Keys off the panel, keys with modifiers, keys with no item shown or while detail keys are
    // disabled go to QWidget, which ignores them so the parent may handle them.
    if (!onPanel || !plain || !item || !::isEnabled(Control::DetailKeys, m_context.flags)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // inResult needs 1 ≤ position ≤ count; a detail shown for an item outside the list has
    // position 0.
    const bool inResult = m_context.position > 0 && m_context.position <= m_context.count;
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape, PageUp and PageDown are accepted even when they do nothing, e.g. PageUp at 1 /
        // 5, so they never reach the parent.
        event->accept();
        emit closeRequested();
        return;
    case Qt::Key_PageUp:
        event->accept();
        if (inResult && m_context.position > 1) {
            emit previousRequested();
        }
        return;
    case Qt::Key_PageDown:
        event->accept();
        // At 5 / 5 PageDown does nothing; at 4 / 5 it asks for the next item.
        if (inResult && m_context.position < m_context.count) {
            emit nextRequested();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ItemDetailPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

void ItemDetailPanel::applyTexts()
{
    m_heading->setText(tr("物品详情"));
    setAccessibleName(tr("物品详情"));
    m_previous->setToolTip(tr("上一件物品"));
    m_previous->setAccessibleName(tr("上一件物品"));
    m_next->setToolTip(tr("下一件物品"));
    m_next->setAccessibleName(tr("下一件物品"));
    m_close->setToolTip(tr("关闭详情"));
    m_close->setAccessibleName(tr("关闭详情"));
    m_trash->setText(tr("移入回收站"));
    m_registerSimilar->setText(tr("登记同类物品"));
    m_registerSimilar->setToolTip(tr("沿用名称、单位、分类和备注，数量、照片和图上位置重新填写。"));
    m_edit->setText(tr("编辑物品"));
    m_changeCategory->setText(tr("调整分类"));
    m_placementsHeading->setText(tr("全部存放位置"));
    // The toggle's wording depends on admin status, which is why applyTexts reads the context and
    // runs on every rebuild.
    m_relatedHistory->setText(m_context.isAdmin ? tr("相关操作记录") : tr("我的相关移动记录"));
}

void ItemDetailPanel::rebuild()
{
    // Texts are applied first so they follow the context even when the panel ends hidden.
    applyTexts();
    const Item* item = m_context.snapshot ? m_context.snapshot->item(m_context.itemId) : nullptr;
    if (!item) {
        // rebuildPlacements is given a default Item so the old rows are removed before the panel
        // hides.
        rebuildPlacements(Item());
        setVisible(false);
        return;
    }
    const WindowFlags& flags = m_context.flags;

    // The arrows and the position text show only inside the result; position 0, e.g. for an item
    // outside the scope, hides them.
    const bool inResult = m_context.position > 0 && m_context.position <= m_context.count;
    m_previous->setVisible(inResult);
    m_position->setVisible(inResult);
    m_next->setVisible(inResult);
    m_position->setText(QStringLiteral("%1 / %2").arg(m_context.position).arg(m_context.count));
    // Stepping needs the list gate, since it moves the list's current row; at 1 / N previous is
    // disabled, at N / N next.
    const bool moving = ::isEnabled(Control::ItemList, flags);
    m_previous->setEnabled(moving && m_context.position > 1);
    m_next->setEnabled(moving && m_context.position < m_context.count);

    m_name->setText(item->name());

    // Trash and edit are shown only to admins; trash and register-similar are also gated by the
    // flags.
    m_trash->setVisible(m_context.isAdmin);
    m_trash->setEnabled(::isEnabled(Control::TrashItem, flags));
    m_registerSimilar->setEnabled(::isEnabled(Control::NewSimilarItem, flags));
    m_edit->setVisible(m_context.isAdmin);

    // When no category is found, an empty name is passed and the wording comes from the snapshot's
    // category state alone.
    const ItemCategory* category = m_context.snapshot->category(item->categoryId());
    m_category->setText(
        ArchiveMessages::category(m_context.snapshot->categoryState(*item), category ? category->name() : QString()));

    showText(m_note, item->note());
    rebuildPlacements(*item);
    setVisible(true);
}

void ItemDetailPanel::rebuildPlacements(const Item& item)
{
    // A focused placement control is about to be replaced: keep the focus on the same control
    // of the same placement, else on the panel, so the keys stay with the detail.
    QString focusedRow;
    QString focusedControl;
    // Only focus inside the placements box matters; the row is the box's direct child on the focus
    // widget's parent chain, remembered by its object name placement-<id>.
    if (QWidget* focus = focusWidget(); focus && m_placementsBox->isAncestorOf(focus)) {
        focusedControl = focus->objectName();
        for (QWidget* w = focus; w && w != m_placementsBox; w = w->parentWidget()) {
            if (w->parentWidget() == m_placementsBox) {
                focusedRow = w->objectName();
            }
        }
    }

    // Every old row widget is deleted along with its layout item; takeAt(0) returns null once the
    // layout is empty.
    while (QLayoutItem* child = m_placements->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    // Clearing comes before this check so a missing snapshot or empty item still leaves no stale
    // rows.
    if (!m_context.snapshot || item.id().isEmpty()) {
        return;
    }

    const ArchiveSnapshot& snapshot = *m_context.snapshot;
    struct Row
    {
        const Placement* placement;
        const Space* space;
    };
    QList<Row> rows;
    // Rows take each open placement of this item whose location is in the snapshot; the others are
    // left out.
    for (const Placement& placement : snapshot.placements()) {
        if (placement.itemId() != item.id() || placement.closedAt()) {
            continue;
        }
        if (const Space* space = snapshot.space(placement.spaceNodeId())) {
            rows.append({ &placement, space });
        }
    }
    // The snapshot keeps locations in path order; their place there orders the rows.
    const Space* firstSpace = snapshot.spaces().constData();
    std::sort(rows.begin(), rows.end(), [firstSpace](const Row& a, const Row& b) {
        if (a.space != b.space) {
            return a.space - firstSpace < b.space - firstSpace;
        }
        // Placements at the same location fall back to id order, so the rows keep a fixed order
        // between rebuilds.
        return a.placement->id() < b.placement->id();
    });

    for (const Row& row : rows) {
        m_placements->addWidget(placementRow(*row.placement, *row.space, item));
    }

    // If the row with that object name is gone, or its control is now disabled, focus goes to the
    // panel itself; with no earlier focus in a row, focus is left alone.
    if (!focusedRow.isEmpty()) {
        auto* row = m_placementsBox->findChild<QWidget*>(focusedRow, Qt::FindDirectChildrenOnly);
        // Control names such as move repeat in every row, so the control is looked up only inside
        // the matching row.
        auto* control = row ? row->findChild<QWidget*>(focusedControl) : nullptr;
        if (control && control->isEnabled()) {
            control->setFocus();
        } else {
            setFocus();
        }
    }
}

QWidget* ItemDetailPanel::placementRow(const Placement& placement, const Space& space, const Item& item)
{
    const WindowFlags& flags = m_context.flags;
    // An out-of-use path disables open, plan, confirm and not-found.
    const bool active = space.isPathActive();
    const QString placementId = placement.id();

    auto* row = new QFrame(m_placementsBox);
    // The row's object name carries the placement id, which rebuildPlacements uses to find the row
    // again for focus.
    row->setObjectName(QStringLiteral("placement-") + placementId);
    row->setFrameShape(QFrame::StyledPanel);

    auto* path = button(row, QStringLiteral("openLocation"));
    // A push button shows no markup, but it takes "&" for a shortcut mark; double it so the
    // path shows as written.
    QString pathText = space.path();
    // E.g. "A&B Shelf" is set as "A&&B Shelf" and shows as written.
    path->setText(pathText.replace(u'&', QStringLiteral("&&")));
    path->setFlat(true);
    path->setStyleSheet(QStringLiteral("text-align: left;"));
    path->setToolTip(tr("打开存放位置"));
    path->setEnabled(active && ::isEnabled(Control::OpenPlacementLocation, flags));

    auto* badge = detailLabel(row, QStringLiteral("statusBadge"));
    badge->setWordWrap(false);
    badge->setText(ArchiveMessages::locationState(placement.locationState()));
    badge->setStyleSheet(badgeStyle(placement.locationState()));

    auto* checkLine = detailLabel(row, QStringLiteral("checkDetails"));
    auto* checkNote = detailLabel(row, QStringLiteral("checkNote"));
    QString checkText;
    QString noteText;
    // The check line needs both a converted time and a valid stamp; the note is filled only with
    // it, so a note without a valid check time is not shown.
    if (const auto at = placement.checkedAtMsecs(); at && placement.checkedAt()) {
        const QString checker = placement.checkerNameSnapshot();
        // With a checker name the line reads name · time; without one it is the time alone.
        checkText = checker.isEmpty() ? checkTimeText(*at) : tr("%1 · %2").arg(checker, checkTimeText(*at));
        noteText = placement.checkNote().value_or(QString());
    }
    showText(checkLine, checkText);
    showText(checkNote, noteText);

    auto* direction = detailLabel(row, QStringLiteral("directionText"));
    showText(direction, space.directionText());

    auto* quantity = detailLabel(row, QStringLiteral("quantity"));
    // Quantity and unit share one label, e.g. 3 and "boxes" give "3 boxes".
    quantity->setText(QStringLiteral("%1 %2").arg(QString::number(placement.quantity()), item.unit()));

    auto* plan = button(row, QStringLiteral("planPicker"));
    plan->setText(tr("平面图"));
    plan->setEnabled(active && ::isEnabled(Control::PlanPicker, flags));
    auto* confirm = button(row, QStringLiteral("confirmHere"));
    confirm->setText(tr("确认在此处"));
    confirm->setEnabled(active && ::isEnabled(Control::PlacementActions, flags));
    auto* notFound = button(row, QStringLiteral("notFound"));
    notFound->setText(tr("未找到"));
    notFound->setEnabled(active && ::isEnabled(Control::PlacementActions, flags));
    // Moving stays possible from a location out of use: that is how an item leaves it.
    auto* move = button(row, QStringLiteral("move"));
    move->setText(tr("移动"));
    move->setEnabled(::isEnabled(Control::PlacementActions, flags));

    auto* top = new QHBoxLayout;
    top->addWidget(path, 1);
    top->addWidget(badge);
    auto* middle = new QHBoxLayout;
    middle->addWidget(direction, 1);
    middle->addWidget(quantity);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(plan);
    buttons->addWidget(confirm);
    buttons->addWidget(notFound);
    buttons->addWidget(move);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(row);
    layout->addLayout(top);
    layout->addWidget(checkLine);
    layout->addWidget(checkNote);
    layout->addLayout(middle);
    layout->addLayout(buttons);

    // Each lambda captures the placement id by value, so the signal names the placement the row
    // was built for.
    connect(path, &QPushButton::clicked, this, [this, placementId]() {
        emit openLocationRequested(placementId);
    });
    connect(plan, &QPushButton::clicked, this, [this, placementId]() {
        emit floorPlanRequested(placementId);
    });
    connect(confirm, &QPushButton::clicked, this, [this, placementId]() {
        emit checkRequested(placementId, Placement::LocationState::Verified);
    });
    connect(notFound, &QPushButton::clicked, this, [this, placementId]() {
        emit checkRequested(placementId, Placement::LocationState::NotFound);
    });
    connect(move, &QPushButton::clicked, this, [this, placementId]() {
        emit moveRequested(placementId);
    });
    return row;
}
