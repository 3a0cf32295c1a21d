/*
 * Exercises DialogFrame, the modal frame that puts a heading label and a close button around
 * content given through setContent(). The helpers build a content widget of a label, a button with
 * autoDefault off and a named line edit. They also show a dialog and wait until it is active, so
 * focus and key tests run against an active window. Tests cover which widget gets focus on each
 * opening, how Escape is routed between stacked dialogs and local-escape marks, how setBusy()
 * blocks every close path, and how a close action takes over closing.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "gui/common/DialogFrame.h"

namespace {

/** A body with a label, a button and a field, in that order. */
QWidget* body(const QString& fieldName)
{
    auto* content = new QWidget;
    auto* label = new QLabel(QStringLiteral("名称"), content);
    auto* action = new QPushButton(QStringLiteral("操作"), content);
    // With autoDefault off, Return in the field cannot click this button, which
    // enterInAFieldDoesNotClose relies on.
    action->setAutoDefault(false);
    auto* field = new QLineEdit(content);
    // The object name is how tests reach this field with findChild.
    field->setObjectName(fieldName);
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(label);
    layout->addWidget(action);
    layout->addWidget(field);
    return content;
}

bool openAndWait(DialogFrame& dialog)
{
    dialog.show();
    // Activation is forced so that qWaitForWindowActive does not depend on the window system
    // granting focus on its own.
    QApplication::setActiveWindow(&dialog);
    return QTest::qWaitForWindowActive(&dialog);
}

void escape(QWidget* target)
{
    QTest::keyClick(target, Qt::Key_Escape);
}

} // namespace

