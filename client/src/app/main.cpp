#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "app/AppInfo.h"
#include "core/common/InterfaceTexts.h"
#include "core/common/OverrideTranslator.h"
#include "gui/browse/MainWindow.h"
#include "host/HostBridge.h"
#include "host/SealedSessionStore.h"
#include "host/SessionCommands.h"
#include "service/StorageAdapter.h"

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

    MainWindow window;
    window.show();
    window.markStarted();

    const int rc = QApplication::exec();
    if (rc != 0) {
        std::fprintf(stderr, "Korvane: the application failed to run (exit code %d)\n", rc);
    }
    return rc;
}
