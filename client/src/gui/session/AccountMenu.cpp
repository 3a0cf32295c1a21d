/*
 * Account switcher: a trigger showing the current name opens a floating frame that lists the saved
 * accounts from the store, followed by buttons to log in to another account and to sign out.
 * Switching, removing and logging in go through runAction, which marks the menu busy, disables its
 * controls and hands the action a completion callback. That callback clears the busy flag, shows
 * any failure text and restores focus. The rows are rebuilt from the store snapshot when the store
 * changes, when the session is set and on language change; updateState then recomputes texts and
 * enabled states. An application-wide event filter closes the panel on outside clicks and drives
 * keyboard navigation inside it, and focus moves are deferred through focusLater.
 */
#include "gui/session/AccountMenu.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/common/PlainLabel.h"
#include "gui/session/PasswordDialog.h"
#include "service/AccountSwitcher.h"
#include "service/SavedAccountStore.h"

namespace {

QString localPart(const QString& email)
{
    const int at = email.indexOf(u'@');
    return at < 0 ? email : email.left(at);
}

QString firstGrapheme(const QString& text)
{
    // Cutting at a grapheme boundary keeps a combined character or emoji whole; if no boundary is
    // found, it falls back to one code unit.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text.left(1);
}

} // namespace

AccountMenu::AccountMenu(SavedAccountStore& store, AccountSwitcher& switcher, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_switcher(switcher)
{
    setObjectName(QStringLiteral("accountMenu"));
    m_trigger = new QToolButton(this);
    m_trigger->setObjectName(QStringLiteral("accountTrigger"));
    m_trigger->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_trigger->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_trigger);

    // The panel floats over the window; it is not a popup, so it stays open while busy.
    m_panel = new QFrame(nullptr);
    m_panel->setObjectName(QStringLiteral("saved-account-panel"));
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    m_panel->setMinimumWidth(260);
    m_panel->hide();
    auto* panelLayout = new QVBoxLayout(m_panel);
    m_rows = new QVBoxLayout;
    panelLayout->addLayout(m_rows);
    m_messageLabel = alertLabel(m_panel, QStringLiteral("menuMessage"));
    m_busyLabel = new QLabel(m_panel);
    m_busyLabel->setObjectName(QStringLiteral("menuBusy"));
    m_other = new QPushButton(m_panel);
    m_other->setObjectName(QStringLiteral("loginOther"));
    m_signOut = new QPushButton(m_panel);
    m_signOut->setObjectName(QStringLiteral("signOut"));
    panelLayout->addWidget(m_messageLabel);
    panelLayout->addWidget(m_busyLabel);
    panelLayout->addWidget(m_other);
    panelLayout->addWidget(m_signOut);
    // These filters route arrow, Home, End and Escape keys on the panel's widgets to eventFilter.
    m_other->installEventFilter(this);
    m_signOut->installEventFilter(this);
    m_panel->installEventFilter(this);

    m_dialog = new PasswordDialog(this);
    connect(m_dialog, &PasswordDialog::submitted, this, &AccountMenu::submitPassword);
    // Runs however the dialog closes: it drops the shown message and returns focus to the trigger.
    connect(m_dialog, &QDialog::finished, this, [this]() {
        m_message.clear();
        updateState();
        focusLater([this]() {
            return m_trigger;
        });
    });

    connect(m_trigger, &QToolButton::clicked, this, &AccountMenu::togglePanel);
    connect(m_other, &QPushButton::clicked, this, [this]() {
        if (m_busy || m_menuDisabled) {
            return;
        }
        closePanel(false);
        m_message.clear();
        // Empty account, no message, and focus on the account field.
        openPasswordDialog(QString(), QString(), false);
    });
    connect(m_signOut, &QPushButton::clicked, this, [this]() {
        if (m_busy || m_menuDisabled) {
            return;
        }
        emit signOutRequested();
    });
    connect(&m_store, &SavedAccountStore::changed, this, &AccountMenu::rebuildPanel);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus leaving the menu closes the panel, except while busy or while the password dialog
        // is up.
        if (isPanelOpen() && !m_busy && !m_dialog->isVisible() && now && !isInsideMenu(now)) {
            closePanel(false);
        }
    });
    // The application-wide filter is what lets clicks anywhere in the program reach eventFilter.
    qApp->installEventFilter(this);
    applyTexts();
    rebuildPanel();
}

AccountMenu::~AccountMenu()
{
    delete m_panel;
}

void AccountMenu::setSession(const std::optional<AuthSession>& session)
{
    m_session = session;
    rebuildPanel();
}

void AccountMenu::setDisplayName(const QString& name)
{
    m_displayName = name;
    updateState();
}

