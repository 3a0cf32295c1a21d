/*
 * Top-level window that picks one of four screens in a stacked widget (configuration, opening,
 * sign-in, main) from the services it was given, the sign-in state and whether an archive snapshot
 * is on screen. Signals from the session controller, archive reloader, operation gate and account
 * menu all lead to `updateLocks`, which rebuilds the `WindowFlags` from scratch and hands them to
 * the archive page and navigation buttons. `followSnapshot` and `updatePage` keep the browse state
 * `m_browse` in step with the current user and snapshot and pick the visible page. The entry
 * dialog and the check sheet each allow one instance, held in a member so the flags lock other
 * controls while it is open.
 */
#include "gui/browse/MainWindow.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/browse/View.h"
#include "gui/browse/ArchivePage.h"
#include "gui/browse/ItemDetailPanel.h"
#include "gui/common/DialogFrame.h"
#include "gui/common/PlainLabel.h"
#include "gui/session/AccountMenu.h"
#include "gui/session/PasswordDialog.h"
#include "gui/session/SignInForm.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/RefreshTriggers.h"
#include "service/SavedAccountStore.h"
#include "service/SessionController.h"
#include "service/StorageAdapter.h"
#include "service/TextOverrideLoader.h"

// All four of client, store, switcher and controller must be present for the full window;
// reloader, gate, texts, triggers and storage are optional and are checked wherever they are used.
MainWindow::MainWindow(const SessionServices* services, QWidget* parent)
    : QMainWindow(parent)
    , m_hasServices(services && services->client && services->store && services->switcher && services->controller)
{
    // Services are copied only when complete, so with missing services `m_services` stays default
    // and only the configuration screen is ever shown.
    if (m_hasServices) {
        m_services = *services;
    }
    // The epoch time goes into the start-up record as its origin; `m_startedClock` is the base
    // that later elapsed times are subtracted from.
    m_startedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_startedClock = QDateTime::currentMSecsSinceEpoch();
    setObjectName(QStringLiteral("main"));
    // The start-up title is the host's own and does not pass through the text lookup.
    setWindowTitle(QStringLiteral("物品位置管理"));
    resize(InitialWidth, InitialHeight);
    setMinimumSize(MinimumWidth, MinimumHeight);

    // The configuration and opening pages always exist because `applyTexts` sets their labels
    // without null checks; the sign-in and main pages exist only with services, and `screen()`
    // tells the pages apart by pointer, not by index.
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
        // The menu, the gate's user, the profile name and the browse state follow the new session
        // before `updateScreen`, so the main page is not shown with the previous session's state.
        // Texts are loaded here only when there is no reloader.
        connect(controller, &SessionController::sessionChanged, this, [this, controller]() {
            m_accountMenu->setSession(controller->session());
            if (m_services.gate) {
                m_services.gate->setUser(controller->session() ? controller->session()->userId : QString());
            }
            if (controller->session() && m_services.texts && !m_services.reloader) {
                m_services.texts->load();
            }
            followProfileName();
            followSnapshot();
            updateScreen();
        });
        // The entry request is reset before `updateLocks` so the rebuilt flags no longer report an
        // open entry.
        connect(controller, &SessionController::userChanged, this, [this]() {
            // Whatever was opened for the previous user must not stay on screen for the next.
            closeDialogs();
            m_entryRequest.reset();
            updateLocks();
            setError(QString());
            setNotice(QString());
        });
        // `RememberFailed` maps to the remember text; any other notice gets the removal text.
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
            // A new snapshot can change the profile name, the browse state, the screen and the
            // start-up measurements, so all four are refreshed.
            connect(m_services.reloader, &ArchiveReloader::snapshotChanged, this, [this]() {
                followProfileName();
                followSnapshot();
                updateScreen();
                recordStartupTimes();
            });
            // Currency and load-running changes only affect which controls are enabled, so they
            // just recompute the flags.
            for (auto signal : { &ArchiveReloader::currencyChanged }) {
                connect(m_services.reloader, signal, this, &MainWindow::updateLocks);
            }
            connect(m_services.reloader, &ArchiveReloader::loadRunningChanged, this, &MainWindow::updateLocks);
        }
        if (m_services.gate) {
            connect(m_services.gate, &OperationGate::stateChanged, this, &MainWindow::updateLocks);
        }
        connect(m_accountMenu->passwordDialog(), &QDialog::finished, this, &MainWindow::updateLocks);
        connect(m_accountMenu, &AccountMenu::signOutRequested, this, &MainWindow::signOut);
    }
    // Texts are applied before `updateScreen` so the first screen shown already carries its
    // labels.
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
    // The heading is drawn 1.5 times the label's font size; the stretches of 1 above and 2 below
    // put the text in the upper third of the page.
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

