/*
 * Builds the shared modal dialog frame: a bold heading row with a close button, above one
 * replaceable body widget. The close button, reject() and the cancel key all lead to
 * requestClose(), which does nothing while busy and otherwise runs the owner's close action or
 * dismisses the dialog. The cancel key is always consumed, but it only closes the dialog when the
 * dialog is the active modal widget and its focus is not inside a widget with the local-escape
 * property. Each show that the program triggers moves the focus to the first usable input field.
 */
#include "gui/common/DialogFrame.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Only these input kinds count as fields for the first focus, so buttons such as the close button
// never receive it.
bool isField(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QCheckBox*>(widget)
        || qobject_cast<const QRadioButton*>(widget);
}

} // namespace

DialogFrame::DialogFrame(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dialogFrame"));
    setModal(true);

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("dialogHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    // The heading is 1.2 times the inherited size, for example 10 pt becomes 12 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    m_heading->setFont(headingFont);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("dialogClose"));
    // Enter in a field must never close the dialog.
    m_close->setAutoDefault(false);
    auto* headingRow = new QHBoxLayout;
    headingRow->addWidget(m_heading, 1);
    headingRow->addWidget(m_close, 0, Qt::AlignTop);

    m_layout = new QVBoxLayout(this);
    m_layout->addLayout(headingRow);

    connect(m_close, &QPushButton::clicked, this, &DialogFrame::requestClose);
    setTitle(title);
    applyTexts();
}

QString DialogFrame::title() const
{
    return m_heading->text();
}

void DialogFrame::setTitle(const QString& title)
{
    m_heading->setText(title);
    setWindowTitle(title);
    setAccessibleName(title);
}

bool DialogFrame::isBusy() const
{
    return m_busy;
}

void DialogFrame::setBusy(bool busy)
{
    m_busy = busy;
    m_close->setEnabled(!busy);
}

void DialogFrame::setContent(QWidget* content)
{
    if (m_content == content) {
        return;
    }
    // The old body and its children are deleted, and passing nullptr leaves the frame without a
    // body; the early return above keeps a body that is set again from being deleted while still
    // in use.
    delete m_content;
    m_content = content;
    if (content) {
        content->setParent(this);
        m_layout->addWidget(content, 1);
        // The body comes after the heading in tab order, whenever it was made.
        setTabOrder(m_close, content);
    }
}

void DialogFrame::setCloseAction(std::function<void()> action)
{
    m_closeAction = std::move(action);
}

void DialogFrame::dismiss()
{
    // This calls done() directly because reject() is overridden to run the close action again, so
    // an action that called reject() would loop back into itself.
    QDialog::done(QDialog::Rejected);
}

void DialogFrame::requestClose()
{
    if (m_busy) {
        return;
    }
    if (m_closeAction) {
        // The action alone decides whether the dialog ends; if it returns without calling
        // dismiss() or done(), the dialog stays open.
        m_closeAction();
    } else {
        dismiss();
    }
}

void DialogFrame::reject()
{
    requestClose();
}

void DialogFrame::keyPressEvent(QKeyEvent* event)
{
    // Other keys go to QDialog, which keeps its default handling of Enter and of the default
    // button.
    if (!event->matches(QKeySequence::Cancel)) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A dialog below another one only sees the key when it is sent to it directly; it is
    // consumed there so it reaches no window behind.
    event->accept();
    if (!isTopMost() || m_busy || isInsideLocalEscape()) {
        return;
    }
    requestClose();
}

void DialogFrame::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example restoring a minimized
    // window, so the user's current focus is kept in that case.
    if (!event->spontaneous()) {
        focusFirstField();
    }
}

void DialogFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QDialog::changeEvent(event);
}

bool DialogFrame::isTopMost() const
{
    // A dialog covered by another modal dialog is not the active modal widget, so it ignores the
    // cancel key.
    return QApplication::activeModalWidget() == this;
}

bool DialogFrame::isInsideLocalEscape() const
{
    // The dialog's own focus widget: where the key came from when it reached the dialog.
    for (const QWidget* widget = focusWidget(); widget && widget != this; widget = widget->parentWidget()) {
        if (widget->property(LOCAL_ESCAPE_PROPERTY).toBool()) {
            return true;
        }
    }
    return false;
}

void DialogFrame::focusFirstField()
{
    // The chain starts after the dialog and stops when it wraps back to it; isAncestorOf skips
    // widgets of other windows, and the TabFocus check skips widgets that take focus only by
    // click. If no field qualifies, the focus is left unchanged.
    for (QWidget* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (isField(widget) && isAncestorOf(widget) && widget->isVisibleTo(this) && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void DialogFrame::applyTexts()
{
    m_close->setText(tr("关闭"));
}
