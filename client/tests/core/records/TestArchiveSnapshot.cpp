/*
 * Tests ArchiveSnapshot::assemble, which turns one building's raw row lists into filtered, sorted
 * record lists, and also tests the snapshot's JSON round trip and digest. assemble drops trashed
 * items, closed placements and inactive categories. It orders spaces by path and categories by
 * name, and texts that compare equal keep their read order. The admin flag comes from the own
 * profile's membership in the requested building. toJson and fromJson must rebuild the same
 * snapshot, unread columns included, and digest() hashes the building id, a newline and the
 * compact JSON text with SHA-256.
 */
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "core/records/ArchiveSnapshot.h"

namespace {

// Builds a lowercase record id whose last group is n zero-padded to 12 digits; id(7), for example,
// ends in 000000000007.
QString id(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Fixed ids for two buildings, the signed-in profile, another profile, and the own profile's auth
// user.
const QString BuildingA = id(1);
const QString OtherBuilding = id(2);
const QString Me = id(10);
const QString Someone = id(11);
const QString MyUser = id(20);

// Makes one space row per path in building A, with ids counted from 100 in input order, so read
// order can be checked through the ids.
QList<QJsonObject> paths(const QStringList& texts)
{
    QList<QJsonObject> rows;
    int n = 100;
    for (const QString& path : texts) {
        rows.append({ { QStringLiteral("id"), id(n++) },
            { QStringLiteral("building_id"), BuildingA },
            { QStringLiteral("path"), path } });
    }
    return rows;
}

// The smallest valid input: one building, the own profile, and a plain member membership in
// building A.
ArchiveSnapshot::Rows baseRows()
{
    ArchiveSnapshot::Rows rows;
    rows.buildings = { { { QStringLiteral("id"), BuildingA }, { QStringLiteral("name"), QStringLiteral("楼") } } };
    rows.profile = { { QStringLiteral("id"), Me }, { QStringLiteral("auth_user_id"), MyUser } };
    rows.memberships = { { { QStringLiteral("building_id"), BuildingA },
        { QStringLiteral("profile_id"), Me },
        { QStringLiteral("role"), QStringLiteral("member") } } };
    return rows;
}

// Collects one string getter over a record list; the member-pointer type comes from the list's
// element type, so &Space::path or &Item::id fit directly.
QStringList column(const auto& records, QString (std::remove_cvref_t<decltype(records.first())>::*text)() const)
{
    QStringList out;
    for (const auto& record : records) {
        out << (record.*text)();
    }
    return out;
}

} // namespace

class TestArchiveSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void spacesByPathCategoriesByName()
    {
        ArchiveSnapshot::Rows rows = baseRows();
        // The paths are given out of order: 北 must come before 东 by pinyin, the bare prefix before
        // its children, and 柜2 before 柜10 by digit value.
        rows.spaces = paths({ QStringLiteral("东楼 / 柜10"),
            QStringLiteral("北楼"),
            QStringLiteral("东楼 / 柜2"),
            QStringLiteral("东楼") });
        rows.categories = {
            { { QStringLiteral("id"), id(200) },
                { QStringLiteral("name"), QStringLiteral("试剂") },
                { QStringLiteral("is_active"), true } },
            { { QStringLiteral("id"), id(201) },
                { QStringLiteral("name"), QStringLiteral("耗材") },
                { QStringLiteral("is_active"), false } },
            { { QStringLiteral("id"), id(202) },
                { QStringLiteral("name"), QStringLiteral("仪器") },
                { QStringLiteral("is_active"), true } },
        };
        const auto s = ArchiveSnapshot::assemble(BuildingA, rows);
        QCOMPARE(column(s->spaces(), &Space::path),
            (QStringList { QStringLiteral("北楼"),
                QStringLiteral("东楼"),
                QStringLiteral("东楼 / 柜2"),
                QStringLiteral("东楼 / 柜10") }));
        // The inactive category is dropped, and the two active ones are ordered by name.
        QCOMPARE(column(s->categories(), &ItemCategory::name),
            (QStringList { QStringLiteral("试剂"), QStringLiteral("仪器") }));
    }