class TestDialogFrame : public QObject
{
    Q_OBJECT

private slots:
    void headingAndCloseButton()
    {
        DialogFrame dialog(QStringLiteral("<b>编辑物品</b>"));
        QVERIFY(dialog.isModal());
        auto* heading = dialog.findChild<QLabel*>(QStringLiteral("dialogHeading"));
        QCOMPARE(heading->text(), QStringLiteral("<b>编辑物品</b>"));
        // The heading uses plain text, so markup in the title is shown literally rather than
        // rendered.
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.findChild<QPushButton*>(QStringLiteral("dialogClose"))->text(), QStringLiteral("关闭"));
    }

    void focusGoesToTheFirstFieldOnEveryOpening()
    {
        DialogFrame dialog(QStringLiteral("编辑位置"));
        auto* content = new QWidget;
        auto* disabled = new QLineEdit(content);
        disabled->setEnabled(false);
        auto* action = new QPushButton(QStringLiteral("操作"), content);
        auto* box = new QCheckBox(content);
        auto* later = new QLineEdit(content);
        auto* layout = new QVBoxLayout(content);
        // The disabled field and the button come before the checkbox, and the checkbox is still
        // expected to get focus, so both are passed over.
        layout->addWidget(disabled);
        layout->addWidget(action);
        layout->addWidget(box);
        layout->addWidget(later);
        dialog.setContent(content);
        QVERIFY(openAndWait(dialog));
        QTRY_VERIFY(box->hasFocus());

        // Moving focus elsewhere before dismiss() shows that the next opening resets focus instead
        // of restoring the last focused widget.
        later->setFocus();
        dialog.dismiss();
        QVERIFY(openAndWait(dialog));
        QTRY_VERIFY(box->hasFocus());
    }

    void escapeClosesOnlyTheTopMostDialog()
    {
        DialogFrame outer(QStringLiteral("外层"));
        outer.setContent(body(QStringLiteral("outerField")));
        QVERIFY(openAndWait(outer));
        auto* outerField = outer.findChild<QLineEdit*>(QStringLiteral("outerField"));
        QTRY_VERIFY(outerField->hasFocus());

        // inner has outer as its parent and is shown second, which makes it the top-most dialog.
        DialogFrame inner(QStringLiteral("内层"), &outer);
        inner.setContent(body(QStringLiteral("innerField")));
        QVERIFY(openAndWait(inner));
        auto* innerField = inner.findChild<QLineEdit*>(QStringLiteral("innerField"));
        QTRY_VERIFY(innerField->hasFocus());

        // A key that reaches the lower dialog while the upper one is open closes nothing.
        escape(outerField);
        QVERIFY(outer.isVisible());
        QVERIFY(inner.isVisible());

        escape(innerField);
        QVERIFY(!inner.isVisible());
        QVERIFY(outer.isVisible());

        // outer is reactivated after inner has closed, so that the next Escape goes to an active
        // window.
        QVERIFY(openAndWait(outer));
        escape(outerField);
        QVERIFY(!outer.isVisible());
    }

    void localEscapeKeepsTheKeyInside_data()
    {
        // onField marks the field itself, onContainer marks its parent, and closes is the expected
        // result of pressing Escape in the field.
        QTest::addColumn<bool>("onField");
        QTest::addColumn<bool>("onContainer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("plain field") << false << false << true;
        QTest::newRow("marked field") << true << false << false;
        QTest::newRow("field inside a marked element") << false << true << false;
    }

    void localEscapeKeepsTheKeyInside()
    {
        QFETCH(bool, onField);
        QFETCH(bool, onContainer);
        QFETCH(bool, closes);
        DialogFrame dialog(QStringLiteral("扫码定位"));
        QWidget* content = body(QStringLiteral("field"));
        auto* field = content->findChild<QLineEdit*>(QStringLiteral("field"));
        if (onField) {
            field->setProperty(DialogFrame::LOCAL_ESCAPE_PROPERTY, true);
        }
        if (onContainer) {
            // The literal name has to match DialogFrame::LOCAL_ESCAPE_PROPERTY for this row to
            // pass, and a marked ancestor counts as much as a marked field.
            content->setProperty("localEscape", true);
        }
        dialog.setContent(content);
        QVERIFY(openAndWait(dialog));
        QTRY_VERIFY(field->hasFocus());
        escape(field);
        // Visibility is negated, so a value of true for closes means Escape dismissed the dialog.
        QCOMPARE(!dialog.isVisible(), closes);
    }

    void busyKeepsTheDialogOpen()
    {
        DialogFrame dialog(QStringLiteral("移动物品"));
        dialog.setContent(body(QStringLiteral("field")));
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("field"));
        auto* close = dialog.findChild<QPushButton*>(QStringLiteral("dialogClose"));
        // Counting rejected shows that no close path rejected while busy, and that exactly one did
        // once busy was cleared.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QVERIFY(openAndWait(dialog));
        dialog.setBusy(true);
        QVERIFY(!close->isEnabled());

        escape(field);
        QVERIFY(dialog.isVisible());
        // The window's own close control asks the same way.
        dialog.close();
        QVERIFY(dialog.isVisible());
        // requestClose() is the programmatic path, and busy refuses it as well.
        dialog.requestClose();
        QVERIFY(dialog.isVisible());
        QCOMPARE(rejected.count(), 0);

        dialog.setBusy(false);
        QVERIFY(close->isEnabled());
        escape(field);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(rejected.count(), 1);
    }

    void busyDialogConsumesEscape()
    {
        // Escape on a busy dialog must not reach the dialog beneath it.
        DialogFrame outer(QStringLiteral("外层"));
        QVERIFY(openAndWait(outer));
        DialogFrame inner(QStringLiteral("内层"), &outer);
        inner.setContent(body(QStringLiteral("field")));
        QVERIFY(openAndWait(inner));
        inner.setBusy(true);
        // The event is sent directly instead of through QTest so its accepted flag can be read
        // back: a busy dialog must accept Escape, not just leave it unhandled.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(inner.findChild<QLineEdit*>(QStringLiteral("field")), &press);
        QVERIFY(press.isAccepted());
        QVERIFY(inner.isVisible());
        QVERIFY(outer.isVisible());
    }

    void closeActionDecides()
    {
        DialogFrame dialog(QStringLiteral("核实位置"));
        dialog.setContent(body(QStringLiteral("field")));
        int asked = 0;
        // Once a close action is set, Escape and the close button each call it instead of closing.
        dialog.setCloseAction([&asked]() {
            ++asked;
        });
        QVERIFY(openAndWait(dialog));
        escape(dialog.findChild<QLineEdit*>(QStringLiteral("field")));
        dialog.findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
        // There are two calls, one from Escape and one from the button, and the dialog stays open
        // because the action does nothing.
        QCOMPARE(asked, 2);
        QVERIFY(dialog.isVisible());

        // An action that calls dismiss() closes the dialog, which shows that closing is left
        // entirely to the action.
        dialog.setCloseAction([&dialog]() {
            dialog.dismiss();
        });
        dialog.findChild<QPushButton*>(QStringLiteral("dialogClose"))->click();
        QVERIFY(!dialog.isVisible());
    }

    void enterInAFieldDoesNotClose()
    {
        DialogFrame dialog(QStringLiteral("编辑物品"));
        dialog.setContent(body(QStringLiteral("field")));
        QVERIFY(openAndWait(dialog));
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("field"));
        QTRY_VERIFY(field->hasFocus());
        // Return in a line edit must neither accept nor close the dialog.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
    }
};

QTEST_MAIN(TestDialogFrame)
#include "TestDialogFrame.moc"
