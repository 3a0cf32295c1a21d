/*
 * Checks that errorMessage() and gateLineText() turn server error codes and gate states into
 * user-facing messages. The data table feeds each code to both functions, and their results must
 * agree. Known codes get their own text, while anything else falls back to one generic message,
 * including an SQLSTATE, a lowercase spelling or an empty string. Another test installs an
 * OverrideTranslator to show that messages pass through the application's translators, and a last
 * test checks the text of the remaining gate kinds.
 */
#include <QCoreApplication>
#include <QTest>

#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"
#include "gui/common/ErrorMessages.h"

class TestErrorMessages : public QObject
{
    Q_OBJECT

private slots:
    void codes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("version conflict") << "VERSION_CONFLICT"
                                          << "这条记录已被其他操作更新。请刷新后重新确认。";
        QTest::newRow("path changed") << "PATH_CHANGED"
                                      << "位置路径已改变，请刷新后重新选择位置。";
        QTest::newRow("depth") << "SPACE_DEPTH_LIMIT"
                               << "位置层级过深，请调整位置结构。";
        QTest::newRow("unknown application code") << "SOMETHING_NEW"
                                                  << "操作未完成，请检查填写内容和连接后重试。";
        // A five-digit database state is not an application code, so it gets the fallback.
        QTest::newRow("sqlstate instead of a code") << "23505"
                                                    << "操作未完成，请检查填写内容和连接后重试。";
        // Matching is exact, so the lowercase spelling of a known code still gets the fallback.
        QTest::newRow("case matters") << "version_conflict"
                                      << "操作未完成，请检查填写内容和连接后重试。";
        QTest::newRow("empty") << ""
                               << "操作未完成，请检查填写内容和连接后重试。";
    }

    void codes()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QCOMPARE(errorMessage(code), message);
        // A Refused gate line carries the code and must read the same as errorMessage gives for
        // that code.
        QCOMPARE(gateLineText(GateLine { GateLine::Kind::Refused, code }), message);
    }

    void messagesPassThroughTheOverrides()
    {
        InterfaceTexts texts;
        OverrideTranslator translator(texts);
        QCoreApplication::installTranslator(&translator);
        // Overrides are keyed by the built-in message text, not by the code, so the default text
        // for NOT_FOUND is what gets replaced.
        texts.apply(QJsonObject { { QStringLiteral("记录不存在或你无权访问。"), QStringLiteral("找不到这条记录。") },
                        { QStringLiteral("已保存，资料已更新。"), QStringLiteral("好了。") } },
            2);
        QCOMPARE(errorMessage(QStringLiteral("NOT_FOUND")), QStringLiteral("找不到这条记录。"));
        QCOMPARE(gateLineText(GateLine { GateLine::Kind::Saved, {} }), QStringLiteral("好了。"));
        QCoreApplication::removeTranslator(&translator);
    }

    void gateLines()
    {
        // A default-constructed gate line has nothing to show and yields an empty string.
        QCOMPARE(gateLineText(GateLine {}), QString());
        QCOMPARE(gateLineText(GateLine { GateLine::Kind::OpenNoAnswer, {} }),
            QStringLiteral("提交结果待确认。恢复连接后，使用原请求核对结果。"));
        QCOMPARE(gateLineText(GateLine { GateLine::Kind::NotCurrent, {} }),
            QStringLiteral("请先恢复连接并刷新档案，再保存本次操作。"));
    }
};

QTEST_GUILESS_MAIN(TestErrorMessages)
#include "TestErrorMessages.moc"
