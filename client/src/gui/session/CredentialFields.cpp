/*
 * Builds the account and password fields, their labels and the form layout that both the sign-in
 * form and the password dialog embed; the widgets are parented to the caller's widget, and the
 * owner asks this helper whether the input is complete and enables or disables both fields
 * together.
 */
#include "gui/session/CredentialFields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "service/ServiceSettings.h"

CredentialFields::CredentialFields(QWidget* parent)
{
    m_account = new QLineEdit(parent);
    m_account->setObjectName(QStringLiteral("account"));
    // The length limit and the validator's pattern both cap the account at ten characters, and the
    // validator rejects any non-digit as it is typed.
    m_account->setMaxLength(10);
    m_account->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_account));
    m_account->setInputMethodHints(Qt::ImhDigitsOnly);
    m_password = new QLineEdit(parent);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);

    m_accountLabel = new QLabel(parent);
    m_accountLabel->setBuddy(m_account);
    m_passwordLabel = new QLabel(parent);
    m_passwordLabel->setBuddy(m_password);
    m_layout = new QFormLayout;
    m_layout->addRow(m_accountLabel, m_account);
    m_layout->addRow(m_passwordLabel, m_password);
    applyTexts();
}

bool CredentialFields::isComplete() const
{
    // The validator also accepts partial input of zero to ten digits, including an empty field, so
    // this check decides whether the account is whole.
    return ServiceSettings::isAccountNumber(m_account->text()) && !m_password->text().isEmpty();
}

void CredentialFields::setEnabled(bool enabled)
{
    m_account->setEnabled(enabled);
    m_password->setEnabled(enabled);
}

void CredentialFields::applyTexts()
{
    m_accountLabel->setText(tr("账号"));
    m_passwordLabel->setText(tr("密码"));
}
