#include "gui/browse/MainWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/browse/ArchivePage.h"
#include "gui/session/AccountMenu.h"
#include "gui/session/PasswordDialog.h"
#include "gui/session/SignInForm.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/RefreshTriggers.h"
#include "service/SavedAccountStore.h"
#include "service/SessionController.h"
#include "service/TextOverrideLoader.h"

namespace {

QLabel* plainLabel(QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

MainWindow::MainWindow(const SessionServices* services, QWidget* parent)
    : QMainWindow(parent)
    , m_hasServices(services && services->client && services->store && services->switcher && services->controller)
{
    if (m_hasServices) {
        m_services = *services;
    }
    setObjectName(QStringLiteral("main"));
    // The start-up title is the host's own and does not pass through the text lookup.
    setWindowTitle(QStringLiteral("物品位置管理"));
    resize(InitialWidth, InitialHeight);
    setMinimumSize(MinimumWidth, MinimumHeight);

    m_stack = new QStackedWidget(this);
    m_configurationPage = buildConfigurationPage();
    m_openingPage = buildOpeningPage();
    m_stack->addWidget(m_configurationPage);
    m_stack->addWidget(m_openingPage);
    if (m_hasServices) {
        m_signIn = new SignInForm(*m_services.switcher, m_stack);
        m_stack->addWidget(m_signIn);
        m_mainPage = buildMainPage();
        m_stack->addWidget(m_mainPage);

        SessionController* controller = m_services.controller;
        connect(controller, &SessionController::knownChanged, this, &MainWindow::updateScreen);
        connect(controller, &SessionController::sessionChanged, this, [this, controller]() {
            m_accountMenu->setSession(controller->session());
            if (m_services.gate) {
                m_services.gate->setUser(controller->session() ? controller->session()->userId : QString());
            }
            if (controller->session() && m_services.texts && !m_services.reloader) {
                m_services.texts->load();
            }
            followProfileName();
            updateScreen();
        });
        connect(controller, &SessionController::userChanged, this, [this]() {
            setError(QString());
            setNotice(QString());
        });
        connect(controller, &SessionController::notice, this, [this](SessionController::Notice notice) {
            setNotice(notice == SessionController::Notice::RememberFailed
                    ? tr("未能记住本机账号，请检查本机存储后重新登录。")
                    : tr("未能移除本机账号，请重新登录后重试退出。"));
        });
        connect(m_accountMenu, &AccountMenu::accountBusyChanged, this, [this](bool busy) {
            m_accountBusy = busy;
            updateLocks();
        });
        if (m_services.reloader) {
            connect(m_services.reloader, &ArchiveReloader::snapshotChanged, this, [this]() {
                followProfileName();
                updateScreen();
            });
        }
        if (m_services.gate) {
            connect(m_services.gate, &OperationGate::stateChanged, this, &MainWindow::updateLocks);
        }
        connect(m_accountMenu->passwordDialog(), &QDialog::finished, this, &MainWindow::updateLocks);
        connect(m_accountMenu, &AccountMenu::signOutRequested, this, &MainWindow::signOut);
    }
    setCentralWidget(m_stack);
    applyTexts();
    updateScreen();
}

QWidget* MainWindow::buildConfigurationPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("configurationPage"));
    m_configurationHeading = plainLabel(page, QStringLiteral("configurationHeading"));
    QFont heading = m_configurationHeading->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.5);
    heading.setBold(true);
    m_configurationHeading->setFont(heading);
    m_configurationText = plainLabel(page, QStringLiteral("configurationText"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(m_configurationHeading, 0, Qt::AlignHCenter);
    layout->addWidget(m_configurationText, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    return page;
}

QWidget* MainWindow::buildOpeningPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("openingPage"));
    m_openingText = plainLabel(page, QStringLiteral("openingText"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(m_openingText, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    return page;
}

QWidget* MainWindow::buildMainPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("mainPage"));
    auto* topBar = new QWidget(page);
    topBar->setObjectName(QStringLiteral("topBar"));
    m_appName = plainLabel(topBar, QStringLiteral("appName"));
    QFont bold = m_appName->font();
    bold.setBold(true);
    m_appName->setFont(bold);
    m_accountMenu = new AccountMenu(*m_services.store, *m_services.switcher, topBar);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->addWidget(m_appName);
    topLayout->addStretch(1);
    topLayout->addWidget(m_accountMenu);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(topBar);
    if (m_services.reloader && m_services.gate) {
        m_archivePage = new ArchivePage(*m_services.reloader, *m_services.gate, page);
        layout->addWidget(m_archivePage, 1);
    } else {
        m_errorLine = plainLabel(page, QStringLiteral("errorLine"));
        m_errorLine->setStyleSheet(QStringLiteral("color: #b42318;"));
        m_noticeLine = plainLabel(page, QStringLiteral("noticeLine"));
        layout->addWidget(m_errorLine);
        layout->addWidget(m_noticeLine);
        layout->addStretch(1);
    }
    return page;
}

MainWindow::Screen MainWindow::screen() const
{
    QWidget* current = m_stack->currentWidget();
    if (current == m_configurationPage) {
        return Screen::Configuration;
    }
    if (current == m_openingPage) {
        return Screen::Opening;
    }
    if (current == m_signIn) {
        return Screen::SignIn;
    }
    return Screen::Main;
}

void MainWindow::updateScreen()
{
    if (!m_hasServices) {
        m_stack->setCurrentWidget(m_configurationPage);
        return;
    }
    // An offline copy is shown at once, even before the sign-in state is known.
    const bool cacheShown = m_services.reloader && m_services.reloader->snapshot();
    if (!m_services.controller->isKnown() && !cacheShown) {
        m_stack->setCurrentWidget(m_openingPage);
        return;
    }
    if (!m_services.controller->session() && !cacheShown) {
        m_signIn->setNotice(m_notice);
        m_stack->setCurrentWidget(m_signIn);
        return;
    }
    m_stack->setCurrentWidget(m_mainPage);
}

void MainWindow::setNotice(const QString& notice)
{
    m_notice = notice;
    if (m_archivePage) {
        m_archivePage->setWindowLines(m_error, m_notice);
    }
    if (m_noticeLine) {
        m_noticeLine->setText(notice);
        m_noticeLine->setVisible(!notice.isEmpty());
    }
    if (m_signIn) {
        m_signIn->setNotice(notice);
    }
}

void MainWindow::setError(const QString& error)
{
    m_error = error;
    if (m_archivePage) {
        m_archivePage->setWindowLines(m_error, m_notice);
    }
    if (m_errorLine) {
        m_errorLine->setText(error);
        m_errorLine->setVisible(!error.isEmpty());
    }
}

void MainWindow::signOut()
{
    // A held request must be checked first: its outcome belongs to this user.
    const bool gateHeld = m_services.gate && (m_services.gate->isSubmitting() || m_services.gate->hasPendingRequest());
    if (!m_hasServices || m_accountBusy || gateHeld || m_services.controller->isSigningOut()) {
        return;
    }
    m_accountMenu->closePanel(false);
    setError(QString());
    m_services.controller->signOut(this, [this](const std::optional<ServiceError>& error) {
        if (error) {
            setError(tr("退出未完成，请检查连接后重试。"));
        }
    });
}

bool MainWindow::mayRefreshAutomatically() const
{
    if (!m_hasServices || !m_services.controller->session() || m_accountBusy) {
        return false;
    }
    if (m_services.gate && (m_services.gate->isSubmitting() || m_services.gate->hasPendingRequest())) {
        return false;
    }
    return !m_accountMenu->passwordDialog()->isVisible();
}

void MainWindow::updateLocks()
{
    if (!m_hasServices) {
        return;
    }
    const bool gateHeld = m_services.gate && (m_services.gate->isSubmitting() || m_services.gate->hasPendingRequest());
    m_accountMenu->setMenuDisabled(gateHeld);
    if (m_archivePage) {
        m_archivePage->setRefreshAllowed(!m_accountBusy);
    }
}

void MainWindow::followProfileName()
{
    if (!m_hasServices || !m_services.reloader) {
        return;
    }
    const auto& session = m_services.controller->session();
    const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
    if (!session || !snapshot || snapshot->profile().authUserId() != session->userId) {
        m_accountMenu->setDisplayName(QString());
        return;
    }
    const QString name = snapshot->profile().displayName();
    m_accountMenu->setDisplayName(name);
    if (!name.isEmpty()) {
        m_services.store->rename(session->userId, name, this, {});
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_services.triggers) {
        m_services.triggers->handleVisibilityChanged(true);
    }
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (m_services.triggers) {
        m_services.triggers->handleVisibilityChanged(false);
    }
}

void MainWindow::markStarted()
{
    m_started = true;
    applyTexts();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_services.triggers) {
        m_services.triggers->handleWindowActivated();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::applyTexts()
{
    m_configurationHeading->setText(tr("尚未配置数据连接"));
    m_configurationText->setText(tr("请按照项目开发说明完成本地连接配置，然后重新启动应用。"));
    m_openingText->setText(tr("正在打开物品档案…"));
    if (m_appName) {
        m_appName->setText(tr("物品档案"));
    }
    setError(m_error);
    setNotice(m_notice);
    if (m_started) {
        setWindowTitle(tr("实验室物品位置与流转管理"));
    }
}