void AccountMenu::setMenuDisabled(bool disabled)
{
    m_menuDisabled = disabled;
    m_dialog->setMenuDisabled(disabled);
    updateState();
}

bool AccountMenu::isPanelOpen() const
{
    return m_panel->isVisible();
}

QString AccountMenu::shownName() const
{
    // Order of preference: the explicit display name, then the saved name of the session's user,
    // then the email's local part, then "已登录".
    if (!m_displayName.isEmpty()) {
        return m_displayName;
    }
    if (m_session) {
        for (const PublicAccount& a : m_store.snapshot()) {
            if (a.id == m_session->userId && !a.name.isEmpty()) {
                return a.name;
            }
        }
        const QString local = localPart(m_session->email);
        if (!local.isEmpty()) {
            return local;
        }
    }
    return tr("已登录");
}

void AccountMenu::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The store is loaded on the first showing; later loads happen each time the panel opens.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        loadStore();
    }
}

void AccountMenu::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    QWidget::changeEvent(event);
}

void AccountMenu::applyTexts()
{
    m_trigger->setAccessibleName(tr("切换账号"));
    m_panel->setAccessibleName(tr("切换账号"));
    m_busyLabel->setText(tr("正在处理…"));
    m_other->setText(tr("登录其他账号"));
    m_signOut->setText(tr("退出当前账号"));
    rebuildPanel();
}

void AccountMenu::rebuildPanel()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater defers destruction to the event loop, so a row button whose click led
            // here is not destroyed while its handler still runs.
            w->deleteLater();
        }
        delete item;
    }
    // m_rowButtons holds only the per-account buttons for updateState; m_panelButtons also takes
    // the two bottom buttons and gives the keyboard order.
    m_rowButtons.clear();
    m_panelButtons.clear();
    const QString current = m_session ? m_session->userId : QString();
    for (const PublicAccount& account : m_store.snapshot()) {
        auto* row = new QWidget(m_panel);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);

        auto* choice = new QPushButton(row);
        choice->setObjectName(QStringLiteral("choose-") + account.account);
        // updateState reads "current" to keep the row of the signed-in account disabled.
        choice->setProperty("accountId", account.id);
        choice->setProperty("current", account.id == current);
        auto* choiceLayout = new QVBoxLayout(choice);
        choiceLayout->setContentsMargins(8, 4, 8, 4);
        auto* name = new QLabel(account.name, choice);
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto* number = new QLabel(account.account, choice);
        number->setTextFormat(Qt::PlainText);
        QFont small = number->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        number->setFont(small);
        for (QLabel* l : { name, number }) {
            // Clicks on the labels pass through to the button underneath.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            choiceLayout->addWidget(l);
        }
        choice->setMinimumHeight(choiceLayout->sizeHint().height());
        choice->setAccessibleName(account.name + u' ' + account.account);
        // Copies are captured so the handlers do not refer into the snapshot.
        const QString id = account.id;
        const QString accountNumber = account.account;
        connect(choice, &QPushButton::clicked, this, [this, id, accountNumber]() {
            choose(id, accountNumber);
        });
        choice->installEventFilter(this);
        rowLayout->addWidget(choice, 1);

        auto* status = new QLabel(row);
        status->setObjectName(QStringLiteral("status"));
        status->setText(account.id == current ? tr("当前") : (account.needsLogin ? tr("重新登录") : QString()));
        rowLayout->addWidget(status);

        m_rowButtons.append(choice);
        m_panelButtons.append(choice);
        // The signed-in account gets no remove button.
        if (account.id != current) {
            auto* removeButton = new QToolButton(row);
            removeButton->setObjectName(QStringLiteral("remove-") + account.account);
            removeButton->setText(QStringLiteral("×"));
            removeButton->setToolTip(tr("从本机移除"));
            removeButton->setAccessibleName(tr("从本机移除") + u' ' + account.account);
            connect(removeButton, &QToolButton::clicked, this, [this, id]() {
                remove(id);
            });
            removeButton->installEventFilter(this);
            rowLayout->addWidget(removeButton);
            m_rowButtons.append(removeButton);
            m_panelButtons.append(removeButton);
        }
        m_rows->addWidget(row);
    }
    m_panelButtons.append(m_other);
    m_panelButtons.append(m_signOut);
    updateState();
    // An open panel is resized and placed again so that it fits its new rows.
    if (isPanelOpen()) {
        m_panel->adjustSize();
        placePanel();
    }
}