    void equalTextsKeepReadOrder()
    {
        ArchiveSnapshot::Rows rows = baseRows();
        rows.spaces = paths({ QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a") });
        const auto s = ArchiveSnapshot::assemble(BuildingA, rows);
        // "b" and "B" compare equal ignoring case, so they keep read order (100, then 101), while
        // "a" (102) sorts first.
        QCOMPARE(column(s->spaces(), &Space::id), (QStringList { id(102), id(100), id(101) }));
    }

    void closedAndTrashedRowsAreDropped()
    {
        ArchiveSnapshot::Rows rows = baseRows();
        // An item with a null deleted_at is kept and one with any value is dropped; a placement
        // with closed_at set is dropped and one without it is kept. Dropped rows cannot be looked
        // up by id either.
        rows.items = { { { QStringLiteral("id"), id(300) }, { QStringLiteral("deleted_at"), QJsonValue::Null } },
            { { QStringLiteral("id"), id(301) },
                { QStringLiteral("deleted_at"), QStringLiteral("2025-01-01T00:00:00Z") } } };
        rows.placements = { { { QStringLiteral("id"), id(400) },
                                { QStringLiteral("closed_at"), QStringLiteral("2025-01-01T00:00:00Z") } },
            { { QStringLiteral("id"), id(401) } } };
        const auto s = ArchiveSnapshot::assemble(BuildingA, rows);
        QCOMPARE(column(s->items(), &Item::id), QStringList { id(300) });
        QCOMPARE(column(s->placements(), &Placement::id), QStringList { id(401) });
        QVERIFY(s->item(id(300)));
        QVERIFY(!s->item(id(301)));
        QVERIFY(s->placement(id(401)));
    }

    void categoryStates()
    {
        ArchiveSnapshot::Rows rows = baseRows();
        rows.categories = { { { QStringLiteral("id"), id(200) },
            { QStringLiteral("name"), QStringLiteral("试剂") },
            { QStringLiteral("is_active"), true } } };
        const auto s = ArchiveSnapshot::assemble(BuildingA, rows);
        // Builds an item that carries only a category_id and asks the snapshot how that category
        // resolves.
        const auto state = [&s](const QJsonValue& category) {
            return s->categoryState(Item(QJsonObject { { QStringLiteral("category_id"), category } }));
        };
        QCOMPARE(state(QJsonValue::Null), ArchiveSnapshot::CategoryState::Unclassified);
        QCOMPARE(state(id(200)), ArchiveSnapshot::CategoryState::Known);
        // An id that is absent from the active categories reads as Unavailable, which is distinct
        // from a null id reading as Unclassified.
        QCOMPARE(state(id(201)), ArchiveSnapshot::CategoryState::Unavailable);
    }

    // Admin is true only when the membership names the own profile, building A and the admin role
    // together; every other combination reads as not admin.
    void roleIsTheOwnProfiles_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("building");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("admin");
        QTest::newRow("own admin") << Me << BuildingA << QStringLiteral("admin") << true;
        QTest::newRow("own member") << Me << BuildingA << QStringLiteral("member") << false;
        QTest::newRow("someone else's admin") << Someone << BuildingA << QStringLiteral("admin") << false;
        QTest::newRow("admin elsewhere") << Me << OtherBuilding << QStringLiteral("admin") << false;
    }

    void roleIsTheOwnProfiles()
    {
        QFETCH(QString, profile);
        QFETCH(QString, building);
        QFETCH(QString, role);
        QFETCH(bool, admin);
        ArchiveSnapshot::Rows rows = baseRows();
        rows.memberships = { { { QStringLiteral("building_id"), building },
            { QStringLiteral("profile_id"), profile },
            { QStringLiteral("role"), role } } };
        QCOMPARE(ArchiveSnapshot::assemble(BuildingA, rows)->isAdmin(), admin);
    }

    void jsonRoundTripKeepsUnreadColumns()
    {
        ArchiveSnapshot::Rows rows = baseRows();
        // Columns the record types never read, nested values included, must survive toJson and
        // fromJson.
        rows.items = { { { QStringLiteral("id"), id(300) },
            { QStringLiteral("vendor_code"), QStringLiteral("X-1") },
            { QStringLiteral("extra"), QJsonObject { { QStringLiteral("nested"), QJsonArray { 1, 2 } } } } } };
        rows.spaces = paths({ QStringLiteral("b"), QStringLiteral("a") });
        const auto s = ArchiveSnapshot::assemble(BuildingA, rows);
        // The object is written to text and parsed again before fromJson, so the check covers the
        // whole text round trip.
        const auto back =
            ArchiveSnapshot::fromJson(BuildingA, QJsonDocument::fromJson(QJsonDocument(s->toJson()).toJson()).object());
        QVERIFY(back);
        QCOMPARE(back->items().first().row().value(QStringLiteral("vendor_code")).toString(), QStringLiteral("X-1"));
        // Equal JSON and equal digests show that fromJson rebuilds the same order and content.
        QCOMPARE(back->toJson(), s->toJson());
        QCOMPARE(back->digest(), s->digest());
    }

    // fromJson must return null when the profile is missing, when any list is missing or not an
    // array, or when a list holds a non-object.
    void fromJsonRefusesDamagedValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("profile missing") << QByteArray(
            R"({"buildings":[],"memberships":[],"spaces":[],"items":[],"categories":[],"placements":[]})");
        QTest::newRow("list not a list") << QByteArray(
            R"({"profile":{},"buildings":{},"memberships":[],"spaces":[],"items":[],"categories":[],"placements":[]})");
        QTest::newRow("list missing") << QByteArray(
            R"({"profile":{},"buildings":[],"memberships":[],"spaces":[],"items":[],"categories":[]})");
        QTest::newRow("row not an object") << QByteArray(
            R"({"profile":{},"buildings":[],"memberships":[],"spaces":[],"items":[1],"categories":[],"placements":[]})");
    }

