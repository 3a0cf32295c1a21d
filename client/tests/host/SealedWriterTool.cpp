// Writes one key over and over, as a second program sharing the sessions folder would.
// Usage: korvane_sealed_writer <base folder> <key> <tag> <count>

#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include "host/SealedSessionStore.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: korvane_sealed_writer <base folder> <key> <tag> <count>\n");
        return 2;
    }
    const QString base = args.at(1);
    const SealedSessionStore store(StorageFolder([base](const char* name) {
        return QByteArray(name) == "LOCALAPPDATA" ? base : QString();
    }));
    const int count = args.at(4).toInt();
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        // Large values make a torn file far more likely if writers ever overlapped.
        const QString value =
            args.at(3) + QStringLiteral(":%1:").arg(i, 6, 10, QChar(u'0')) + QString(400'000, args.at(3).at(0));
        const auto result = store.write(args.at(2), value);
        if (const auto* error = std::get_if<ErrorCode>(&result)) {
            std::fprintf(stderr, "write %d failed: %s\n", i, qPrintable(error->code));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
