#pragma once

#include <QMainWindow>

#include <QPointer>

#include <optional>

#include "core/browse/BrowseState.h"
#include "core/browse/WindowFlags.h"
#include "gui/common/DialogFrame.h"

class AccountMenu;
class AccountSwitcher;
class ArchivePage;

class ArchiveReloader;
class OperationGate;
class RefreshTriggers;
class QLabel;
class QPushButton;
class QStackedWidget;
class SavedAccountStore;
class ServiceClient;
class SessionController;
class SignInForm;
class StorageAdapter;
class TextOverrideLoader;

/** What the window needs to sign users in and out; absent when the connection settings are missing. */
struct SessionServices
{
    ServiceClient* client = nullptr;
    SavedAccountStore* store = nullptr;
    AccountSwitcher* switcher = nullptr;
    SessionController* controller = nullptr;
    TextOverrideLoader* texts = nullptr;
    /** The displayed archive; without it the signed-in screen shows no archive. */
    ArchiveReloader* reloader = nullptr;
    OperationGate* gate = nullptr;
    RefreshTriggers* triggers = nullptr;
    /** Where the start-up times are written; optional. */
    StorageAdapter* storage = nullptr;
};

/** An open entry request: a new item (optionally like another one) or a new location. */
struct EntryRequest
{
    enum class Kind
    {
        Item,
        Space
    };
    Kind kind = Kind::Item;
    /** The item a new item is modelled on; empty for none. */
    QString templateItemId;
    /** The location a new item like the template would go to first; empty for none. */
    QString preferredSpaceId;

    bool operator==(const EntryRequest&) const = default;
};

/**
 * The one window of the program. It opens titled "物品位置管理" at 1100 × 760 and cannot be
 * made smaller than 960 × 640. Once the interface has started it carries the looked-up
 * "实验室物品位置与流转管理" and follows every change of the interface texts.
 *
 * It shows, in this order of precedence: the configuration screen when there are no
 * services, "正在打开物品档案…" until the sign-in state is known (unless an offline copy is
 * shown), the sign-in form without a session or offline copy, and otherwise the archive.
 *
 * "登记物品" and "登记同类物品" open an entry request and "核对清单" the check sheet; each is
 * shown in a dialog frame ("登记信息", "现场核对清单") that ends it when closed and only holds
 * the place of its feature. A change of user closes every dialog the window owns, so nothing
 * opened for the old user stays on screen; a change of building closes the check sheet.
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int InitialWidth = 1100;
    static constexpr int InitialHeight = 760;
    static constexpr int MinimumWidth = 960;
    static constexpr int MinimumHeight = 640;

    enum class Screen
    {
        Configuration,
        Opening,
        SignIn,
        Main
    };

    explicit MainWindow(const SessionServices* services = nullptr, QWidget* parent = nullptr);

    /** Marks the interface as started: from now on the title follows the text lookup. */
    void markStarted();
    bool isStarted() const
    {
        return m_started;
    }
    Screen screen() const;
    AccountMenu* accountMenu() const
    {
        return m_accountMenu;
    }
    SignInForm* signInForm() const
    {
        return m_signIn;
    }
    ArchivePage* archivePage() const
    {
        return m_archivePage;
    }
    /** The account menu is switching accounts. */
    bool isAccountBusy() const
    {
        return m_accountBusy;
    }
    /** Automatic refreshes may run now (nothing holds them off). */
    bool mayRefreshAutomatically() const;
    const WindowFlags& flags() const
    {
        return m_flags;
    }
    const BrowseState& browseState() const
    {
        return m_browse;
    }
    /** Shows a page; administrator pages fall back to the item page for others. */
    void showPage(BrowsePage page);
    /** The open entry request; none while closed. */
    const std::optional<EntryRequest>& entryRequest() const
    {
        return m_entryRequest;
    }
    bool isCheckSheetOpen() const
    {
        return m_checkSheet != nullptr;
    }
    /** Reported by the export while a CSV export runs. */
    void setExporting(bool exporting);

signals:
    /** "导出当前清单" was chosen while allowed; the export reports back through setExporting(). */
    void exportRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildConfigurationPage();
    QWidget* buildOpeningPage();
    QWidget* buildMainPage();
    void applyTexts();
    void updateScreen();
    void signOut();
    void setNotice(const QString& notice);
    void setError(const QString& error);
    void updateLocks();
    void followProfileName();
    void followSnapshot();
    void applyViewChange(const ViewChangeResult& result);
    void recordStartupTimes();
    void updatePage();
    bool isAdmin() const;
    void openEntryRequest(const EntryRequest& request);
    void openCheckSheet(QWidget* opener);
    void closeCheckSheet();
    void closeDialogs();

    bool m_started = false;
    bool m_hasServices = false;
    SessionServices m_services;
    bool m_accountBusy = false;
    bool m_exporting = false;
    std::optional<EntryRequest> m_entryRequest;
    QPointer<DialogFrame> m_entryDialog;
    QPointer<DialogFrame> m_checkSheet;
    QString m_notice;
    QString m_error;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_configurationPage = nullptr;
    QWidget* m_openingPage = nullptr;
    QWidget* m_mainPage = nullptr;
    QLabel* m_configurationHeading = nullptr;
    QLabel* m_configurationText = nullptr;
    QLabel* m_openingText = nullptr;
    QLabel* m_appName = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_noticeLine = nullptr;
    SignInForm* m_signIn = nullptr;
    AccountMenu* m_accountMenu = nullptr;
    ArchivePage* m_archivePage = nullptr;
    WindowFlags m_flags;
    BrowseState m_browse;
    QString m_browseUser;
    qint64 m_startedAtMs = 0;
    qint64 m_startedClock = 0;
    std::optional<qint64> m_cachedArchiveMs;
    std::optional<qint64> m_freshArchiveMs;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_otherPage = nullptr;
    QLabel* m_otherHeading = nullptr;
    QPushButton* m_otherRefresh = nullptr;
    QWidget* m_sideBar = nullptr;
    QLabel* m_directoryHeading = nullptr;
    QPushButton* m_newLocation = nullptr;
    QPushButton* m_allItems = nullptr;
    QPushButton* m_navItems = nullptr;
    QPushButton* m_navHistory = nullptr;
    QPushButton* m_navCategories = nullptr;
    QPushButton* m_navSettings = nullptr;
    QPushButton* m_navTrash = nullptr;
};