// Only called with complete services, since the account menu dereferences the store and switcher.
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
    // Nav buttons are checkable so they can show the current page; their checked state is set
    // again by `updatePage` after each click.
    auto navButton = [topBar](const QString& name) {
        auto* button = new QPushButton(topBar);
        button->setObjectName(name);
        button->setCheckable(true);
        button->setFlat(true);
        return button;
    };
    m_navItems = navButton(QStringLiteral("navItems"));
    m_navHistory = navButton(QStringLiteral("navHistory"));
    m_navCategories = navButton(QStringLiteral("navCategories"));
    m_navSettings = navButton(QStringLiteral("navSettings"));
    m_navTrash = navButton(QStringLiteral("navTrash"));
    m_accountMenu = new AccountMenu(*m_services.store, *m_services.switcher, topBar);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->addWidget(m_appName);
    topLayout->addSpacing(16);
    for (QPushButton* b : { m_navItems, m_navHistory, m_navCategories, m_navSettings, m_navTrash }) {
        topLayout->addWidget(b);
    }
    topLayout->addStretch(1);
    topLayout->addWidget(m_accountMenu);
    connect(m_navItems, &QPushButton::clicked, this, [this]() {
        showPage(BrowsePage::Items);
    });
    connect(m_navHistory, &QPushButton::clicked, this, [this]() {
        showPage(BrowsePage::History);
    });
    connect(m_navCategories, &QPushButton::clicked, this, [this]() {
        showPage(BrowsePage::Categories);
    });
    connect(m_navSettings, &QPushButton::clicked, this, [this]() {
        showPage(BrowsePage::Settings);
    });
    connect(m_navTrash, &QPushButton::clicked, this, [this]() {
        showPage(BrowsePage::Trash);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(topBar);
    // The directory side bar and the page stack need both the reloader and the gate. Without them
    // the nav buttons are hidden, only error and notice lines are shown, and `m_pages` stays null,
    // which `showPage`, `updatePage` and `updateLocks` test before touching browse widgets.
    if (m_services.reloader && m_services.gate) {
        m_sideBar = new QWidget(page);
        m_sideBar->setObjectName(QStringLiteral("sideBar"));
        m_sideBar->setFixedWidth(220);
        m_directoryHeading = plainLabel(m_sideBar, QStringLiteral("directoryHeading"));
        m_directoryHeading->setFont(bold);
        m_newLocation = new QPushButton(QStringLiteral("+"), m_sideBar);
        m_newLocation->setObjectName(QStringLiteral("newLocation"));
        m_newLocation->setFixedWidth(32);
        m_allItems = new QPushButton(m_sideBar);
        m_allItems->setObjectName(QStringLiteral("allItems"));
        m_allItems->setCheckable(true);
        auto* headingRow = new QHBoxLayout;
        headingRow->addWidget(m_directoryHeading, 1);
        headingRow->addWidget(m_newLocation);
        auto* sideLayout = new QVBoxLayout(m_sideBar);
        sideLayout->setContentsMargins(0, 0, 0, 0);
        sideLayout->addLayout(headingRow);
        sideLayout->addWidget(m_allItems);
        sideLayout->addStretch(1);
        // "All items" clears both the location scope and the selection before showing the items
        // page.
        connect(m_allItems, &QPushButton::clicked, this, [this]() {
            m_browse.chooseLocation(QString());
            m_browse.selectItem(QString());
            showPage(BrowsePage::Items);
        });

        m_pages = new QStackedWidget(page);
        m_archivePage = new ArchivePage(*m_services.reloader, *m_services.gate, m_pages);
        m_otherPage = new QWidget(m_pages);
        m_otherPage->setObjectName(QStringLiteral("featurePage"));
        m_otherHeading = plainLabel(m_otherPage, QStringLiteral("featureHeading"));
        QFont headingFont = m_otherHeading->font();
        headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
        headingFont.setBold(true);
        m_otherHeading->setFont(headingFont);
        // "刷新" belongs to every page.
        m_otherRefresh = new QPushButton(m_otherPage);
        m_otherRefresh->setObjectName(QStringLiteral("featureRefresh"));
        // The flags are checked again at click time because they can change after the button was
        // last enabled.
        connect(m_otherRefresh, &QPushButton::clicked, this, [this]() {
            if (::isEnabled(Control::Refresh, m_flags)) {
                m_services.reloader->reload();
            }
        });
        auto* otherHeadingRow = new QHBoxLayout;
        otherHeadingRow->addWidget(m_otherHeading, 1);
        otherHeadingRow->addWidget(m_otherRefresh);
        auto* otherLayout = new QVBoxLayout(m_otherPage);
        otherLayout->addLayout(otherHeadingRow);
        otherLayout->addStretch(1);
        m_pages->addWidget(m_archivePage);
        m_pages->addWidget(m_otherPage);
        // Selecting an item changes whether the detail is open, which `updateLocks` reads from the
        // selected id.
        connect(m_archivePage, &ArchivePage::itemSelected, this, [this](const QString& id) {
            m_browse.selectItem(id);
            updateLocks();
        });
        // Lets the browse state ask the archive page for the item ids a view produces; captured by
        // value into the lambdas below.
        const ResultIds results = [this](const View& view) {
            return m_archivePage->resultIds(view);
        };
        connect(m_archivePage,
            &ArchivePage::openPlacementLocationRequested,
            this,
            [this, results](const QString& placementId) {
                // Without a snapshot there is nothing to resolve the placement against, so the
                // request is dropped.
                const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
                if (!snapshot) {
                    return;
                }
                applyViewChange(m_browse.openPlacementLocation(*snapshot, placementId, results));
            });
        connect(m_archivePage, &ArchivePage::newItemRequested, this, [this]() {
            openEntryRequest(EntryRequest {});
        });
        connect(
            m_archivePage->detailPanel(), &ItemDetailPanel::registerSimilarRequested, this, [this](const QString& id) {
                if (::isEnabled(Control::NewSimilarItem, m_flags)) {
                    // The new entry is a same-kind item seeded from the selected id and keeps the
                    // current location scope.
                    openEntryRequest(EntryRequest { EntryRequest::Kind::Item, id, m_browse.view().scope });
                }
            });
        connect(m_archivePage, &ArchivePage::checkSheetRequested, this, [this]() {
            // The opener is looked up by object name so focus can return to it when the sheet
            // closes; a null result is allowed.
            openCheckSheet(m_archivePage->findChild<QPushButton*>(QStringLiteral("checkSheet")));
        });
        connect(m_archivePage, &ArchivePage::exportRequested, this, &MainWindow::exportRequested);
        connect(m_archivePage, &ArchivePage::returnRequested, this, [this, results]() {
            const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
            if (!snapshot) {
                return;
            }
            applyViewChange(m_browse.returnToPreviousView(*snapshot, results));
        });

        auto* body = new QHBoxLayout;
        body->addWidget(m_sideBar);
        body->addWidget(m_pages, 1);
        layout->addLayout(body, 1);
    } else {
        m_navItems->hide();
        m_navHistory->hide();
        m_navCategories->hide();
        m_navSettings->hide();
        m_navTrash->hide();
        m_errorLine = alertLabel(page, QStringLiteral("errorLine"));
        m_noticeLine = plainLabel(page, QStringLiteral("noticeLine"));
        layout->addWidget(m_errorLine);
        layout->addWidget(m_noticeLine);
        layout->addStretch(1);
    }
    return page;
}

bool MainWindow::isAdmin() const
{
    // False without a reloader or a snapshot, so administrator pages stay hidden until a snapshot
    // proves the role.
    const ArchiveSnapshotPtr snapshot = m_services.reloader ? m_services.reloader->snapshot() : nullptr;
    return snapshot && snapshot->isAdmin();
}

void MainWindow::showPage(BrowsePage page)
{
    if (!m_pages) {
        return;
    }
    // A non-administrator asking for an administrator page lands on the items page instead.
    if (isAdministratorPage(page) && !isAdmin()) {
        page = BrowsePage::Items;
    }
    m_browse.showPage(page);
    updatePage();
}

void MainWindow::followSnapshot()
{
    if (!m_services.reloader) {
        return;
    }
    const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
    const auto& session = m_services.controller->session();
    // With no session the user of the cached record is used, so an offline copy still browses as
    // its own user.
    QString user = session ? session->userId : QString();
    if (user.isEmpty() && m_services.reloader->cachedRecord()) {
        user = m_services.reloader->cachedRecord()->actor;
    }
    const QString owner = viewOwner(user, m_services.reloader->currentBuilding());
    // A different user resets the whole browse state; for the same user, `setOwner` returning true
    // (owner changed, e.g. another building) only closes the check sheet. Either way the sheet is
    // closed because its contents belonged to the old view.
    if (user != m_browseUser) {
        m_browseUser = user;
        m_browse.resetForUser(owner);
        closeCheckSheet();
    } else if (m_browse.setOwner(owner)) {
        closeCheckSheet();
    }
    if (snapshot) {
        m_browse.followSnapshot(*snapshot);
    }
    updatePage();
}

// Each of the two times is measured at most once: the cached time when the offline copy is first
// shown, the fresh time when the first current snapshot arrives. For example a cache at 300 ms and
// fresh data at 1200 ms give a first record with `cachedArchiveMs` 300 and a second with both
// values.
void MainWindow::recordStartupTimes()
{
    if (!m_services.reloader || !m_services.storage) {
        return;
    }
    const bool cached = m_services.reloader->isShowingCache() && !m_cachedArchiveMs;
    const bool fresh = m_services.reloader->freshSnapshot() && !m_freshArchiveMs;
    if (!cached && !fresh) {
        return;
    }
    // Measured once what is shown has been painted: two turns of the event loop later.
    QPointer<MainWindow> self(this);
    // The window is held through a `QPointer` so the inner callback does nothing if the window was
    // destroyed in between.
    QTimer::singleShot(0, this, [self, cached, fresh]() {
        QTimer::singleShot(0, self, [self, cached, fresh]() {
            if (!self) {
                return;
            }
            // Elapsed time is taken inside the inner callback, so it includes both event-loop
            // turns.
            const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - self->m_startedClock;
            if (cached && !self->m_cachedArchiveMs) {
                self->m_cachedArchiveMs = elapsed;
            }
            if (fresh && !self->m_freshArchiveMs) {
                self->m_freshArchiveMs = elapsed;
            }
            QJsonObject record { { QStringLiteral("frontendOrigin"), static_cast<double>(self->m_startedAtMs) } };
            if (self->m_cachedArchiveMs) {
                record.insert(QStringLiteral("cachedArchiveMs"), static_cast<double>(*self->m_cachedArchiveMs));
            }
            if (self->m_freshArchiveMs) {
                record.insert(QStringLiteral("freshArchiveMs"), static_cast<double>(*self->m_freshArchiveMs));
            }
            // A failed write only loses a measurement.
            self->m_services.storage->write(QStringLiteral("sb-vireo-startup-metrics"),
                QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)),
                self,
                {});
        });
    });
}

