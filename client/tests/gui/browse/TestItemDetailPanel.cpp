/*
 * Tests ItemDetailPanel, the widget that shows one item of a building's archive. Each test feeds
 * the panel a Context built from a fixed snapshot, looks up child widgets by object name, and
 * checks their texts, visibility, enabled state, focus and the signals that clicks and keys emit.
 * The helpers in the anonymous namespace build the snapshot rows and a Context whose WindowFlags
 * allow every action. Each test then turns on single flags before calling setContext. Data-driven
 * slots pair with a QTest _data table, so one body covers many flag, role and position cases.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "gui/browse/ItemDetailPanel.h"

namespace {

// Builds a fixed-form id whose last group is n zero-padded to 12 decimal digits, so id(7) ends in
// 000000000007. Each number therefore gives a distinct, stable id. Numbers never put into the
// rows, such as id(199), id(299) and id(999), stand for records the archive lacks.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Ids are grouped by kind: 1 for the building, 10 for the profile, the 100s for spaces, 200 for
// the category, the 300s for items and the 400s for placements of the item Flask.
const QString Building = id(1);
const QString Me = id(10);
const QString Shelf = id(100);
const QString ClosedCabinet = id(101);
const QString Roof = id(102);
const QString Reagents = id(200);
const QString Flask = id(300);
const QString LostCategoryItem = id(301);
const QString Plain = id(302);
const QString AtClosedCabinet = id(400);
const QString OnShelf = id(401);
const QString AtMissingSpace = id(402);
const QString Closed = id(403);
const QString OnRoof = id(404);

// Builds a space row that always belongs to Building. The path becomes the text of a placement
// row's openLocation button. A false active flag makes the tests expect that row's jump and check
// buttons disabled. The direction defaults to empty.
QJsonObject space(const QString& spaceId, const QString& path, bool active, const QString& direction = {})
{
    return { { QStringLiteral("id"), spaceId },
        { QStringLiteral("building_id"), Building },
        { QStringLiteral("path"), path },
        { QStringLiteral("path_active"), active },
        { QStringLiteral("direction_text"), direction } };
}

// Builds a placement row with no location_state, check data or closed_at. The panel shows such a
// row, for example AtClosedCabinet, with the badge text checked at the end of
// showsNameNoteAndEveryOpenPlacementAsPlainText.
QJsonObject placement(const QString& placementId, const QString& itemId, const QString& spaceId, int quantity)
{
    return { { QStringLiteral("id"), placementId },
        { QStringLiteral("item_id"), itemId },
        { QStringLiteral("space_node_id"), spaceId },
        { QStringLiteral("quantity"), quantity } };
}

// Builds an item row with a fixed unit. The category may be a known category id, an id with no
// category row, or JSON null; categoryTexts expects a different label text for each of the three.
QJsonObject item(const QString& itemId, const QString& name, const QJsonValue& category, const QString& note = {})
{
    return { { QStringLiteral("id"), itemId },
        { QStringLiteral("name"), name },
        { QStringLiteral("unit"), QStringLiteral("瓶") },
        { QStringLiteral("category_id"), category },
        { QStringLiteral("note"), note } };
}

// Builds the only archive the tests use. The Roof path and the Flask name contain markup, to prove
// that labels and buttons render plain text. Flask has five placements: one at the inactive
// cabinet, a verified one on the shelf, one at a space with no row, a closed one, and a not-found
// one on the roof whose check time is invalid. Only three of them should appear as rows.
ArchiveSnapshotPtr snapshot()
{
    ArchiveSnapshot::Rows rows;
    rows.buildings = { { { QStringLiteral("id"), Building }, { QStringLiteral("name"), QStringLiteral("楼") } } };
    rows.profile = { { QStringLiteral("id"), Me } };
    // The membership stays "member" in every case; the tests switch the administrator tools
    // through Context::isAdmin instead.
    rows.memberships = { { { QStringLiteral("building_id"), Building },
        { QStringLiteral("profile_id"), Me },
        { QStringLiteral("role"), QStringLiteral("member") } } };
    rows.spaces = { space(Shelf, QStringLiteral("东楼 / 架子"), true, QStringLiteral("进门左手第二层")),
        space(ClosedCabinet, QStringLiteral("东楼 / 柜子"), false),
        space(Roof, QStringLiteral("<b>楼顶</b>"), true) };
    rows.categories = { { { QStringLiteral("id"), Reagents },
        { QStringLiteral("name"), QStringLiteral("试剂") },
        { QStringLiteral("is_active"), true } } };
    rows.items = { item(Flask, QStringLiteral("<i>烧瓶</i>"), Reagents, QStringLiteral("易碎")),
        item(LostCategoryItem, QStringLiteral("旧物"), id(299)),
        item(Plain, QStringLiteral("无类"), QJsonValue::Null) };
    // The verified placement carries a checker, a time and a note. The test expects these as
    // "checker · local time" in checkDetails and the note in checkNote.
    QJsonObject verified = placement(OnShelf, Flask, Shelf, 3);
    verified.insert(QStringLiteral("location_state"), QStringLiteral("verified"));
    verified.insert(QStringLiteral("checked_at"), QStringLiteral("2025-03-04T05:06:07Z"));
    verified.insert(QStringLiteral("checker_name_snapshot"), QStringLiteral("张三"));
    verified.insert(QStringLiteral("check_note"), QStringLiteral("在原位"));
    QJsonObject closed = placement(Closed, Flask, Shelf, 1);
    closed.insert(QStringLiteral("closed_at"), QStringLiteral("2025-01-01T00:00:00Z"));
    // The state is not_found but checked_at is no valid calendar time. The test expects the badge
    // to follow the state while checkDetails stays empty.
    QJsonObject badTime = placement(OnRoof, Flask, Roof, 2);
    badTime.insert(QStringLiteral("location_state"), QStringLiteral("not_found"));
    badTime.insert(QStringLiteral("checked_at"), QStringLiteral("2025-02-29T00:00:00Z"));
    badTime.insert(QStringLiteral("checker_name_snapshot"), QStringLiteral("李四"));
    rows.placements = { placement(AtClosedCabinet, Flask, ClosedCabinet, 5),
        verified,
        placement(AtMissingSpace, Flask, id(199), 7),
        closed,
        badTime };
    return ArchiveSnapshot::assemble(Building, rows);
}

// The base state in which the panel may offer every action. Every other WindowFlags field keeps
// its default, and each test sets one of them to true to block actions.
WindowFlags readyFlags()
{
    WindowFlags flags;
    flags.hasSession = true;
    flags.snapshotDisplayed = true;
    flags.freshSnapshot = true;
    flags.entryLock = false;
    flags.itemDetailOpen = true;
    return flags;
}

// position is the item's 1-based place in the current result list and count is that list's size.
// The defaults, 2 of 3, leave both previous and next available, while position 0 means the item is
// outside the result. Each call assembles a fresh snapshot.
ItemDetailPanel::Context context(const QString& itemId = Flask, bool admin = false, int position = 2, int count = 3)
{
    ItemDetailPanel::Context c;
    c.snapshot = snapshot();
    c.itemId = itemId;
    c.position = position;
    c.count = count;
    c.isAdmin = admin;
    c.flags = readyFlags();
    return c;
}

// Calls qFatal and aborts the whole run if the named child is missing. Use it only for controls
// that must exist; row and rowButton return null instead, so their absence can be asserted.
template <typename T> T* child(const QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found) {
        qFatal("no child %s", qPrintable(name));
    }
    return found;
}

// Placement rows are named "placement-" plus the placement id, and findChild searches recursively,
// so this finds the row at any depth.
QWidget* row(const QWidget& panel, const QString& placementId)
{
    return panel.findChild<QWidget*>(QStringLiteral("placement-") + placementId);
}

QPushButton* rowButton(const QWidget& panel, const QString& placementId, const QString& name)
{
    QWidget* r = row(panel, placementId);
    return r ? r->findChild<QPushButton*>(name) : nullptr;
}

// Returns an empty string for a missing or hidden label. A hidden detail and an empty one
// therefore compare alike, which lets tests assert that something is not shown.
QString labelText(const QWidget& parent, const QString& name)
{
    const auto* label = parent.findChild<QLabel*>(name);
    return label && !label->isHidden() ? label->text() : QString();
}

} // namespace

class TestItemDetailPanel : public QObject
{
    Q_OBJECT

private slots:
    // The role changes only the text of the related-history toggle.
    void roleDecidesTheToolsButCategoryStaysOffered_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("historyToggle");
        QTest::newRow("member") << false << QStringLiteral("我的相关移动记录");
        QTest::newRow("administrator") << true << QStringLiteral("相关操作记录");
    }

    // Edit and trash must be visible exactly when admin is true. Changing the category and
    // registering a similar item stay offered to both roles.
    void roleDecidesTheToolsButCategoryStaysOffered()
    {
        QFETCH(bool, admin);
        QFETCH(QString, historyToggle);
        ItemDetailPanel panel;
        panel.setContext(context(Flask, admin));
        QCOMPARE(!child<QPushButton>(panel, QStringLiteral("editItem"))->isHidden(), admin);
        QCOMPARE(!child<QPushButton>(panel, QStringLiteral("trashItem"))->isHidden(), admin);
        QCOMPARE(child<QPushButton>(panel, QStringLiteral("editItem"))->text(), QStringLiteral("编辑物品"));
        QCOMPARE(child<QPushButton>(panel, QStringLiteral("trashItem"))->text(), QStringLiteral("移入回收站"));
        auto* category = child<QPushButton>(panel, QStringLiteral("changeCategory"));
        QVERIFY(!category->isHidden());
        QVERIFY(category->isEnabled());
        QCOMPARE(category->text(), QStringLiteral("调整分类"));
        auto* similar = child<QPushButton>(panel, QStringLiteral("registerSimilar"));
        QVERIFY(!similar->isHidden());
        QCOMPARE(similar->toolTip(), QStringLiteral("沿用名称、单位、分类和备注，数量、照片和图上位置重新填写。"));
        QCOMPARE(child<QToolButton>(panel, QStringLiteral("relatedHistoryToggle"))->text(), historyToggle);
    }

    // Rows cover a known category, a category id with no row, and a null category.
    void categoryTexts_data()
    {
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<QString>("text");
        QTest::newRow("known") << Flask << QStringLiteral("试剂");
        QTest::newRow("gone") << LostCategoryItem << QStringLiteral("分类不可用");
        QTest::newRow("none") << Plain << QStringLiteral("未分类");
    }

    void categoryTexts()
    {
        QFETCH(QString, itemId);
        QFETCH(QString, text);
        ItemDetailPanel panel;
        panel.setContext(context(itemId));
        QCOMPARE(labelText(panel, QStringLiteral("itemCategory")), text);
    }

    // Uses the default Flask context as a member, so the row set and the texts come straight from
    // the snapshot.
    void showsNameNoteAndEveryOpenPlacementAsPlainText()
    {
        ItemDetailPanel panel;
        panel.setContext(context());
        QVERIFY(!panel.isHidden());
        QCOMPARE(labelText(panel, QStringLiteral("detailHeading")), QStringLiteral("物品详情"));
        auto* name = child<QLabel>(panel, QStringLiteral("itemName"));
        QCOMPARE(name->text(), QStringLiteral("<i>烧瓶</i>"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(labelText(panel, QStringLiteral("itemNote")), QStringLiteral("易碎"));
        QCOMPARE(labelText(panel, QStringLiteral("placementsHeading")), QStringLiteral("全部存放位置"));

        // Closed placements and those whose location is not in the archive are left out; the
        // rest follow the locations' order (柜 before 架 in zh-CN, not the placements' ids).
        QStringList shown;
        // Only direct children of "placements" are collected, so buttons and labels inside each
        // row are not counted. Their object names give the display order.
        for (auto* r : child<QWidget>(panel, QStringLiteral("placements"))
                           ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            shown << r->objectName();
        }
        QCOMPARE(shown,
            (QStringList { QStringLiteral("placement-") + OnRoof,
                QStringLiteral("placement-") + AtClosedCabinet,
                QStringLiteral("placement-") + OnShelf }));

        QWidget* shelf = row(panel, OnShelf);
        QCOMPARE(child<QPushButton>(*shelf, QStringLiteral("openLocation"))->text(), QStringLiteral("东楼 / 架子"));
        QCOMPARE(child<QPushButton>(*shelf, QStringLiteral("openLocation"))->toolTip(), QStringLiteral("打开存放位置"));
        QCOMPARE(labelText(*shelf, QStringLiteral("statusBadge")), QStringLiteral("已确认在此处"));
        // The expected text is made the same way the panel is expected to make it: parse the ISO
        // UTC text, convert it to local time and format it. The comparison then holds in any time
        // zone.
        const QString checkedAt = QDateTime::fromString(QStringLiteral("2025-03-04T05:06:07Z"), Qt::ISODate)
                                      .toLocalTime()
                                      .toString(QStringLiteral("yyyy/M/d HH:mm:ss"));
        QCOMPARE(labelText(*shelf, QStringLiteral("checkDetails")), QStringLiteral("张三 · ") + checkedAt);
        QCOMPARE(labelText(*shelf, QStringLiteral("checkNote")), QStringLiteral("在原位"));
        QCOMPARE(labelText(*shelf, QStringLiteral("directionText")), QStringLiteral("进门左手第二层"));
        QCOMPARE(labelText(*shelf, QStringLiteral("quantity")), QStringLiteral("3 瓶"));

        // A check time that is no calendar time is shown nowhere; the badge follows the state.
        QWidget* roof = row(panel, OnRoof);
        // OnRoof is the row whose check time is invalid.
        QCOMPARE(labelText(*roof, QStringLiteral("statusBadge")), QStringLiteral("未找到"));
        QCOMPARE(labelText(*roof, QStringLiteral("checkDetails")), QString());
        // The path keeps its markup characters as literal text.
        QCOMPARE(child<QPushButton>(*roof, QStringLiteral("openLocation"))->text(), QStringLiteral("<b>楼顶</b>"));

        QCOMPARE(labelText(*row(panel, AtClosedCabinet), QStringLiteral("statusBadge")), QStringLiteral("待现场确认"));
        // Checks every QLabel in the panel, including those inside rows, so no item name, note or
        // path can be read as rich text.
        for (QLabel* label : panel.findChildren<QLabel*>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // Each enabled list follows the order of names in the test body. An inactive location leaves
    // only move enabled. Each busy flag disables all five buttons. Combining an inactive location
    // with an open editor still leaves only move enabled.
    void placementButtonsFollowLocationAndFlags_data()
    {
        QTest::addColumn<QString>("placementId");
        QTest::addColumn<QString>("flag");
        // open location, plan, confirm, not found, move
        QTest::addColumn<QList<bool>>("enabled");
        QTest::newRow("active, ready") << OnShelf << QString() << QList<bool> { true, true, true, true, true };
        QTest::newRow("inactive, ready") << AtClosedCabinet << QString()
                                         << QList<bool> { false, false, false, false, true };
        QTest::newRow("submitting") << OnShelf << QStringLiteral("submitting")
                                    << QList<bool> { false, false, false, false, false };
        QTest::newRow("pending request") << OnShelf << QStringLiteral("pendingRequest")
                                         << QList<bool> { false, false, false, false, false };
        QTest::newRow("not current") << OnShelf << QStringLiteral("notCurrent")
                                     << QList<bool> { false, false, false, false, false };
        QTest::newRow("photo busy") << OnShelf << QStringLiteral("photoBusy")
                                    << QList<bool> { false, false, false, false, false };
        // Jumps wait for open dialogs and plans; the placement actions themselves do not.
        QTest::newRow("editor open") << OnShelf << QStringLiteral("editor")
                                     << QList<bool> { false, false, true, true, true };
        QTest::newRow("plan picker open")
            << OnShelf << QStringLiteral("planPicker") << QList<bool> { false, false, true, true, true };
        QTest::newRow("inactive, editor open")
            << AtClosedCabinet << QStringLiteral("editor") << QList<bool> { false, false, false, false, true };
    }

    // Sets at most one flag, chosen by its name; an empty flag keeps the ready context.
    void placementButtonsFollowLocationAndFlags()
    {
        QFETCH(QString, placementId);
        QFETCH(QString, flag);
        QFETCH(QList<bool>, enabled);
        ItemDetailPanel::Context c = context();
        if (flag == u"submitting") {
            c.flags.submitting = true;
        } else if (flag == u"pendingRequest") {
            c.flags.pendingRequest = true;
        } else if (flag == u"notCurrent") {
            c.flags.notCurrent = true;
        } else if (flag == u"photoBusy") {
            c.flags.photoBusy = true;
        } else if (flag == u"editor") {
            c.flags.editor = true;
        } else if (flag == u"planPicker") {
            c.flags.planPicker = true;
        }
        ItemDetailPanel panel;
        panel.setContext(c);
        const QStringList names { QStringLiteral("openLocation"),
            QStringLiteral("planPicker"),
            QStringLiteral("confirmHere"),
            QStringLiteral("notFound"),
            QStringLiteral("move") };
        QList<bool> actual;
        for (const QString& name : names) {
            // QVERIFY2 fails with the button name if either the row or the button is missing.
            QPushButton* b = rowButton(panel, placementId, name);
            QVERIFY2(b, qPrintable(name));
            actual << b->isEnabled();
        }
        QCOMPARE(actual, enabled);
    }

    // Uses an administrator context so the edit and trash buttons are visible and can be clicked.
    // Each signal must carry the item id or the id of the placement whose row was clicked.
    void actionsCarryTheirIds()
    {
        ItemDetailPanel panel;
        panel.setContext(context(Flask, true));
        QSignalSpy edit(&panel, &ItemDetailPanel::editRequested);
        QSignalSpy trash(&panel, &ItemDetailPanel::trashRequested);
        QSignalSpy similar(&panel, &ItemDetailPanel::registerSimilarRequested);
        QSignalSpy category(&panel, &ItemDetailPanel::changeCategoryRequested);
        QSignalSpy open(&panel, &ItemDetailPanel::openLocationRequested);
        QSignalSpy plan(&panel, &ItemDetailPanel::floorPlanRequested);
        QSignalSpy check(&panel, &ItemDetailPanel::checkRequested);
        QSignalSpy move(&panel, &ItemDetailPanel::moveRequested);
        QSignalSpy close(&panel, &ItemDetailPanel::closeRequested);

        child<QPushButton>(panel, QStringLiteral("editItem"))->click();
        child<QPushButton>(panel, QStringLiteral("trashItem"))->click();
        child<QPushButton>(panel, QStringLiteral("registerSimilar"))->click();
        child<QPushButton>(panel, QStringLiteral("changeCategory"))->click();
        rowButton(panel, OnShelf, QStringLiteral("openLocation"))->click();
        rowButton(panel, OnShelf, QStringLiteral("planPicker"))->click();
        rowButton(panel, OnShelf, QStringLiteral("confirmHere"))->click();
        rowButton(panel, OnRoof, QStringLiteral("notFound"))->click();
        rowButton(panel, AtClosedCabinet, QStringLiteral("move"))->click();
        child<QPushButton>(panel, QStringLiteral("closeDetail"))->click();

        // QSignalSpy is a list of argument lists, so value(0) on a spy that never fired gives an
        // empty list and a failed comparison rather than a crash.
        QCOMPARE(edit.value(0).value(0).toString(), Flask);
        QCOMPARE(trash.value(0).value(0).toString(), Flask);
        QCOMPARE(similar.value(0).value(0).toString(), Flask);
        QCOMPARE(category.value(0).value(0).toString(), Flask);
        QCOMPARE(open.value(0).value(0).toString(), OnShelf);
        QCOMPARE(plan.value(0).value(0).toString(), OnShelf);
        // confirmHere must send Verified and notFound must send NotFound, each with its own
        // placement id. A third emission would fail the count.
        QCOMPARE(check.count(), 2);
        QCOMPARE(check.at(0).at(0).toString(), OnShelf);
        QCOMPARE(check.at(0).at(1).value<Placement::LocationState>(), Placement::LocationState::Verified);
        QCOMPARE(check.at(1).at(0).toString(), OnRoof);
        QCOMPARE(check.at(1).at(1).value<Placement::LocationState>(), Placement::LocationState::NotFound);
        // Move works even on the row at the inactive cabinet.
        QCOMPARE(move.value(0).value(0).toString(), AtClosedCabinet);
        QCOMPARE(close.count(), 1);
    }

    // Previous is enabled when position > 1 and next when position < count. Position 0 hides both
    // buttons, so the previous, next and text columns of that row go unchecked. exporting disables
    // both buttons but keeps the "position / count" label.
    void previousAndNextAtTheEnds_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("listBlocked");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("text");
        QTest::newRow("first") << 1 << 3 << false << true << false << true << QStringLiteral("1 / 3");
        QTest::newRow("middle") << 2 << 3 << false << true << true << true << QStringLiteral("2 / 3");
        QTest::newRow("last") << 3 << 3 << false << true << true << false << QStringLiteral("3 / 3");
        QTest::newRow("only") << 1 << 1 << false << true << false << false << QStringLiteral("1 / 1");
        QTest::newRow("not in result") << 0 << 3 << false << false << false << true << QString();
        QTest::newRow("list blocked") << 2 << 3 << true << true << false << false << QStringLiteral("2 / 3");
    }

    // Enablement, the label and the accessible names are checked only when the buttons are shown.
    void previousAndNextAtTheEnds()
    {
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(bool, listBlocked);
        QFETCH(bool, shown);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        QFETCH(QString, text);
        ItemDetailPanel::Context c = context(Flask, false, position, count);
        c.flags.exporting = listBlocked;
        ItemDetailPanel panel;
        panel.setContext(c);
        auto* prev = child<QPushButton>(panel, QStringLiteral("previousItem"));
        auto* nxt = child<QPushButton>(panel, QStringLiteral("nextItem"));
        QCOMPARE(!prev->isHidden(), shown);
        QCOMPARE(!nxt->isHidden(), shown);
        if (shown) {
            QCOMPARE(prev->isEnabled(), previous);
            QCOMPARE(nxt->isEnabled(), next);
            QCOMPARE(labelText(panel, QStringLiteral("itemPosition")), text);
            QCOMPARE(prev->accessibleName(), QStringLiteral("上一件物品"));
            QCOMPARE(nxt->accessibleName(), QStringLiteral("下一件物品"));
        }
    }

    // Register-similar is disabled by the entry lock and by an open labels or entry-request
    // dialog.
    void registerSimilarNeedsEditingAndNoDialog_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ready") << QString() << true;
        QTest::newRow("entry lock") << QStringLiteral("entryLock") << false;
        QTest::newRow("labels open") << QStringLiteral("labels") << false;
        QTest::newRow("entry request open") << QStringLiteral("entryRequest") << false;
    }

    // Each flag is assigned from a comparison, so at most one is true, and the "ready" row clears
    // all three.
    void registerSimilarNeedsEditingAndNoDialog()
    {
        QFETCH(QString, flag);
        QFETCH(bool, enabled);
        ItemDetailPanel::Context c = context();
        c.flags.entryLock = flag == u"entryLock";
        c.flags.labels = flag == u"labels";
        c.flags.entryRequest = flag == u"entryRequest";
        ItemDetailPanel panel;
        panel.setContext(c);
        QCOMPARE(child<QPushButton>(panel, QStringLiteral("registerSimilar"))->isEnabled(), enabled);
    }

    // Keys count only when the panel itself has focus and no modifier other than the keypad is
    // held. At either end of the list, or outside it, page keys send nothing, and a blocked list
    // silences Escape too. Keys and modifiers are stored as int and cast back in the body.
    void keysOnThePanelItself_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("onControl");
        QTest::addColumn<bool>("listBlocked");
        QTest::addColumn<QString>("expected");
        const int none = Qt::NoModifier;
        QTest::newRow("escape closes") << int(Qt::Key_Escape) << none << 2 << false << false << QStringLiteral("close");
        QTest::newRow("page up") << int(Qt::Key_PageUp) << none << 2 << false << false << QStringLiteral("previous");
        QTest::newRow("page down") << int(Qt::Key_PageDown) << none << 2 << false << false << QStringLiteral("next");
        QTest::newRow("page up at first") << int(Qt::Key_PageUp) << none << 1 << false << false << QString();
        QTest::newRow("page down at last") << int(Qt::Key_PageDown) << none << 3 << false << false << QString();
        QTest::newRow("page down outside result") << int(Qt::Key_PageDown) << none << 0 << false << false << QString();
        QTest::newRow("keypad page down")
            << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << 2 << false << false << QStringLiteral("next");
        QTest::newRow("shift escape") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << 2 << false << false
                                      << QString();
        QTest::newRow("ctrl page down") << int(Qt::Key_PageDown) << int(Qt::ControlModifier) << 2 << false << false
                                        << QString();
        QTest::newRow("alt page up") << int(Qt::Key_PageUp) << int(Qt::AltModifier) << 2 << false << false << QString();
        QTest::newRow("escape on a control") << int(Qt::Key_Escape) << none << 2 << true << false << QString();
        QTest::newRow("page down on a control") << int(Qt::Key_PageDown) << none << 2 << true << false << QString();
        QTest::newRow("escape while list blocked") << int(Qt::Key_Escape) << none << 2 << false << true << QString();
    }

    // Here submitting plays the blocked list, and the context uses an administrator at the given
    // position of 3.
    void keysOnThePanelItself()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, position);
        QFETCH(bool, onControl);
        QFETCH(bool, listBlocked);
        QFETCH(QString, expected);
        ItemDetailPanel::Context c = context(Flask, true, position, 3);
        c.flags.submitting = listBlocked;
        ItemDetailPanel panel;
        panel.setContext(c);
        // The panel must be shown and be the active window before focus and key events reach it.
        panel.show();
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QWidget* target = &panel;
        if (onControl) {
            // Sends the key to a button inside a row instead of the panel.
            target = rowButton(panel, OnShelf, QStringLiteral("move"));
        }
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());

        QSignalSpy close(&panel, &ItemDetailPanel::closeRequested);
        QSignalSpy previous(&panel, &ItemDetailPanel::previousRequested);
        QSignalSpy next(&panel, &ItemDetailPanel::nextRequested);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Appends every name that fired, so two emissions produce a joined string that matches no
        // expected value.
        QString got;
        if (close.count()) {
            got += QStringLiteral("close");
        }
        if (previous.count()) {
            got += QStringLiteral("previous");
        }
        if (next.count()) {
            got += QStringLiteral("next");
        }
        QCOMPARE(got, expected);
    }

    // setContext is called again for the same item, and focus on a row's button must survive when
    // that button stays enabled.
    void focusStaysOnTheSamePlacementControlWhenTheContextChanges()
    {
        ItemDetailPanel panel;
        ItemDetailPanel::Context c = context();
        panel.setContext(c);
        panel.show();
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        rowButton(panel, OnShelf, QStringLiteral("confirmHere"))->setFocus();
        QTRY_VERIFY(rowButton(panel, OnShelf, QStringLiteral("confirmHere"))->hasFocus());

        // An open editor disables only the jumps, so confirmHere keeps focus.
        c.flags.editor = true;
        panel.setContext(c);
        QVERIFY(rowButton(panel, OnShelf, QStringLiteral("confirmHere"))->hasFocus());

        // A control that cannot take the focus now leaves it with the panel, so its keys work.
        c.flags.submitting = true;
        // submitting disables confirmHere, so focus must move to the panel itself.
        panel.setContext(c);
        QVERIFY(panel.hasFocus());
        QSignalSpy close(&panel, &ItemDetailPanel::closeRequested);
        // With the flags cleared again, Escape sent to the panel must emit closeRequested exactly
        // once, which proves the panel still holds focus and handles its keys.
        c.flags.submitting = false;
        c.flags.editor = false;
        panel.setContext(c);
        QTest::keyClick(&panel, Qt::Key_Escape);
        QCOMPARE(close.count(), 1);
    }

    // An item id with no row hides the panel and removes its placement rows. A context with a null
    // snapshot hides it as well.
    void hiddenWhenTheArchiveLacksTheItem()
    {
        ItemDetailPanel panel;
        panel.setContext(context());
        QVERIFY(!panel.isHidden());
        panel.setContext(context(id(999)));
        QVERIFY(panel.isHidden());
        QVERIFY(!row(panel, OnShelf));
        ItemDetailPanel::Context none = context();
        none.snapshot.reset();
        panel.setContext(none);
        QVERIFY(panel.isHidden());
    }

    // The area starts folded. Each click on the toggle emits relatedHistoryToggled with the new
    // open state and shows or hides the area to match.
    void relatedHistoryFoldsOut()
    {
        ItemDetailPanel panel;
        panel.setContext(context());
        QSignalSpy toggled(&panel, &ItemDetailPanel::relatedHistoryToggled);
        QVERIFY(panel.relatedHistoryArea()->isHidden());
        child<QToolButton>(panel, QStringLiteral("relatedHistoryToggle"))->click();
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(panel.isRelatedHistoryOpen());
        QVERIFY(!panel.relatedHistoryArea()->isHidden());
        child<QToolButton>(panel, QStringLiteral("relatedHistoryToggle"))->click();
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        QVERIFY(panel.relatedHistoryArea()->isHidden());
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because this Q_OBJECT class is defined in the .cpp file.
QTEST_MAIN(TestItemDetailPanel)
#include "TestItemDetailPanel.moc"
