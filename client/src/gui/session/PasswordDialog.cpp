#include "gui/session/PasswordDialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "service/ServiceSettings.h"

PasswordDialog::PasswordDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("passwordDialog"));
    setModal(true);
    m_account = new QLineEdit(this);
    m_account->setObjectName(QStringLiteral("account"));
    m_account->setMaxLength(10);
    m_account->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_account));
    m_account->setInputMethodHints(Qt::ImhDigitsOnly);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("error"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b42318;"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setDefault(true);

    m_accountLabel = new QLabel(this);
    m_accountLabel->setBuddy(m_account);
    m_passwordLabel = new QLabel(this);
    m_passwordLabel->setBuddy(m_password);
    auto* form = new QFormLayout;
    form->addRow(m_accountLabel, m_account);
    form->addRow(m_passwordLabel, m_password);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &PasswordDialog::submit);
    connect(m_account, &QLineEdit::textChanged, this, &PasswordDialog::updateState);
    connect(m_password, &QLineEdit::textChanged, this, &PasswordDialog::updateState);
    applyTexts();
}

void PasswordDialog::prepare(const QString& account, const QString& message)
{
    m_account->setText(account);
    m_password->clear();
    setMessage(message);
}

void PasswordDialog::setMessage(const QString& message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

void PasswordDialog::setBusy(bool busy)
{
    m_busy = busy;
    updateState();
}

void PasswordDialog::setMenuDisabled(bool disabled)
{
    m_menuDisabled = disabled;
    updateState();
}

void PasswordDialog::focusPassword()
{
    m_password->setFocus(Qt::OtherFocusReason);
}

QString PasswordDialog::account() const
{
    return m_account->text();
}

QString PasswordDialog::password() const
{
    return m_password->text();
}

void PasswordDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QDialog::changeEvent(event);
}

void PasswordDialog::applyTexts()
{
    setWindowTitle(tr("登录其他账号"));
    m_accountLabel->setText(tr("账号"));
    m_passwordLabel->setText(tr("密码"));
    m_cancel->setText(tr("取消"));
    updateState();
}

void PasswordDialog::updateState()
{
    m_submit->setText(m_busy ? tr("正在登录…") : tr("登录并切换"));
    const bool ready = ServiceSettings::isAccountNumber(m_account->text()) && !m_password->text().isEmpty();
    m_submit->setEnabled(!m_busy && !m_menuDisabled && ready);
    m_account->setEnabled(!m_busy);
    m_password->setEnabled(!m_busy);
}

void PasswordDialog::submit()
{
    if (!m_submit->isEnabled()) {
        return;
    }
    emit submitted(m_account->text(), m_password->text());
}
