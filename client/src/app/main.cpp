#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QUuid>

#include <cstdio>
#include <memory>

#include "app/AppInfo.h"
#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"
#include "gui/browse/MainWindow.h"
#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"
#include "service/AccountSwitcher.h"
#include "service/SavedAccountStore.h"
#include "service/ServiceClient.h"
#include "service/SessionController.h"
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

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China),
            QStringLiteral("qtbase"),
            QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }

    InterfaceTexts texts;
    OverrideTranslator overrides(texts);
    QApplication::installTranslator(&overrides);

    HostBridge bridge;
    const SealedSessionStore sessionStore;
    registerSessionCommands(bridge, sessionStore);
    StorageAdapter storage(bridge);

    const ServiceSettings settings = ServiceSettings::compiledIn();
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<SavedAccountStore> accounts;
    std::unique_ptr<AccountSwitcher> switcher;
    std::unique_ptr<SessionController> controller;
    std::unique_ptr<TextOverrideLoader> textLoader;
    SessionServices services;
    if (settings.isValid()) {
        client = std::make_unique<ServiceClient>(
            settings, ServiceClientOptions { &storage, settings.authTokenKey(), true, 0, {} });
        accounts = std::make_unique<SavedAccountStore>(storage, settings.savedAccountsKey(), settings.signinDomain);
        switcher = std::make_unique<AccountSwitcher>(*client, *accounts, [settings]() {
            // Short-lived: nothing persisted, no refresh of its own, every request cut at 15 s.
            return new ServiceClient(settings,
                ServiceClientOptions { nullptr,
                    QStringLiteral("korvane-switch-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                    false,
                    15'000,
                    {} });
        });
        controller = std::make_unique<SessionController>(*client, *accounts);
        textLoader = std::make_unique<TextOverrideLoader>(client.get(), texts);
        services = SessionServices { client.get(), accounts.get(), switcher.get(), controller.get(), textLoader.get() };
    }

    MainWindow window(settings.isValid() ? &services : nullptr);
    window.show();
    window.markStarted();
    if (client) {
        client->initialize();
    }

    const int rc = QApplication::exec();
    if (rc != 0) {
        std::fprintf(stderr, "Korvane: the application failed to run (exit code %d)\n", rc);
    }
    return rc;
}
