#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "service/AuthSession.h"

class AccountSwitcher;
class PasswordDialog;
class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SavedAccountStore;

/**
 * The account menu of the top bar: a trigger with the signed-in name, a panel listing the
 * accounts remembered on this machine (switch, remove), "登录其他账号" and "退出当前账号".
 * One action at a time; while one runs the menu is busy and every control waits.
 */
class AccountMenu : public QWidget
{
    Q_OBJECT

public:
    AccountMenu(SavedAccountStore& store, AccountSwitcher& switcher, QWidget* parent = nullptr);
    ~AccountMenu() override;

    void setSession(const std::optional<AuthSession>& session);
    /** The profile's display name; empty when not known. */
    void setDisplayName(const QString& name);
    /** Disabled by the window (dialogs, submissions, …). */
    void setMenuDisabled(bool disabled);

    bool isBusy() const
    {
        return m_busy;
    }
    bool isPanelOpen() const;
    QString shownName() const;

    QToolButton* trigger() const
    {
        return m_trigger;
    }
    QFrame* panel() const
    {
        return m_panel;
    }
    PasswordDialog* passwordDialog() const
    {
        return m_dialog;
    }
    /** The panel's buttons in order, as keyboard navigation walks them. */
    QList<QAbstractButton*> panelButtons() const
    {
        return m_panelButtons;
    }

    void openPanel(bool focusLast = false);
    void closePanel(bool focusTrigger);

signals:
    /** True while an action other than sign-out runs. */
    void accountBusyChanged(bool busy);
    void signOutRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyTexts();
    void rebuildPanel();
    void updateState();
    void placePanel();
    void togglePanel();
    void loadStore();
    void runAction(bool reportsBusy, std::function<void(std::function<void(const QString& failure)>)> action);
    void choose(const QString& id, const QString& account);
    void remove(const QString& id);
    void openPasswordDialog(const QString& account, const QString& message, bool focusPassword);
    void submitPassword(const QString& account, const QString& password);
    void focusLater(std::function<QWidget*()> target, int attempts = 20);
    void focusAfterAction();
    bool isInsideMenu(QWidget* widget) const;
    void moveFocus(int key);

    SavedAccountStore& m_store;
    AccountSwitcher& m_switcher;
    std::optional<AuthSession> m_session;
    QString m_displayName;
    bool m_menuDisabled = false;
    bool m_busy = false;
    bool m_loadedOnce = false;
    QString m_message;

    QToolButton* m_trigger = nullptr;
    QFrame* m_panel = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_busyLabel = nullptr;
    QPushButton* m_other = nullptr;
    QPushButton* m_signOut = nullptr;
    QList<QAbstractButton*> m_panelButtons;
    QList<QAbstractButton*> m_rowButtons;
    PasswordDialog* m_dialog = nullptr;
};