    void fromJsonRefusesDamagedValues()
    {
        QFETCH(QByteArray, value);
        QVERIFY(!ArchiveSnapshot::fromJson(BuildingA, QJsonDocument::fromJson(value).object()));
    }

    // The digest depends on the building id as well as the rows, and changing any column changes
    // it.
    void digestFollowsContentAndBuilding()
    {
        const auto a = ArchiveSnapshot::assemble(BuildingA, baseRows());
        QCOMPARE(ArchiveSnapshot::assemble(BuildingA, baseRows())->digest(), a->digest());
        // Two empty buildings have equal lists but are not the same archive.
        QVERIFY(ArchiveSnapshot::assemble(OtherBuilding, baseRows())->digest() != a->digest());
        ArchiveSnapshot::Rows changed = baseRows();
        changed.profile.insert(QStringLiteral("display_name"), QStringLiteral("新名"));
        QVERIFY(ArchiveSnapshot::assemble(BuildingA, changed)->digest() != a->digest());
        // jsonSize must equal the byte length of the compact text of toJson().
        QCOMPARE(a->jsonSize(), QJsonDocument(a->toJson()).toJson(QJsonDocument::Compact).size());
    }

    void digestIsTheHashOfTheWholeCanonicalText()
    {
        // Rows with escapes, non-ASCII text, nested values and unread columns: the streamed
        // digest must equal the hash of the compact text of toJson() in one piece.
        ArchiveSnapshot::Rows rows = baseRows();
        // Quotes, a backslash, control characters, a script-closing tag, a BMP symbol and a
        // character outside the BMP cover the escaping cases the digest's own JSON writing must
        // match.
        const QString note = QStringLiteral("引号\" 反斜杠\\ 换行\n 制表\t </script> ☃ 🧪");
        // The keys are given out of order; QJsonObject keeps its keys sorted, so the compact text
        // has "a" before "b".
        const QJsonObject extra { { QStringLiteral("b"), QJsonArray { 1, 2.5, true } },
            { QStringLiteral("a"), QJsonValue::Null } };
        rows.spaces = { { { QStringLiteral("id"), id(200) },
            { QStringLiteral("name"), QStringLiteral("柜 2") },
            { QStringLiteral("path"), QStringLiteral("柜 2") },
            { QStringLiteral("path_ids"), QJsonArray { id(200) } },
            { QStringLiteral("path_active"), true } } };
        rows.items = { { { QStringLiteral("id"), id(300) },
                           { QStringLiteral("name"), QStringLiteral("乙醇") },
                           { QStringLiteral("note"), note },
                           { QStringLiteral("extra"), extra },
                           { QStringLiteral("deleted_at"), QJsonValue::Null } },
            { { QStringLiteral("id"), id(301) },
                { QStringLiteral("name"), QStringLiteral("Beaker") },
                { QStringLiteral("deleted_at"), QJsonValue::Null } } };
        rows.categories = { { { QStringLiteral("id"), id(400) },
            { QStringLiteral("name"), QStringLiteral("试剂") },
            { QStringLiteral("is_active"), true } } };
        rows.placements = { { { QStringLiteral("id"), id(500) },
            { QStringLiteral("item_id"), id(300) },
            { QStringLiteral("space_node_id"), id(200) },
            { QStringLiteral("quantity"), 2 },
            { QStringLiteral("closed_at"), QJsonValue::Null } } };
        const auto snapshot = ArchiveSnapshot::assemble(BuildingA, rows);
        const QByteArray text = QJsonDocument(snapshot->toJson()).toJson(QJsonDocument::Compact);
        // The reference hash is built from the building id as UTF-8, one newline, then the compact
        // text.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(BuildingA.toUtf8());
        hash.addData(QByteArrayView("\n"));
        hash.addData(text);
        QCOMPARE(snapshot->digest(), hash.result());
        // The size is counted in UTF-8 bytes, so the multi-byte characters above make it differ
        // from the character count.
        QCOMPARE(snapshot->jsonSize(), text.size());
        QCOMPARE(snapshot->items().size(), 2);
        QCOMPARE(snapshot->placements().size(), 1);
        // Confirms that the plain second item is in the hashed text, not only the item with
        // escapes.
        QVERIFY(text.contains("Beaker"));
    }
};

QTEST_GUILESS_MAIN(TestArchiveSnapshot)
#include "TestArchiveSnapshot.moc"
