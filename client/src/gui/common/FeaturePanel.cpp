/*
 * Holds the place of a feature widget that a factory builds asynchronously, showing a loading page
 * and then either the built widget or a failure page with retry and reload buttons. load() gives
 * each build a number, starts a single-shot timer and hands the factory a callback. finish()
 * adopts a widget only if its number is still current and the state is Loading; any other widget
 * is deleted. fail() is reached by the timeout or by a null widget, and it advances the number so
 * that late deliveries are dropped. The stack's pages are loading, failure, then the built panel,
 * and a cancel row sits beneath the stack.
 */
#include "gui/common/FeaturePanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Default limit for a build; setTimeoutMs replaces it as the timer's interval.
const int FEATURE_LOAD_TIMEOUT_MS = 15000;

} // namespace

ErrorCode FeaturePanel::timeoutError()
{
    return { QStringLiteral("FEATURE_LOAD_TIMEOUT") };
}

ErrorCode FeaturePanel::failedError()
{
    return { QStringLiteral("FEATURE_LOAD_FAILED") };
}

FeaturePanel::FeaturePanel(Factory factory, QWidget* parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
{
    setObjectName(QStringLiteral("featurePanel"));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(FEATURE_LOAD_TIMEOUT_MS);

    m_stack = new QStackedWidget(this);
    m_loading = new QLabel(m_stack);
    m_loading->setObjectName(QStringLiteral("featureLoading"));
    m_loading->setTextFormat(Qt::PlainText);
    m_loading->setAlignment(Qt::AlignCenter);

    m_failure = new QWidget(m_stack);
    m_failure->setObjectName(QStringLiteral("featureFailure"));
    m_failureText = new QLabel(m_failure);
    m_failureText->setObjectName(QStringLiteral("featureFailureText"));
    m_failureText->setTextFormat(Qt::PlainText);
    m_retry = new QPushButton(m_failure);
    m_retry->setObjectName(QStringLiteral("featureRetry"));
    // Auto-default off keeps a focused button here from becoming the default button of an
    // enclosing dialog.
    m_retry->setAutoDefault(false);
    m_reload = new QPushButton(m_failure);
    m_reload->setObjectName(QStringLiteral("featureReload"));
    m_reload->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_retry);
    buttons->addWidget(m_reload);
    buttons->addStretch(1);
    auto* failureLayout = new QVBoxLayout(m_failure);
    failureLayout->addStretch(1);
    failureLayout->addWidget(m_failureText, 0, Qt::AlignHCenter);
    failureLayout->addLayout(buttons);
    failureLayout->addStretch(1);

    // The loading page is added first, so it is the stack's current page until load() or fail()
    // switches pages.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_failure);

    m_cancelRow = new QWidget(this);
    m_cancel = new QPushButton(m_cancelRow);
    m_cancel->setObjectName(QStringLiteral("featureCancel"));
    m_cancel->setAutoDefault(false);
    auto* cancelLayout = new QHBoxLayout(m_cancelRow);
    cancelLayout->setContentsMargins(0, 0, 0, 0);
    cancelLayout->addStretch(1);
    cancelLayout->addWidget(m_cancel);
    m_cancelRow->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_cancelRow);

    // The state check makes a timeout that comes after the build was finished or failed do
    // nothing.
    connect(m_timer, &QTimer::timeout, this, [this]() {
        if (m_state == State::Loading) {
            fail(timeoutError());
        }
    });
    // Retry goes through load(), which proceeds only from Idle or Failed.
    connect(m_retry, &QPushButton::clicked, this, &FeaturePanel::load);
    connect(m_reload, &QPushButton::clicked, this, &FeaturePanel::reloadRequested);
    connect(m_cancel, &QPushButton::clicked, this, &FeaturePanel::cancelRequested);
    applyTexts();
}

int FeaturePanel::timeoutMs() const
{
    return m_timer->interval();
}

void FeaturePanel::setTimeoutMs(int ms)
{
    m_timer->setInterval(ms);
}

bool FeaturePanel::isCancelable() const
{
    return m_cancelable;
}

void FeaturePanel::setCancelable(bool cancelable)
{
    m_cancelable = cancelable;
    // Once the panel is ready the row stays hidden, whatever the flag is.
    m_cancelRow->setVisible(m_cancelable && m_state != State::Ready);
}

void FeaturePanel::load()
{
    // A second request during a build returns here and shares that build, and a built panel is
    // never rebuilt.
    if (m_state == State::Loading || m_state == State::Ready) {
        return;
    }
    // Each build has its own number, so a result of a build given up earlier is recognised.
    const quint64 build = ++m_build;
    m_state = State::Loading;
    m_error = {};
    m_stack->setCurrentWidget(m_loading);
    m_timer->start();
    // Lets the callback tell whether the holder still exists when it is called.
    const QPointer<FeaturePanel> self(this);
    // The callback may outlive the holder and may be called more than once by mistake.
    auto taken = std::make_shared<bool>(false);
    m_factory([self, build, taken](QWidget* widget) {
        if (*taken) {
            // A repeated call deletes its widget, unless it is the widget already adopted as the
            // panel by a living holder.
            if (!self || widget != self->m_panel) {
                delete widget;
            }
            return;
        }
        *taken = true;
        if (!self) {
            delete widget;
            return;
        }
        self->finish(build, widget);
    });
}

void FeaturePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing builds automatically; after a failure the user must press retry.
    if (m_state == State::Idle) {
        load();
    }
}

void FeaturePanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void FeaturePanel::finish(quint64 build, QWidget* widget)
{
    // Stale or unexpected deliveries are deleted here; deleting a null widget does nothing.
    if (build != m_build || m_state != State::Loading) {
        delete widget;
        return;
    }
    m_timer->stop();
    // A null widget is the factory's report of failure.
    if (!widget) {
        fail(failedError());
        return;
    }
    m_state = State::Ready;
    m_panel = widget;
    // The widget now belongs to the stack, and so to the holder.
    widget->setParent(m_stack);
    m_stack->addWidget(widget);
    m_stack->setCurrentWidget(widget);
    // The built panel brings its own way out.
    m_cancelRow->setVisible(false);
    emit ready(widget);
}

void FeaturePanel::fail(const ErrorCode& error)
{
    m_timer->stop();
    // Forget the build: whatever it still delivers is dropped, and "重试" starts a new one.
    ++m_build;
    m_state = State::Failed;
    m_error = error;
    m_stack->setCurrentWidget(m_failure);
    emit failed(error);
}

void FeaturePanel::applyTexts()
{
    m_loading->setText(tr("正在加载…"));
    m_failureText->setText(tr("页面未能加载。"));
    m_retry->setText(tr("重试"));
    m_reload->setText(tr("重新加载软件"));
    m_cancel->setText(tr("取消"));
}
