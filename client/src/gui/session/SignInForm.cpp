/*
 * The full-page sign-in form: a heading, the shared credential fields, one message line and a
 * submit button, centred in a box at most 380 pixels wide. Enter in either field, or a click,
 * calls submit. submit marks the form busy and hands the credentials to the account switcher. The
 * switcher's callback clears busy and then either records an error or clears the password.
 * updateState is the one place that derives the button text, the enabling and the message from
 * m_busy, m_error and m_notice.
 */
#include "gui/session/SignInForm.h"

#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/common/PlainLabel.h"
#include "service/AccountSwitcher.h"

SignInForm::SignInForm(AccountSwitcher& switcher, QWidget* parent)
    : QWidget(parent)
    , m_switcher(switcher)
    , m_fields(this)
{
    setObjectName(QStringLiteral("signInForm"));
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    QFont headingFont = m_heading->font();
    // The heading is one and a half times the inherited point size, so 9 pt becomes 13.5 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setBold(true);
    m_heading->setFont(headingFont);

    m_account = m_fields.account();
    m_password = m_fields.password();

    m_message = alertLabel(this, QStringLiteral("error"));

    m_submit = new QPushButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    m_submit->setDefault(true);

    auto* box = new QWidget(this);
    box->setMaximumWidth(380);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(m_heading);
    inner->addLayout(m_fields.layout());
    inner->addWidget(m_message);
    inner->addWidget(m_submit);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    connect(m_account, &QLineEdit::textChanged, this, &SignInForm::updateState);
    connect(m_password, &QLineEdit::textChanged, this, &SignInForm::updateState);
    connect(m_account, &QLineEdit::returnPressed, this, &SignInForm::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &SignInForm::submit);
    connect(m_submit, &QPushButton::clicked, this, &SignInForm::submit);
    applyTexts();
}

void SignInForm::setNotice(const QString& notice)
{
    m_notice = notice;
    updateState();
}

void SignInForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Focus is deferred to the next event-loop turn, after the show completes, and the field is
    // the timer's context, so the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, m_account, [this]() {
        m_account->setFocus(Qt::OtherFocusReason);
    });
}

void SignInForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void SignInForm::applyTexts()
{
    m_heading->setText(tr("登录物品档案"));
    m_fields.applyTexts();
    updateState();
}

void SignInForm::updateState()
{
    m_submit->setText(m_busy ? tr("正在登录…") : tr("登录"));
    const bool ready = m_fields.isComplete();
    m_submit->setEnabled(!m_busy && ready);
    m_fields.setEnabled(!m_busy);
    // An error from the last attempt outranks the window's notice; once the error is cleared, the
    // notice shows again.
    const QString shown = m_error.isEmpty() ? m_notice : m_error;
    m_message->setText(shown);
    m_message->setVisible(!shown.isEmpty());
}

void SignInForm::submit()
{
    if (m_busy || !m_submit->isEnabled()) {
        return;
    }
    // The old error is cleared before the attempt, so the notice, if any, shows while signing in.
    m_error.clear();
    m_busy = true;
    updateState();
    m_switcher.login(m_account->text(),
        m_password->text(),
        this,
        [this](const std::optional<AuthSession>&, const std::optional<SwitchFailure>& failure) {
            m_busy = false;
            if (failure) {
                m_error = tr("登录未成功，请检查账号、密码和网络连接。");
            } else {
                // On success only the password is emptied; on failure both fields keep what was
                // typed, and focus returns to the password for another try.
                m_password->clear();
            }
            updateState();
            if (failure) {
                m_password->setFocus(Qt::OtherFocusReason);
            }
        });
}