// `None` leaves any existing notice untouched rather than clearing it.
void MainWindow::applyViewChange(const ViewChangeResult& result)
{
    switch (result.notice) {
    case BrowseNotice::PlacementLocationUnavailable:
        setNotice(tr("存放位置已不可用，请刷新后重试。"));
        break;
    case BrowseNotice::ReturnLocationUnavailable:
        setNotice(tr("原目录已不可用，已返回全部位置。"));
        break;
    case BrowseNotice::None:
        break;
    }
    updatePage();
}

void MainWindow::updatePage()
{
    if (!m_pages) {
        return;
    }
    // `m_pages` being set implies the reloader exists, which is why `m_services.reloader` is used
    // below without a check.
    const bool admin = isAdmin();
    const BrowsePage page = m_browse.page();
    // An administrator page with no administrator rights falls back to the archive page, mirroring
    // `showPage`, so losing the role in a new snapshot does not leave an empty page showing.
    const bool showItems = page == BrowsePage::Items || (isAdministratorPage(page) && !admin);
    m_pages->setCurrentWidget(showItems ? m_archivePage : m_otherPage);
    switch (page) {
    case BrowsePage::History:
        m_otherHeading->setText(admin ? tr("操作记录") : tr("我的移动记录"));
        break;
    case BrowsePage::Categories:
        m_otherHeading->setText(tr("分类管理"));
        break;
    case BrowsePage::Settings:
        m_otherHeading->setText(tr("管理设置"));
        break;
    case BrowsePage::Trash:
        m_otherHeading->setText(tr("物品回收站"));
        break;
    case BrowsePage::Items:
        break;
    }
    // The administrator tabs are checked only when their page is really shown, so a fallback to
    // items checks only "items".
    m_navItems->setChecked(showItems);
    m_navHistory->setChecked(page == BrowsePage::History);
    m_navCategories->setChecked(!showItems && page == BrowsePage::Categories);
    m_navSettings->setChecked(!showItems && page == BrowsePage::Settings);
    m_navTrash->setChecked(!showItems && page == BrowsePage::Trash);
    m_navCategories->setVisible(admin);
    m_navSettings->setVisible(admin);
    m_navTrash->setVisible(admin);
    m_newLocation->setVisible(admin);
    m_navHistory->setText(admin ? tr("操作记录") : tr("我的移动记录"));
    const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
    // The count is the number of items in the current snapshot, or 0 before any snapshot arrives.
    m_allItems->setText(
        tr("全部物品") + QStringLiteral("  ") + QString::number(snapshot ? snapshot->items().size() : 0));
    // "All items" is checked only on the items page with no location scope.
    m_allItems->setChecked(showItems && m_browse.view().scope.isEmpty());
    // The flags are refreshed before the view is handed over, so the archive page applies the view
    // with current locks.
    updateLocks();
    m_archivePage->setView(m_browse.view(), m_browse.returnView().has_value());
}

