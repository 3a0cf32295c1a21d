#pragma once

#include <QWidget>

#include "gui/session/CredentialFields.h"

class AccountSwitcher;
class QLabel;
class QLineEdit;
class QPushButton;

/**
 * "登录物品档案": account number and password. "登录" is usable once the account is ten
 * digits and a password is typed; any failure shows one message and keeps what was typed.
 */
class SignInForm : public QWidget
{
    Q_OBJECT

public:
    explicit SignInForm(AccountSwitcher& switcher, QWidget* parent = nullptr);

    /** The window's notice line, shown while the form has no error of its own. */
    void setNotice(const QString& notice);
    bool isBusy() const
    {
        return m_busy;
    }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void submit();
    void applyTexts();
    void updateState();

    AccountSwitcher& m_switcher;
    QLabel* m_heading = nullptr;
    CredentialFields m_fields;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_submit = nullptr;
    QString m_error;
    QString m_notice;
    bool m_busy = false;
};
