/*
 * Turns server error codes and operation-gate states into the sentences the user sees, all looked
 * up under the "Common" translation context. errorMessage keeps a static table that maps each code
 * to an untranslated source text and translates it on every call; a code the table lacks gets one
 * generic sentence. gateLineText chooses a sentence for each kind of gate line and hands refused
 * lines to errorMessage with their code, so a refusal reads the same as the matching server error.
 */
#include "gui/common/ErrorMessages.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// This exists only to give tr() the context "Common", the same context that QT_TRANSLATE_NOOP uses
// in the table, so that the marked texts are found when they are looked up.
struct CommonTr
{
    Q_DECLARE_TR_FUNCTIONS(Common)
};

} // namespace

QString errorMessage(const QString& code)
{
    // The table holds source texts only; tr() applies the overrides current at each call.
    static const QHash<QString, const char*> table {
        { QStringLiteral("ITEM_DELETED"), QT_TRANSLATE_NOOP("Common", "物品已在回收站中，请刷新档案。") },
        { QStringLiteral("RESTORE_LOCATION_REQUIRED"),
            QT_TRANSLATE_NOOP("Common", "原位置已不可用，请选择一个新的恢复位置。") },
        { QStringLiteral("RESTORE_CATEGORY_INVALID"),
            QT_TRANSLATE_NOOP("Common", "原分类已停用或不适用于恢复位置，请勾选恢复为未分类后重试。") },
        { QStringLiteral("FLOOR_PLAN_CHANGED"),
            QT_TRANSLATE_NOOP("Common", "平面图已更换或移除，本次物品尚未创建。请重新选点，或清除选点后保存。") },
        { QStringLiteral("CATEGORY_SCOPE_CONFLICT"),
            QT_TRANSLATE_NOOP(
                "Common", "物品超出局部分类的适用范围。请先改为全局分类或未分类，再调整位置或分类范围。") },
        { QStringLiteral("CATEGORY_NAME_EXISTS"), QT_TRANSLATE_NOOP("Common", "同一范围已存在这个分类名称。") },
        { QStringLiteral("CATEGORY_IN_USE"),
            QT_TRANSLATE_NOOP("Common", "这个分类仍有物品使用，请先调整这些物品的分类。") },
        { QStringLiteral("FORBIDDEN"), QT_TRANSLATE_NOOP("Common", "当前账号没有这项操作权限，请联系管理员。") },
        { QStringLiteral("UNAUTHENTICATED"), QT_TRANSLATE_NOOP("Common", "登录已过期，请重新登录。") },
        { QStringLiteral("VERSION_CONFLICT"),
            QT_TRANSLATE_NOOP("Common", "这条记录已被其他操作更新。请刷新后重新确认。") },
        { QStringLiteral("PATH_CHANGED"), QT_TRANSLATE_NOOP("Common", "位置路径已改变，请刷新后重新选择位置。") },
        { QStringLiteral("INVALID_QUANTITY"),
            QT_TRANSLATE_NOOP("Common", "数量必须是 1 到 10 亿之间的整数，独立物品只能为 1。") },
        { QStringLiteral("INSUFFICIENT_QUANTITY"), QT_TRANSLATE_NOOP("Common", "来源数量不足，请查看最新库存。") },
        { QStringLiteral("SAME_LOCATION"), QT_TRANSLATE_NOOP("Common", "目标与当前位置相同，请选择其他位置。") },
        { QStringLiteral("SPACE_CYCLE"), QT_TRANSLATE_NOOP("Common", "不能把位置放入它自己或自己的下级。") },
        { QStringLiteral("TARGET_INACTIVE"), QT_TRANSLATE_NOOP("Common", "目标位置已停用，请选择其他位置。") },
        { QStringLiteral("NOT_FOUND"), QT_TRANSLATE_NOOP("Common", "记录不存在或你无权访问。") },
        { QStringLiteral("SELF_ADMIN_REQUIRED"), QT_TRANSLATE_NOOP("Common", "不能停用自己或移除自己的管理员权限。") },
        { QStringLiteral("ACCOUNT_NUMBER_EXHAUSTED"),
            QT_TRANSLATE_NOOP("Common", "末三位编号已用完，请联系系统维护人员扩展编号规则。") },
        { QStringLiteral("ACCOUNT_SERVICE_ERROR"),
            QT_TRANSLATE_NOOP("Common", "账号服务暂时不可用，请使用原请求重试。") },
        { QStringLiteral("IDEMPOTENCY_CONFLICT"), QT_TRANSLATE_NOOP("Common", "请求标识已被使用，请核对操作历史。") },
        { QStringLiteral("CLIENT_UPGRADE_REQUIRED"), QT_TRANSLATE_NOOP("Common", "客户端版本需要更新。") },
        { QStringLiteral("SPACE_DEPTH_LIMIT"), QT_TRANSLATE_NOOP("Common", "位置层级过深，请调整位置结构。") },
    };
    // The lookup is an exact, case-sensitive match, so "not_found" misses "NOT_FOUND" and gets the
    // generic sentence below.
    const auto it = table.constFind(code);
    if (it == table.constEnd()) {
        return CommonTr::tr("操作未完成，请检查填写内容和连接后重试。");
    }
    // The stored pointer is the source text; tr() returns the override for it under "Common", or
    // the source text itself when there is none.
    return CommonTr::tr(*it);
}

QString gateLineText(const GateLine& line)
{
    switch (line.kind) {
    // None gives an empty string, so the caller can show no line at all.
    case GateLine::Kind::None:
        return QString();
    case GateLine::Kind::NotCurrent:
        return CommonTr::tr("请先恢复连接并刷新档案，再保存本次操作。");
    case GateLine::Kind::StorageRefused:
        return CommonTr::tr("浏览器无法保留请求标识。请允许会话存储后再提交。");
    case GateLine::Kind::Refused:
        // The gate line's code is passed on, so a refusal shows the server error's own sentence,
        // or the generic one for a code the table lacks.
        return errorMessage(line.code);
    case GateLine::Kind::OpenAnswered:
        return CommonTr::tr("提交结果待确认。请保持当前账号，使用原请求核对结果。");
    case GateLine::Kind::OpenNoAnswer:
        return CommonTr::tr("提交结果待确认。恢复连接后，使用原请求核对结果。");
    case GateLine::Kind::RecoveryFailed:
        return CommonTr::tr("无法恢复未决请求，请联系管理员核对历史。");
    case GateLine::Kind::Saved:
        return CommonTr::tr("已保存，资料已更新。");
    }
    // A value outside the enumeration gives an empty line, the same as None.
    return QString();
}
