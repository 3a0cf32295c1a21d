/*
 * Starts the desktop client: it sets the application identity and font, installs a Qt base
 * translator for Chinese and an override translator backed by InterfaceTexts, and registers
 * session commands on a HostBridge. Only when the compiled-in service settings are valid does it
 * build the service objects, each handed references to the ones created before it. OperationGate
 * and RefreshTriggers reach the window, controller and reloader through lambdas holding raw
 * pointers, which works because all of them are locals of main that last until the event loop has
 * returned. The window gets the services only when settings are valid, and the reloader and client
 * start only after the window is shown.
 */
#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QNetworkInformation>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include "app/AppInfo.h"
#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"
#include "core/common/WindowSessionStore.h"
#include "gui/browse/MainWindow.h"
#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"
#include "service/AccountSwitcher.h"
#include "service/ArchiveReloader.h"
#include "service/OperationGate.h"
#include "service/RefreshTriggers.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
#include "service/SnapshotCache.h"
#include "service/StorageAdapter.h"
#include "service/TextOverrideLoader.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::productName());
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(AppInfo::identifier());
    app.setProperty("applicationIdentifier", AppInfo::identifier());

    // Without an explicit family, Han text falls back to Japanese glyph shapes under C locales.
    QFont font = QApplication::font();
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK") });
    QApplication::setFont(font);

    // The qtbase catalogue is installed only when it loads from Qt's translations path; if it is
    // missing, Qt's built-in strings stay as they are.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China),
            QStringLiteral("qtbase"),
            QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }

    // texts is passed both to the override translator and, when services exist, to
    // TextOverrideLoader, so it is declared at main scope to live as long as both.
    InterfaceTexts texts;
    OverrideTranslator overrides(texts);
    QApplication::installTranslator(&overrides);

    HostBridge bridge;
    const SealedSessionStore sessionStore;
    registerSessionCommands(bridge, sessionStore);
    StorageAdapter storage(bridge);

    const ServiceSettings settings = ServiceSettings::compiledIn();
    // These are declared outside the settings check so they stay null when settings are invalid.
    // Reverse destruction order tears down dependents such as triggers and gate before the client
    // they use.
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<SavedAccountStore> accounts;
    std::unique_ptr<AccountSwitcher> switcher;
    std::unique_ptr<SessionController> controller;
    std::unique_ptr<TextOverrideLoader> textLoader;
    std::unique_ptr<SnapshotCache> cache;
    std::unique_ptr<ArchiveReloader> reloader;
    WindowSessionStore windowSession;
    std::unique_ptr<OperationGate> gate;
    std::unique_ptr<RefreshTriggers> triggers;
    // Starts null and is set only after the window is built; the lambdas capture its address, so
    // they see the later value, and before then their null checks report not busy and no automatic
    // refresh.
    MainWindow* window = nullptr;
    // Starts true and is captured by reference; if no reachability backend loads, it never
    // changes.
    bool online = true;
    SessionServices services;
    if (settings.isValid()) {
        client = std::make_unique<ServiceClient>(
            settings, ServiceClientOptions { &storage, settings.authTokenKey(), true, 0, {} });
        accounts = std::make_unique<SavedAccountStore>(storage, settings.savedAccountsKey(), settings.signinDomain);
        // The factory copies settings into the lambda, so each call builds a new switch client
        // from the compiled-in settings.
        switcher = std::make_unique<AccountSwitcher>(*client, *accounts, [settings]() {
            return ServiceClient::createSwitchClient(settings);
        });
        controller = std::make_unique<SessionController>(*client, *accounts);
        textLoader = std::make_unique<TextOverrideLoader>(client.get(), texts);
        cache = std::make_unique<SnapshotCache>(storage, settings);
        reloader = std::make_unique<ArchiveReloader>(
            ArchiveReloader::forService(*client, *controller, *cache, textLoader.get()));
        reloader->connectSessions(*controller);
        ArchiveReloader* r = reloader.get();
        SessionController* c = controller.get();
        MainWindow** w = &window;
        // The gate learns through these callbacks whether the account is busy, the current user
        // id, whether a fresh snapshot exists, whether it is current, whether the client is online
        // and the current building; it can also note a submission and request a reload.
        gate = std::make_unique<OperationGate>(*client,
            windowSession,
            GateEnvironment { [w]() {
                                 return *w && (*w)->isAccountBusy();
                             },
                [c]() {
                    // Gives an empty id when no session is open.
                    return c->session() ? c->session()->userId : QString();
                },
                [r]() {
                    return r->freshSnapshot() != nullptr;
                },
                [r]() {
                    return !r->isNotCurrent();
                },
                [&online]() {
                    return online;
                },
                [r]() {
                    return r->currentBuilding();
                },
                [r]() {
                    r->noteSubmission();
                },
                []() {},
                [r](std::function<void()> done) {
                    r->reload(std::move(done));
                } });
        // Automatic reloads go through the same reloader, but only while the window allows
        // automatic refresh.
        triggers = std::make_unique<RefreshTriggers>(
            [r](std::function<void()> done) {
                r->reload(std::move(done));
            },
            [w]() {
                return *w && (*w)->mayRefreshAutomatically();
            });
        services = SessionServices { client.get(),
            accounts.get(),
            switcher.get(),
            controller.get(),
            textLoader.get(),
            reloader.get(),
            gate.get(),
            triggers.get(),
            &storage };

        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            auto* info = QNetworkInformation::instance();
            const auto apply = [r, &online, &triggers](QNetworkInformation::Reachability reachability) {
                const bool now = reachability != QNetworkInformation::Reachability::Disconnected;
                // True only on a change from offline to online, for example Disconnected followed
                // by Online; repeated Online reports do not call handleOnline again.
                const bool cameBack = now && !online;
                online = now;
                r->setOnline(now);
                if (cameBack) {
                    triggers->handleOnline();
                }
            };
            // r is the context object, so the connection ends when the reloader is destroyed.
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, r, apply);
            // Because online starts true, only a disconnected start needs an immediate call; it
            // sets online to false without calling handleOnline.
            if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
                apply(info->reachability());
            }
        }
    }

    // A null pointer gives the window no services when the settings are invalid.
    MainWindow mainWindow(settings.isValid() ? &services : nullptr);
    window = &mainWindow;
    mainWindow.show();
    mainWindow.markStarted();
    // client exists only when settings were valid, in which case the reloader was built too.
    if (client) {
        reloader->start();
        client->initialize();
    }

    const int rc = QApplication::exec();
    if (rc != 0) {
        std::fprintf(stderr, "Korvane: the application failed to run (exit code %d)\n", rc);
    }
    return rc;
}
