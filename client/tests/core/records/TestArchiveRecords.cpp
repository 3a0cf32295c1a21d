/*
 * Tests the value types that wrap single archive rows read from JSON, along with record-id and
 * check-time validation and the Chinese collator. Each wrapper is built from one QJsonObject and
 * exposes typed getters. When a column is missing, mistyped or malformed, a getter falls back to a
 * default such as Pending, 0 or a null string, while row() still returns the raw stored object.
 * Most slots pair a _data table with a checker that fetches its columns by name.
 */
#include <QJsonDocument>
#include <QTest>

#include "core/common/ZhCollator.h"
#include "core/records/CheckTime.h"
#include "core/records/HistoryEvent.h"
#include "core/records/Item.h"
#include "core/records/Placement.h"
#include "core/records/RecordId.h"
#include "core/records/Space.h"

// Registering the enum lets it serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(Placement::LocationState)

namespace {

// Parses JSON text into an object; on a parse error or non-object input QJsonDocument gives an
// empty object, so the row reads as {}.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TestArchiveRecords : public QObject
{
    Q_OBJECT

private slots:
    // Only the lowercase, hyphenated 8-4-4-4-12 hex form is accepted. Upper case, braces, missing
    // or moved hyphens, non-hex, a wrong length, empty text and full-width digits are all
    // rejected.
    void recordIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower-case uuid") << QStringLiteral("0f1e2d3c-4b5a-4969-8877-66554433aabb") << true;
        QTest::newRow("upper-case hex") << QStringLiteral("0F1E2D3C-4B5A-4969-8877-66554433AABB") << false;
        QTest::newRow("braces") << QStringLiteral("{0f1e2d3c-4b5a-4969-8877-66554433aabb}") << false;
        QTest::newRow("no hyphens") << QStringLiteral("0f1e2d3c4b5a4969887766554433aabb") << false;
        QTest::newRow("hyphen misplaced") << QStringLiteral("0f1e2d3c4-b5a-4969-8877-66554433aabb") << false;
        QTest::newRow("not hex") << QStringLiteral("0f1e2d3c-4b5a-4969-8877-66554433aabg") << false;
        QTest::newRow("one short") << QStringLiteral("0f1e2d3c-4b5a-4969-8877-66554433aab") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("full-width digit") << QStringLiteral("0f1e2d3c-4b5a-4969-8877-66554433aab１") << false;
    }