// Anything that is not one of the first three pages counts as the main screen.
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

// Order of tests: no services gives configuration; unknown sign-in gives opening; no session gives
// sign-in; otherwise main. A displayed snapshot skips the middle two, so a cached copy with
// unknown sign-in goes straight to the main page.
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
        // The sign-in form gets the current notice so messages such as a failed sign-out still
        // show there.
        m_signIn->setNotice(m_notice);
        m_stack->setCurrentWidget(m_signIn);
        return;
    }
    m_stack->setCurrentWidget(m_mainPage);
}

// The notice goes to each place that exists in this window; the archive page always takes both
// lines together, so the stored error is passed along.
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

// The account panel is closed and any old error cleared before signing out; the callback reports a
// failure as an error line.
void MainWindow::signOut()
{
    // A held request must be checked first: its outcome belongs to this user.
    if (!m_hasServices || !::isEnabled(Control::SignOut, m_flags) || m_services.controller->isSigningOut()) {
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
    if (!m_hasServices || !m_services.controller->session()) {
        return false;
    }
    // Automatic refresh also waits while the password dialog is visible.
    return ::mayRefreshAutomatically(m_flags) && !m_accountMenu->passwordDialog()->isVisible();
}

void MainWindow::updateLocks()
{
    if (!m_hasServices) {
        return;
    }
    // The flags are rebuilt from defaults each time, so no stale value survives from an earlier
    // call.
    WindowFlags flags;
    flags.accountBusy = m_accountBusy;
    flags.hasSession = m_services.controller->session().has_value();
    if (m_services.gate) {
        flags.submitting = m_services.gate->isSubmitting();
        flags.pendingRequest = m_services.gate->hasPendingRequest();
    }
    if (m_services.reloader) {
        const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
        flags.loading = m_services.reloader->isLoadRunning();
        flags.notCurrent = m_services.reloader->isNotCurrent();
        flags.snapshotDisplayed = snapshot != nullptr;
        flags.freshSnapshot = m_services.reloader->freshSnapshot() != nullptr;
        // The detail counts as open only when the selected id resolves to an item in the current
        // snapshot; a selection of an item that vanished counts as closed.
        flags.itemDetailOpen = snapshot && snapshot->item(m_browse.view().selected);
        // Same rule as `showItems` in `updatePage`: the items page is also shown on an
        // administrator page without administrator rights.
        flags.itemPageShown =
            m_browse.page() == BrowsePage::Items || (isAdministratorPage(m_browse.page()) && !isAdmin());
    }
    // Nothing reports an entry lock until the entry workflow exists.
    flags.entryLock = false;
    flags.exporting = m_exporting;
    flags.entryRequest = m_entryRequest.has_value();
    flags.checkSheet = m_checkSheet != nullptr;
    m_flags = flags;

    m_accountMenu->setMenuDisabled(!::isEnabled(Control::AccountMenu, m_flags));
    if (m_archivePage) {
        m_archivePage->setFlags(m_flags);
    }
    if (m_pages) {
        // The trash tab has its own control rule, so it is kept out of the shared navigation loop.
        for (QPushButton* b : { m_navItems, m_navHistory, m_navCategories, m_navSettings }) {
            b->setEnabled(::isEnabled(Control::Navigation, m_flags));
        }
        m_navTrash->setEnabled(::isEnabled(Control::TrashTab, m_flags));
        m_allItems->setEnabled(::isEnabled(Control::AllItems, m_flags));
        // The button reads "refreshing" during either a refresh or a load, independent of whether
        // it is enabled.
        const bool refreshing = m_services.reloader->isRefreshing() || m_services.reloader->isLoadRunning();
        m_otherRefresh->setText(refreshing ? tr("正在刷新…") : tr("刷新"));
        m_otherRefresh->setEnabled(::isEnabled(Control::Refresh, m_flags));
        m_newLocation->setEnabled(::isEnabled(Control::StructureActions, m_flags));
    }
}

void MainWindow::setExporting(bool exporting)
{
    m_exporting = exporting;
    updateLocks();
}

// Only one entry request at a time; a second request, or one while new items are locked, is
// ignored.
void MainWindow::openEntryRequest(const EntryRequest& request)
{
    if (m_entryRequest || !::isEnabled(Control::NewItem, m_flags)) {
        return;
    }
    // The request is stored before `updateLocks` so the flags lock other controls while the dialog
    // is open.
    m_entryRequest = request;
    m_entryDialog = new DialogFrame(tr("登记信息"), this);
    // On finish the request is cleared and the dialog deleted later, then the locks are released.
    connect(m_entryDialog, &QDialog::finished, this, [this]() {
        m_entryRequest.reset();
        if (m_entryDialog) {
            m_entryDialog->deleteLater();
        }
        updateLocks();
    });
    updateLocks();
    m_entryDialog->open();
}

void MainWindow::openCheckSheet(QWidget* opener)
{
    // Only one check sheet at a time; a second request is ignored.
    if (m_checkSheet) {
        return;
    }
    m_checkSheet = new DialogFrame(tr("现场核对清单"), this);
    // The opener is held weakly, since it may be destroyed while the sheet is open.
    QPointer<QWidget> back(opener);
    connect(m_checkSheet, &QDialog::finished, this, [this, back]() {
        if (m_checkSheet) {
            // The member is cleared before `updateLocks` so the rebuilt flags no longer report an
            // open sheet.
            m_checkSheet->deleteLater();
            m_checkSheet = nullptr;
        }
        updateLocks();
        // The opener gets the focus back on the next turn, and only if it can still take it.
        QTimer::singleShot(0, this, [back]() {
            if (back && back->isVisible() && back->isEnabled()) {
                back->setFocus(Qt::OtherFocusReason);
            }
        });
    });
    updateLocks();
    m_checkSheet->open();
}

void MainWindow::closeCheckSheet()
{
    // Does nothing when no sheet is open.
    if (m_checkSheet) {
        m_checkSheet->dismiss();
    }
}

void MainWindow::closeDialogs()
{
    // Nested dialogs come after their parents; closing from the end closes the top-most first.
    const QList<QDialog*> dialogs = findChildren<QDialog*>();
    for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
        // Each dialog is re-checked through a `QPointer` and skipped when it no longer exists or
        // is already hidden.
        const QPointer<QDialog> dialog(*it);
        if (!dialog || !dialog->isVisible()) {
            continue;
        }
        // A frame closes even while busy: its work belonged to the previous user.
        if (auto* frame = qobject_cast<DialogFrame*>(dialog.data())) {
            frame->dismiss();
        } else {
            dialog->reject();
        }
    }
}

