/*
 * Turns archive read errors, reload errors, category states and location states into the words the
 * user sees, each looked up through tr() at the time of the call, so text overrides that are
 * current at that moment apply. loadError passes every reload error except None and Disconnected
 * on to readError with the matching kind, so the same failure reads the same on both paths. The
 * remaining functions return fixed headings, hints and button words for the reading and unreadable
 * states of the archive.
 */
#include "gui/common/ArchiveMessages.h"

QString ArchiveMessages::readError(ArchiveReadError::Kind kind)
{
    // Failed and InvalidQuery share one sentence, so the user sees no difference between a request
    // that failed and a query that was refused.
    switch (kind) {
    case ArchiveReadError::Kind::Failed:
    case ArchiveReadError::Kind::InvalidQuery:
        return tr("读取失败，请检查网络连接或账号资格。");
    case ArchiveReadError::Kind::Incomplete:
        return tr("档案未完整读取，请刷新后重试。");
    case ArchiveReadError::Kind::TooLarge:
        return tr("档案规模超过当前安全读取范围，请联系管理员。");
    case ArchiveReadError::Kind::NoAccess:
        return tr("账号尚未加入管理空间，或成员资格已停用。请联系管理员。");
    }
    // Each enumerator returns inside the switch, so this is reached only for a value outside the
    // enumeration, which Qt treats as undefined behaviour in release builds.
    Q_UNREACHABLE();
}

QString ArchiveMessages::loadError(ArchiveReloader::LoadError error)
{
    switch (error) {
    // Even None yields a generic failure sentence, so a caller that asks for load-error text
    // always gets something to show.
    case ArchiveReloader::LoadError::None:
        return tr("档案读取失败，请重试。");
    case ArchiveReloader::LoadError::Failed:
        return readError(ArchiveReadError::Kind::Failed);
    case ArchiveReloader::LoadError::Incomplete:
        return readError(ArchiveReadError::Kind::Incomplete);
    case ArchiveReloader::LoadError::TooLarge:
        return readError(ArchiveReadError::Kind::TooLarge);
    case ArchiveReloader::LoadError::NoAccess:
        return readError(ArchiveReadError::Kind::NoAccess);
    // Disconnected is the only load error with its own wording: it says the older archive stays on
    // screen and saving waits for the connection.
    case ArchiveReloader::LoadError::Disconnected:
        return tr("网络已断开。当前显示上次读取的档案，恢复连接后才能保存。");
    }
    Q_UNREACHABLE();
}

QString ArchiveMessages::showingOlderArchive()
{
    return tr("当前显示上次读取的档案，刷新成功后可继续保存。");
}

QString ArchiveMessages::checkingCachedArchive()
{
    return tr("已显示本机档案，正在后台核对更新…");
}

QString ArchiveMessages::unreadableHeading()
{
    return tr("暂时无法读取目录与物品");
}

QString ArchiveMessages::unreadableHint()
{
    return tr("请检查服务和账号资格，再点击刷新。");
}

QString ArchiveMessages::readingHeading()
{
    return tr("正在读取目录与物品…");
}

QString ArchiveMessages::readingHint()
{
    return tr("正在获取位置、物品和流转记录。");
}

QString ArchiveMessages::retryConnection()
{
    return tr("重试连接");
}

QString ArchiveMessages::refreshing()
{
    return tr("正在刷新…");
}

QString ArchiveMessages::category(ArchiveSnapshot::CategoryState state, const QString& name)
{
    switch (state) {
    case ArchiveSnapshot::CategoryState::Unclassified:
        return tr("未分类");
    case ArchiveSnapshot::CategoryState::Unavailable:
        return tr("分类不可用");
    case ArchiveSnapshot::CategoryState::Known:
        // A known category shows its own name untranslated; only the two placeholder states are
        // looked up.
        return name;
    }
    Q_UNREACHABLE();
}

QString ArchiveMessages::locationState(Placement::LocationState state)
{
    switch (state) {
    case Placement::LocationState::Verified:
        return tr("已确认在此处");
    case Placement::LocationState::NotFound:
        return tr("未找到");
    case Placement::LocationState::Pending:
        return tr("待现场确认");
    }
    Q_UNREACHABLE();
}
