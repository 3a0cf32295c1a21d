#pragma once

#include <QCoreApplication>
#include <QString>

#include "core/records/ArchiveSnapshot.h"
#include "core/records/Placement.h"
#include "service/ArchiveReadError.h"
#include "service/ArchiveReloader.h"

/** The words for archive loading states and for archive record values, looked up through tr(). */
class ArchiveMessages final
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveMessages)

public:
    static QString readError(ArchiveReadError::Kind kind);
    /** The load error of the connection notice; "档案读取失败，请重试。" when there is none. */
    static QString loadError(ArchiveReloader::LoadError error);
    /** Beneath a load error while an older archive is still shown. */
    static QString showingOlderArchive();
    /** While the offline copy is shown and no load has ended yet. */
    static QString checkingCachedArchive();
    static QString unreadableHeading();
    static QString unreadableHint();
    static QString readingHeading();
    static QString readingHint();
    static QString retryConnection();
    static QString refreshing();
    static QString category(ArchiveSnapshot::CategoryState state, const QString& name);
    static QString locationState(Placement::LocationState state);
};