void AccountMenu::updateState()
{
    const QString name = shownName();
    const QString number = m_session ? localPart(m_session->email) : QString();
    // Example: the name "Ann" gives the trigger text "A  Ann ⌄".
    m_trigger->setText(firstGrapheme(name) + QStringLiteral("  ") + name + QStringLiteral(" ⌄"));
    m_trigger->setToolTip(QString(name + QStringLiteral(" · ") + number).toHtmlEscaped());
    // Without a session the trigger is disabled, and openPanel refuses as well.
    m_trigger->setEnabled(!m_menuDisabled && !m_busy && m_session.has_value());
    const QString current = m_session ? m_session->userId : QString();
    for (QAbstractButton* b : m_rowButtons) {
        const bool isCurrent = b->property("current").toBool();
        b->setEnabled(!isCurrent && !m_menuDisabled && !m_busy);
    }
    m_other->setEnabled(!m_menuDisabled && !m_busy);
    m_signOut->setEnabled(!m_menuDisabled && !m_busy);
    m_messageLabel->setText(m_message);
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_busyLabel->setVisible(m_busy);
    // Keeps the password dialog's busy state in step with the menu's.
    m_dialog->setBusy(m_busy);
}

void AccountMenu::placePanel()
{
    QWidget* top = window();
    if (m_panel->parentWidget() != top) {
        m_panel->setParent(top);
    }
    const QPoint below = m_trigger->mapTo(top, QPoint(m_trigger->width(), m_trigger->height()));
    m_panel->adjustSize();
    // Aligns the panel's right edge with the trigger's right edge, clamped to the window. Example:
    // right edge at 500, panel width 300 and window width 600 give x = 200; a right edge at 100
    // gives -200, which is clamped to 0.
    const int x = qBound(0, below.x() - m_panel->width(), qMax(0, top->width() - m_panel->width()));
    m_panel->move(x, below.y() + 2);
    m_panel->raise();
}

void AccountMenu::openPanel(bool focusLast)
{
    if (m_menuDisabled || m_busy || !m_session) {
        return;
    }
    placePanel();
    m_panel->show();
    m_panel->raise();
    m_message.clear();
    updateState();
    loadStore();
    // Focuses the first usable button, or the last one when the panel was opened with Up.
    focusLater([this, focusLast]() -> QWidget* {
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : m_panelButtons) {
            if (b->isEnabled() && b->isVisible()) {
                target = b;
                if (!focusLast) {
                    break;
                }
            }
        }
        return target;
    });
}

void AccountMenu::closePanel(bool focusTrigger)
{
    m_panel->hide();
    if (focusTrigger) {
        focusLater([this]() {
            return m_trigger;
        });
    }
}

void AccountMenu::togglePanel()
{
    if (isPanelOpen()) {
        closePanel(false);
    } else {
        openPanel(false);
    }
}

void AccountMenu::loadStore()
{
    QPointer<AccountMenu> self(this);
    // Only a failure changes anything here, and only while the menu still exists.
    m_store.load(this, [self](const std::optional<QString>& error) {
        if (self && error) {
            self->m_message = tr("无法读取本机账号，请重试。");
            self->updateState();
        }
    });
}

void AccountMenu::runAction(bool reportsBusy, std::function<void(std::function<void(const QString&)>)> action)
{
    // One action at a time; a request during another is ignored, not queued.
    if (m_busy || m_menuDisabled) {
        return;
    }
    m_busy = true;
    m_message.clear();
    updateState();
    if (reportsBusy) {
        emit accountBusyChanged(true);
    }
    QPointer<AccountMenu> self(this);
    // The completion callback gets an empty string for success and the user-facing text for a
    // failure.
    action([self, reportsBusy](const QString& failure) {
        if (!self) {
            return;
        }
        self->m_busy = false;
        if (!failure.isEmpty()) {
            self->m_message = failure;
            // The failure also goes to the password dialog, where a login attempt is shown.
            self->m_dialog->setMessage(failure);
        }
        self->updateState();
        if (reportsBusy) {
            emit self->accountBusyChanged(false);
        }
        self->focusAfterAction();
    });
}

void AccountMenu::choose(const QString& id, const QString& account)
{
    runAction(true, [this, id, account](std::function<void(const QString&)> finish) {
        m_switcher.switchTo(id,
            this,
            [this, account, finish](const std::optional<AuthSession>&, const std::optional<SwitchFailure>& failure) {
                if (!failure) {
                    closePanel(false);
                    finish(QString());
                    return;
                }
                // A missing saved login asks for the password, with the account filled in; finish
                // runs first so the dialog opens no longer busy.
                if (failure->savedAccountMissing) {
                    closePanel(false);
                    finish(QString());
                    openPasswordDialog(account, tr("登录已过期，请重新输入密码。"), true);
                    return;
                }
                finish(tr("操作未完成，请检查网络或本机存储后重试。"));
            });
    });
}

