/*
 * Checks the main window's opening geometry and how its title reacts to interface text overrides.
 * Each title test installs an OverrideTranslator over an InterfaceTexts on the application before
 * building the window, then feeds override sets through apply() and reads the title back. The
 * window shows its short pre-start title until markStarted(). Overrides are looked up by the full
 * title text and take effect only after start.
 */
#include <QApplication>
#include <QTest>

#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"
#include "gui/browse/MainWindow.h"

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void opensAtItsSizeAndCannotShrink()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.objectName(), QStringLiteral("main"));
        // 1100 by 760 is the opening size, and 960 by 640 is the floor that the resize(500, 400)
        // below cannot go under.
        QCOMPARE(window.size(), QSize(1100, 760));
        QCOMPARE(window.minimumSize(), QSize(960, 640));
        window.resize(500, 400);
        QVERIFY(window.width() >= 960);
        QVERIFY(window.height() >= 640);
    }

    void titleFollowsTheTextsOnceStarted()
    {
        InterfaceTexts texts;
        OverrideTranslator translator(texts);
        QApplication::installTranslator(&translator);

        MainWindow window;
        // Before markStarted() the window carries its short pre-start title.
        QCOMPARE(window.windowTitle(), QStringLiteral("物品位置管理"));
        window.show();
        // markStarted() switches to the full title, and that text is the key the overrides below
        // must use.
        window.markStarted();
        QCOMPARE(window.windowTitle(), QStringLiteral("实验室物品位置与流转管理"));

        texts.apply(
            QJsonObject { { QStringLiteral("实验室物品位置与流转管理"), QStringLiteral("化学楼物品管理") } }, 2);
        // QTRY_COMPARE keeps polling the event loop, so the title may change only after apply()
        // has returned.
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("化学楼物品管理"));

        // A later empty set clears the override, and the built-in full title comes back.
        texts.apply(QJsonObject {}, 3);
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("实验室物品位置与流转管理"));
        QApplication::removeTranslator(&translator);
    }

    void titleOverridesAreNotAppliedBeforeStart()
    {
        InterfaceTexts texts;
        OverrideTranslator translator(texts);
        QApplication::installTranslator(&translator);
        // The override targets the pre-start title and is applied before the window exists, yet
        // the window still shows its built-in text.
        texts.apply(QJsonObject { { QStringLiteral("物品位置管理"), QStringLiteral("别的") } }, 2);
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("物品位置管理"));
        QApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
