#pragma once

#include <QHash>
#include <QString>

#include "host/HostBridge.h"

/**
 * A host bridge whose three session commands keep their values in memory, with switches to
 * make reads or writes fail with a code, for tests of what sits on the storage adapter.
 */
class MemoryHost
{
public:
    MemoryHost();

    HostBridge bridge;
    QHash<QString, QString> values;
    QString failReadsWith;
    QString failWritesWith;
    int reads = 0;
    int writes = 0;
};
