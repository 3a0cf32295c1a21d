/*
 * Tests InterfaceTexts, which holds whole-string label overrides keyed by the original text, and
 * OverrideTranslator, which sends Qt's translate() through those overrides. apply() takes a JSON
 * object that maps labels to replacements, a version, and optionally the raw bytes as received. It
 * returns whether anything changed, and each accepted apply emits changed() once. state() gives a
 * pointer-like handle to an immutable state holding the version and the overrides, and apply swaps
 * in a new state rather than editing the old one. lookup() returns the override for an exact key,
 * or the text unchanged when there is none.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"

class TestInterfaceTexts : public QObject
{
    Q_OBJECT

private slots:
    void withoutOverridesEveryTextStays()
    {
        // A fresh instance starts at version 1 with no overrides, so lookup echoes its input and
        // overrideFor gives a null string.
        InterfaceTexts texts;
        QCOMPARE(texts.lookup(QStringLiteral("物品档案")), QStringLiteral("物品档案"));
        QCOMPARE(texts.state()->version, 1);
        QVERIFY(texts.overrideFor(QStringLiteral("物品档案")).isNull());
    }

    // Only an exact, case-sensitive key hits: the " 条" key does not match "条", a trailing space or
    // a longer text containing a key misses, and "csv" misses the "CSV" key.
    void lookupMatchesWholeStringsOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact") << QStringLiteral("物品档案") << QStringLiteral("资产档案");
        QTest::newRow("fragment with space") << QStringLiteral(" 条") << QStringLiteral(" 项");
        QTest::newRow("fragment without space") << QStringLiteral("条") << QStringLiteral("条");
        QTest::newRow("trailing space") << QStringLiteral("物品档案 ") << QStringLiteral("物品档案 ");
        QTest::newRow("longer text") << QStringLiteral("全部物品档案") << QStringLiteral("全部物品档案");
        QTest::newRow("latin case") << QStringLiteral("csv") << QStringLiteral("csv");
        // An empty-string override is honoured and yields an empty string, unlike a missing key,
        // which echoes the input.
        QTest::newRow("empty override") << QStringLiteral("回收站") << QString();
        // The value given for this key is the number 3, not a string, so lookup behaves as if no
        // override existed.
        QTest::newRow("non-string value is no override") << QStringLiteral("刷新") << QStringLiteral("刷新");
    }

    void lookupMatchesWholeStringsOnly()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        InterfaceTexts texts;
        // Every row applies the same override set at version 2, and the return value is not
        // checked here.
        texts.apply(QJsonObject { { QStringLiteral("物品档案"), QStringLiteral("资产档案") },
                        { QStringLiteral(" 条"), QStringLiteral(" 项") },
                        { QStringLiteral("CSV"), QStringLiteral("表格") },
                        { QStringLiteral("回收站"), QStringLiteral("") },
                        { QStringLiteral("刷新"), 3 } },
            2);
        QCOMPARE(texts.lookup(text), expected);
    }

    void replacementRules()
    {
        InterfaceTexts texts;
        // Each apply() that returns true must add exactly one emission to this spy.
        QSignalSpy changed(&texts, &InterfaceTexts::changed);
        const QJsonObject labels { { QStringLiteral("刷新"), QStringLiteral("重新读取") } };

        QVERIFY(texts.apply(labels, 2));
        QCOMPARE(changed.count(), 1);
        // Identical record: no re-render.
        QVERIFY(!texts.apply(labels, 2));
        QCOMPARE(changed.count(), 1);
        // Same version, other labels: applied.
        QVERIFY(texts.apply(QJsonObject { { QStringLiteral("刷新"), QStringLiteral("更新") } }, 2));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(texts.lookup(QStringLiteral("刷新")), QStringLiteral("更新"));
        // Same labels, new version: applied.
        QVERIFY(texts.apply(QJsonObject { { QStringLiteral("刷新"), QStringLiteral("更新") } }, 3));
        QCOMPARE(texts.state()->version, 3);
        // Same content in another key order, as the service sent it, counts as a change.
        const QJsonObject two { { QStringLiteral("a"), QStringLiteral("1") },
            { QStringLiteral("b"), QStringLiteral("2") } };
        // When raw bytes are passed, they decide sameness, so the same object sent in two key
        // orders counts as two changes.
        QVERIFY(texts.apply(two, 4, QByteArrayLiteral("{\"a\":\"1\",\"b\":\"2\"}")));
        QVERIFY(texts.apply(two, 4, QByteArrayLiteral("{\"b\":\"2\",\"a\":\"1\"}")));
        // Five accepted applies: the first, the new labels, the new version and both byte orders;
        // the identical repeat added none.
        QCOMPARE(changed.count(), 5);
    }

    void stateIsReplacedWhole()
    {
        InterfaceTexts texts;
        texts.apply(QJsonObject { { QStringLiteral("刷新"), QStringLiteral("一") } }, 2);
        // The handle taken here still shows the old override after a later apply, which proves
        // apply replaces the state object instead of mutating it.
        const auto before = texts.state();
        texts.apply(QJsonObject { { QStringLiteral("刷新"), QStringLiteral("二") } }, 3);
        QCOMPARE(before->overrides.value(QStringLiteral("刷新")), QStringLiteral("一"));
        QCOMPARE(texts.state()->overrides.value(QStringLiteral("刷新")), QStringLiteral("二"));
    }

    void trFollowsTheOverrides()
    {
        InterfaceTexts texts;
        // The translator reads texts live, so overrides applied after it is installed take effect
        // without reinstalling it.
        OverrideTranslator translator(texts);
        QCoreApplication::installTranslator(&translator);
        // With no overrides yet, translate returns the source text unchanged.
        QCOMPARE(
            QCoreApplication::translate("Any", "实验室物品位置与流转管理"), QStringLiteral("实验室物品位置与流转管理"));

        texts.apply(QJsonObject { { QStringLiteral("实验室物品位置与流转管理"), QStringLiteral("二号楼物品") },
                        { QStringLiteral("未分类"), QStringLiteral("") } },
            2);
        QCOMPARE(QCoreApplication::translate("Any", "实验室物品位置与流转管理"), QStringLiteral("二号楼物品"));
        // The context is ignored, so the same source text gets the override under any context.
        QCOMPARE(QCoreApplication::translate("Other", "实验室物品位置与流转管理"), QStringLiteral("二号楼物品"));
        // An empty override reaches translate as an empty string rather than falling back to the
        // source text.
        QCOMPARE(QCoreApplication::translate("Any", "未分类"), QString());
        QCOMPARE(QCoreApplication::translate("Any", "分类不可用"), QStringLiteral("分类不可用"));
        // The translator lives on the stack, so it must be removed before the slot returns or the
        // application would keep a dangling pointer.
        QCoreApplication::removeTranslator(&translator);
    }
};

// The GUI-less main still creates a QCoreApplication, which installTranslator needs.
QTEST_GUILESS_MAIN(TestInterfaceTexts)
#include "TestInterfaceTexts.moc"
