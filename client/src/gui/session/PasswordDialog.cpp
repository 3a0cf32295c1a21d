/*
 * A modal dialog that collects an account and a password for the account menu. prepare() resets it
 * for each opening. Typing re-runs updateState, which enables the submit button. Submitting emits
 * submitted with the typed values; the dialog does not sign in itself. The owner drives the busy
 * and disabled states through setBusy and setMenuDisabled, and both feed the same updateState.
 */
#include "gui/session/PasswordDialog.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/PlainLabel.h"

PasswordDialog::PasswordDialog(QWidget* parent)
    : QDialog(parent)
    , m_fields(this)
{
    setObjectName(QStringLiteral("passwordDialog"));
    setModal(true);
    m_account = m_fields.account();
    m_password = m_fields.password();
    m_message = alertLabel(this, QStringLiteral("error"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Without auto-default, focusing Cancel does not make it the button Enter presses, so Enter
    // stays on submit.
    m_cancel->setAutoDefault(false);
    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_fields.layout());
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
    // The password is emptied on every prepare, so an earlier attempt's password never carries
    // over into the next opening.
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
    m_fields.applyTexts();
    m_cancel->setText(tr("取消"));
    updateState();
}

void PasswordDialog::updateState()
{
    m_submit->setText(m_busy ? tr("正在登录…") : tr("登录并切换"));
    const bool ready = m_fields.isComplete();
    // When the menu is disabled, only submit is blocked and the fields stay editable; busy locks
    // both the fields and submit.
    m_submit->setEnabled(!m_busy && !m_menuDisabled && ready);
    m_fields.setEnabled(!m_busy);
}

void PasswordDialog::submit()
{
    // The emit is guarded by the same enabled state that updateState computes, so nothing is
    // submitted while busy, disabled or incomplete.
    if (!m_submit->isEnabled()) {
        return;
    }
    emit submitted(m_account->text(), m_password->text());
}
