#pragma once

#include <QDialog>

#include "gui/session/CredentialFields.h"

class QLabel;
class QLineEdit;
class QPushButton;

/**
 * "登录其他账号": an account number and a password for signing in and switching at once.
 * It only collects input and shows state; the account menu runs the sign-in.
 */
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    /** Empties the password, fills the account and the message. */
    void prepare(const QString& account, const QString& message);
    void setMessage(const QString& message);
    void setBusy(bool busy);
    void setMenuDisabled(bool disabled);
    void focusPassword();

    QString account() const;
    QString password() const;
    QLineEdit* accountField() const
    {
        return m_account;
    }
    QLineEdit* passwordField() const
    {
        return m_password;
    }

signals:
    void submitted(const QString& account, const QString& password);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void updateState();
    void submit();

    CredentialFields m_fields;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_submit = nullptr;
    bool m_busy = false;
    bool m_menuDisabled = false;
};