    void recordIds()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isRecordId(text), valid);
    }

    // Accepted form: date, 'T', time, an optional non-empty fraction, then a mandatory Z or ±hh:mm
    // offset. Calendar rules apply: a leap day needs a year divisible by 4 and not by 100, unless
    // by 400, and hour 24 and second 60 are refused.
    void checkTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("utc") << QStringLiteral("2025-03-04T05:06:07Z") << true;
        QTest::newRow("fraction and offset") << QStringLiteral("2025-03-04T23:59:59.123456+08:00") << true;
        QTest::newRow("negative offset") << QStringLiteral("2025-03-04T00:00:00-05:30") << true;
        QTest::newRow("leap day of a leap year") << QStringLiteral("2024-02-29T12:00:00Z") << true;
        QTest::newRow("leap day of 2000") << QStringLiteral("2000-02-29T12:00:00Z") << true;
        QTest::newRow("leap day of 1900") << QStringLiteral("1900-02-29T12:00:00Z") << false;
        QTest::newRow("leap day of a common year") << QStringLiteral("2023-02-29T12:00:00Z") << false;
        QTest::newRow("april 31") << QStringLiteral("2025-04-31T12:00:00Z") << false;
        QTest::newRow("month 13") << QStringLiteral("2025-13-01T12:00:00Z") << false;
        QTest::newRow("hour 24") << QStringLiteral("2025-03-04T24:00:00Z") << false;
        QTest::newRow("second 60") << QStringLiteral("2025-03-04T23:59:60Z") << false;
        QTest::newRow("no offset") << QStringLiteral("2025-03-04T05:06:07") << false;
        QTest::newRow("offset without colon") << QStringLiteral("2025-03-04T05:06:07+0800") << false;
        QTest::newRow("empty fraction") << QStringLiteral("2025-03-04T05:06:07.Z") << false;
        QTest::newRow("space separator") << QStringLiteral("2025-03-04 05:06:07Z") << false;
        QTest::newRow("trailing text") << QStringLiteral("2025-03-04T05:06:07Zx") << false;
        QTest::newRow("other script digits") << QStringLiteral("２０２５-03-04T05:06:07Z") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void checkTimes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(CheckTime::isValid(text), valid);
        // isValid and toMsecsSinceEpoch must agree on every row, so an invalid text never yields
        // an instant.
        QCOMPARE(CheckTime::toMsecsSinceEpoch(text).has_value(), valid);
    }

    void checkTimeInstant()
    {
        // The +08:00 offset is subtracted to reach UTC (13:06 becomes 05:06). The fraction .1239
        // becomes 123 ms, truncated rather than rounded to 124.
        QCOMPARE(CheckTime::toMsecsSinceEpoch(QStringLiteral("2025-03-04T13:06:07.1239+08:00")),
            QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC).toMSecsSinceEpoch());
    }

    void locationStates_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<Placement::LocationState>("state");
        QTest::newRow("verified") << QStringLiteral(R"({"location_state":"verified"})")
                                  << Placement::LocationState::Verified;
        QTest::newRow("not found") << QStringLiteral(R"({"location_state":"not_found"})")
                                   << Placement::LocationState::NotFound;
        QTest::newRow("pending") << QStringLiteral(R"({"location_state":"pending"})")
                                 << Placement::LocationState::Pending;
        // Only the exact lowercase strings map to a state; empty, other-case and missing values
        // all fall back to Pending.
        QTest::newRow("empty") << QStringLiteral(R"({"location_state":""})") << Placement::LocationState::Pending;
        QTest::newRow("other case") << QStringLiteral(R"({"location_state":"VERIFIED"})")
                                    << Placement::LocationState::Pending;
        QTest::newRow("missing") << QStringLiteral("{}") << Placement::LocationState::Pending;
    }

    void locationStates()
    {
        QFETCH(QString, row);
        QFETCH(Placement::LocationState, state);
        QCOMPARE(Placement(json(row.toUtf8().constData())).locationState(), state);
    }

    void invalidCheckTimeIsNoCheck()
    {
        // A check time naming a day that does not exist reads as no check at all, even though the
        // state column says verified.
        const Placement bad(json(R"({"checked_at":"2023-02-29T10:00:00Z","location_state":"verified"})"));
        QVERIFY(!bad.checkedAt());
        QVERIFY(!bad.checkedAtMsecs());
        // The row itself still carries the stored value.
        QCOMPARE(bad.row().value(QStringLiteral("checked_at")).toString(), QStringLiteral("2023-02-29T10:00:00Z"));
        const Placement good(json(R"({"checked_at":"2024-02-29T10:00:00Z"})"));
        QCOMPARE(good.checkedAt(), QStringLiteral("2024-02-29T10:00:00Z"));
        // A JSON null check time also gives no value.
        QVERIFY(!Placement(json(R"({"checked_at":null})")).checkedAt());
    }

    // version must be a JSON number with no fractional part and within the range doubles hold
    // exactly. Anything else, numeric text included, reads as 0.
    void numbersMustBeWhole_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<qint64>("version");
        QTest::newRow("whole") << QStringLiteral(R"({"version":7})") << qint64(7);
        QTest::newRow("fraction") << QStringLiteral(R"({"version":7.5})") << qint64(0);
        QTest::newRow("text") << QStringLiteral(R"({"version":"7"})") << qint64(0);
        QTest::newRow("beyond exact doubles") << QStringLiteral(R"({"version":1e300})") << qint64(0);
        QTest::newRow("missing") << QStringLiteral("{}") << qint64(0);
    }

    void numbersMustBeWhole()
    {
        QFETCH(QString, row);
        QFETCH(qint64, version);
        QCOMPARE(Item(json(row.toUtf8().constData())).version(), version);
    }

    void nullableColumns()
    {
        // A null category_id reads as a null string, and the tracking-mode text maps to its enum
        // value.
        const Item unclassified(json(R"({"category_id":null,"tracking_mode":"quantity"})"));
        QVERIFY(unclassified.categoryId().isNull());
        QCOMPARE(unclassified.trackingMode(), Item::TrackingMode::Quantity);
        const Space root(json(R"({"id":"a","parent_id":null,"path_ids":["a"]})"));
        QVERIFY(root.parentId().isNull());
        const Space child(json(R"({"id":"b","parent_id":"a","path_ids":["a","b"]})"));
        // liesUnder is true for any id in path_ids, the node's own id included, so a node lies
        // under itself.
        QVERIFY(child.liesUnder(QStringLiteral("a")));
        QVERIFY(child.liesUnder(QStringLiteral("b")));
        QVERIFY(!root.liesUnder(QStringLiteral("b")));
    }

    void historyKinds()
    {
        // The known-kind list has 29 entries, so adding a kind means updating this count.
        QCOMPARE(HistoryEvent::knownKinds().size(), 29);
        // An unrecognised kind is kept verbatim and only flagged as unknown.
        const HistoryEvent unknown(json(R"({"kind":"something_new"})"));
        QVERIFY(!unknown.isKnownKind());
        QCOMPARE(unknown.kind(), QStringLiteral("something_new"));
        QVERIFY(HistoryEvent(json(R"({"kind":"space_parent_inserted"})")).isKnownKind());
    }

    // An event is correctable only when correction_mode and correction_parent_id are both null or
    // absent. A set mode marks an already corrected event, and a parent id marks a step of a
    // correction.
    void correctionsAreOfferedOnce_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("correctable");
        QTest::newRow("plain") << QStringLiteral(R"({"correction_mode":null,"correction_parent_id":null})") << true;
        QTest::newRow("columns absent") << QStringLiteral("{}") << true;
        QTest::newRow("corrected") << QStringLiteral(R"({"correction_mode":"undo"})") << false;
        QTest::newRow("a correction's step")
            << QStringLiteral(R"({"correction_parent_id":"0f1e2d3c-4b5a-4969-8877-66554433aabb"})") << false;
    }

    void correctionsAreOfferedOnce()
    {
        QFETCH(QString, row);
        QFETCH(bool, correctable);
        QCOMPARE(HistoryEvent(json(row.toUtf8().constData())).canBeCorrected(), correctable);
    }

    void affectedItemsFromBothSnapshots()
    {
        // Ids from the before and after snapshots are merged without duplicates in first-seen
        // order: a and b from before, then c.
        const HistoryEvent event(json(R"({"before_snapshot":{"affected_item_ids":["a","b"]},
                                          "after_snapshot":{"affected_item_ids":["b","c"]}})"));
        QCOMPARE(
            event.affectedItemIds(), (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    }

    // In each row the first text must sort before the second, both through compare() and through
    // sort keys.
    void zhOrder_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Digit runs compare by numeric value, so 2 precedes 10, unlike plain code-point order.
        QTest::newRow("digit runs by value") << QStringLiteral("柜2") << QStringLiteral("柜10");
        // Han text orders by pinyin: 北 (bei) before 东 (dong), and 安 (an) before 冰 (bing) whatever
        // their radicals.
        QTest::newRow("pinyin") << QStringLiteral("北楼") << QStringLiteral("东楼");
        QTest::newRow("pinyin across radicals") << QStringLiteral("安全柜") << QStringLiteral("冰箱");
        // A string sorts before any longer string that starts with it.
        QTest::newRow("prefix first") << QStringLiteral("楼") << QStringLiteral("楼 / 柜");
    }

    void zhOrder()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const ZhCollator collator;
        QVERIFY(collator.compare(before, after) < 0);
        QVERIFY(collator.compare(after, before) > 0);
        // Sort keys must order the same way as compare(), so sorting by cached keys gives the same
        // result as sorting by compare().
        QVERIFY(collator.sortKey(before).compare(collator.sortKey(after)) < 0);
    }

    void zhOrderIgnoresCase()
    {
        // Latin letters compare equal regardless of case.
        QCOMPARE(ZhCollator().compare(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    }
};

QTEST_GUILESS_MAIN(TestArchiveRecords)
#include "TestArchiveRecords.moc"