void AccountMenu::remove(const QString& id)
{
    runAction(true, [this, id](std::function<void(const QString&)> finish) {
        // On success the row is not removed here; the view changes through rebuildPanel when the
        // store signals a change.
        m_store.forget(id, this, [this, finish](const std::optional<QString>& error) {
            finish(error ? tr("操作未完成，请检查网络或本机存储后重试。") : QString());
        });
    });
}

void AccountMenu::openPasswordDialog(const QString& account, const QString& message, bool focusPassword)
{
    m_dialog->prepare(account, message);
    m_dialog->open();
    if (focusPassword) {
        focusLater([this]() {
            return m_dialog->passwordField();
        });
    } else {
        focusLater([this]() {
            return m_dialog->accountField();
        });
    }
}

void AccountMenu::submitPassword(const QString& account, const QString& password)
{
    // Clears the last attempt's message before the new attempt starts.
    m_dialog->setMessage(QString());
    runAction(true, [this, account, password](std::function<void(const QString&)> finish) {
        m_switcher.login(account,
            password,
            this,
            [this, finish](const std::optional<AuthSession>&, const std::optional<SwitchFailure>& failure) {
                if (!failure) {
                    // Accepting closes the dialog, so its finished handler also clears the message
                    // and focuses the trigger.
                    m_dialog->accept();
                    finish(QString());
                    return;
                }
                finish(tr("登录未成功，请检查账号、密码和网络连接。"));
            });
    });
}

void AccountMenu::focusLater(std::function<QWidget*()> target, int attempts)
{
    // Focus moves wait until their target exists and can take the focus.
    QPointer<AccountMenu> self(this);
    // Tries on a later event-loop turn; while the target is missing, hidden or disabled it tries
    // again, as long as attempts remain.
    QTimer::singleShot(0, this, [self, target, attempts]() {
        if (!self) {
            return;
        }
        QWidget* widget = target();
        if (widget && widget->isVisible() && widget->isEnabled()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (attempts > 0) {
            self->focusLater(target, attempts - 1);
        }
    });
}

void AccountMenu::focusAfterAction()
{
    if (isPanelOpen()) {
        focusLater([this]() -> QWidget* {
            // After an action the panel focuses its first button; the dialog focuses its password
            // field.
            return m_panelButtons.isEmpty() ? nullptr : m_panelButtons.first();
        });
    } else if (m_dialog->isVisible()) {
        focusLater([this]() {
            return m_dialog->passwordField();
        });
    }
}

bool AccountMenu::isInsideMenu(QWidget* widget) const
{
    // Walks up the parents, so any widget inside the panel, the trigger or the dialog counts as
    // inside.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == m_panel || w == m_trigger || w == m_dialog) {
            return true;
        }
    }
    return false;
}

void AccountMenu::moveFocus(int key)
{
    QList<QAbstractButton*> enabled;
    for (QAbstractButton* b : m_panelButtons) {
        if (b->isEnabled() && b->isVisible()) {
            enabled.append(b);
        }
    }
    if (enabled.isEmpty()) {
        return;
    }
    // An index of -1 means that focus is not on any usable panel button.
    const int at = enabled.indexOf(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    int next = 0;
    switch (key) {
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = static_cast<int>(enabled.size()) - 1;
        break;
    case Qt::Key_Down:
        // Example with three buttons: Down from index 2 wraps to 0; Down from outside the buttons
        // goes to 0.
        next = at < 0 ? 0 : (at + 1) % static_cast<int>(enabled.size());
        break;
    default:
        // Only Up reaches this branch; from index 0 it gives (0 - 1 + 3) % 3 = 2, and from outside
        // it gives the last button.
        next = at < 0 ? static_cast<int>(enabled.size()) - 1
                      : (at - 1 + static_cast<int>(enabled.size())) % static_cast<int>(enabled.size());
        break;
    }
    enabled.at(next)->setFocus(Qt::OtherFocusReason);
}

bool AccountMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && isPanelOpen() && !m_busy) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !isInsideMenu(widget)) {
            closePanel(false);
        }
        // The press is not consumed, so it still reaches the widget that was clicked.
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_trigger) {
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::NoModifier
            && !m_menuDisabled && !m_busy) {
            // Down opens the panel focusing the first button, and Up opens it focusing the last.
            openPanel(key->key() == Qt::Key_Up);
            return true;
        }
        return false;
    }
    const bool inPanel = watched == m_panel || m_panelButtons.contains(qobject_cast<QAbstractButton*>(watched));
    if (!inPanel) {
        return QWidget::eventFilter(watched, event);
    }
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End:
        moveFocus(key->key());
        return true;
    case Qt::Key_Escape:
        // Escape is swallowed even while busy, but the panel stays open then.
        if (!m_busy) {
            closePanel(true);
        }
        return true;
    default:
        return false;
    }
}
