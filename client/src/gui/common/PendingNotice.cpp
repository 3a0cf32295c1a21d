/*
 * Shows a notice row while the gate holds a request whose outcome is still open, with a button
 * that asks the gate to resend that request. update() derives visibility, the button's text and
 * the button's enabled state from the gate. It runs on every stateChanged signal of the gate, on
 * language change and when setRetryAllowed changes the window's permission.
 */
#include "gui/common/PendingNotice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "service/OperationGate.h"

PendingNotice::PendingNotice(OperationGate& gate, QWidget* parent)
    : QWidget(parent)
    , m_gate(gate)
{
    setObjectName(QStringLiteral("pendingNotice"));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("pendingTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_retry = new QPushButton(this);
    m_retry->setObjectName(QStringLiteral("pendingRetry"));
    m_retry->setDefault(true);
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addWidget(m_retry);
    connect(m_retry, &QPushButton::clicked, this, [this]() {
        // The outcome is ignored here; its effect reaches the notice through the gate's
        // stateChanged signal.
        m_gate.retry([](const OperationOutcome&) {});
    });
    connect(&m_gate, &OperationGate::stateChanged, this, &PendingNotice::update);
    applyTexts();
}

void PendingNotice::setRetryAllowed(bool allowed)
{
    m_retryAllowed = allowed;
    update();
}

void PendingNotice::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void PendingNotice::applyTexts()
{
    m_title->setText(tr("有一笔操作等待核对"));
    m_text->setText(tr("核对会使用同一个请求标识，已保存的操作不会再次扣减。"));
    update();
}

void PendingNotice::update()
{
    // Visible only while both conditions hold; for example, a pending request whose outcome is
    // closed hides the notice.
    setVisible(m_gate.hasPendingRequest() && m_gate.isOutcomeOpen());
    m_retry->setText(m_gate.isSubmitting() ? tr("正在核对…") : tr("核对原请求"));
    // Disabled during a submission so the same request is not sent twice at once.
    m_retry->setEnabled(!m_gate.isSubmitting() && m_retryAllowed);
}