void MainWindow::followProfileName()
{
    if (!m_hasServices || !m_services.reloader) {
        return;
    }
    const auto& session = m_services.controller->session();
    const ArchiveSnapshotPtr snapshot = m_services.reloader->snapshot();
    // The name is shown only when the snapshot's profile belongs to the signed-in user; otherwise
    // it is cleared so another user's name never appears.
    if (!session || !snapshot || snapshot->profile().authUserId() != session->userId) {
        m_accountMenu->setDisplayName(QString());
        return;
    }
    const QString name = snapshot->profile().displayName();
    m_accountMenu->setDisplayName(name);
    // A non-empty name is also saved to the local account store under the user's id; an empty one
    // is not written.
    if (!name.isEmpty()) {
        m_services.store->rename(session->userId, name, this, {});
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Showing and hiding the window are reported to the refresh triggers.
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
    // From now on `applyTexts` replaces the host's start-up title with the translated one.
    m_started = true;
    applyTexts();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        applyTexts();
    }
    // The triggers hear only of activation, not of losing it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_services.triggers) {
        m_services.triggers->handleWindowActivated();
    }
    QMainWindow::changeEvent(event);
}

// The configuration and opening labels always exist; every other widget is checked first because
// it is built only with services.
void MainWindow::applyTexts()
{
    m_configurationHeading->setText(tr("尚未配置数据连接"));
    m_configurationText->setText(tr("请按照项目开发说明完成本地连接配置，然后重新启动应用。"));
    m_openingText->setText(tr("正在打开物品档案…"));
    if (m_appName) {
        m_appName->setText(tr("实验室物品位置与流转管理"));
    }
    if (m_navItems) {
        m_navItems->setText(tr("物品档案"));
        m_navCategories->setText(tr("分类管理"));
        m_navSettings->setText(tr("管理设置"));
        m_navTrash->setText(tr("回收站"));
    }
    if (m_directoryHeading) {
        m_directoryHeading->setText(tr("位置目录"));
        m_newLocation->setToolTip(tr("建立位置"));
        m_newLocation->setAccessibleName(tr("建立位置"));
        // The history tab text, the other-page heading and the all-items count are set by
        // `updatePage`, so it runs again here.
        updatePage();
    }
    // Pushes the stored error and notice lines to every place that shows them.
    setError(m_error);
    setNotice(m_notice);
    if (m_entryDialog) {
        m_entryDialog->setTitle(tr("登记信息"));
    }
    if (m_checkSheet) {
        m_checkSheet->setTitle(tr("现场核对清单"));
    }
    if (m_started) {
        setWindowTitle(tr("实验室物品位置与流转管理"));
    }
}
