#pragma once

#include <QCoreApplication>

class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

/**
 * The "账号" and "密码" fields that the sign-in form and the password dialog share: an account
 * field taking at most ten digits, and a password field. The widgets belong to `parent`.
 */
class CredentialFields final
{
    Q_DECLARE_TR_FUNCTIONS(CredentialFields)

public:
    explicit CredentialFields(QWidget* parent);

    QFormLayout* layout() const
    {
        return m_layout;
    }
    QLineEdit* account() const
    {
        return m_account;
    }
    QLineEdit* password() const
    {
        return m_password;
    }

    /** Ten digits and a password are typed: a sign-in may be tried. */
    bool isComplete() const;
    void setEnabled(bool enabled);
    /** Re-applies the labels' texts, after a change of the interface texts. */
    void applyTexts();

private:
    QFormLayout* m_layout = nullptr;
    QLabel* m_accountLabel = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_password = nullptr;
};
