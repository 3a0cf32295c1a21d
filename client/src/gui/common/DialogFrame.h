#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

/**
 * The frame of every dialog: a modal dialog with a heading (the title) and a button "关闭".
 *
 * - On every opening the focus moves to the first line edit, spin box, combo box, check box,
 *   radio button or text area of the content (in focus-chain order) that can take it.
 * - Escape and the platform's cancel gesture, the close button and the window's own close
 *   control run the close action, but only for the top-most open modal dialog and never
 *   while busy; while busy the close button is disabled and Escape is consumed without
 *   closing.
 * - A widget inside the dialog whose dynamic property `localEscape` is true (set it with
 *   `widget->setProperty("localEscape", true)`) keeps Escape to itself: a key pressed while the
 *   focus is on it or inside it never closes the dialog, even when the widget lets it pass.
 *
 * The title is shown as given (plain text); owners set it again when the interface texts change.
 */
class DialogFrame : public QDialog
{
    Q_OBJECT

public:
    /** The name of the dynamic property that keeps Escape inside a widget. */
    static constexpr const char* LOCAL_ESCAPE_PROPERTY = "localEscape";

    explicit DialogFrame(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);

    bool isBusy() const;
    void setBusy(bool busy);

    /** The body under the heading; the frame takes ownership and deletes any previous body. */
    void setContent(QWidget* content);
    QWidget* content() const
    {
        return m_content;
    }

    /**
     * What closing means. Without one, closing rejects the dialog. An action that decides to
     * close ends the dialog with dismiss() (or done()/accept()), never with reject() or close(),
     * which would ask again.
     */
    void setCloseAction(std::function<void()> action);
    /** Ends the dialog as rejected without asking the close action. */
    void dismiss();

    /** Asks to close as Escape does: nothing while busy; else the close action runs. */
    void requestClose();

public slots:
    /** Routed to requestClose(), so the window's close control obeys the busy flag. */
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isTopMost() const;
    bool isInsideLocalEscape() const;
    void focusFirstField();
    void applyTexts();

    QLabel* m_heading = nullptr;
    QPushButton* m_close = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    std::function<void()> m_closeAction;
    bool m_busy = false;
};
