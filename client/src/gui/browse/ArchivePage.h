#pragma once

#include <QWidget>

#include "core/browse/View.h"
#include "core/browse/WindowFlags.h"
#include "core/records/ArchiveSnapshot.h"

class ArchiveReloader;
class ItemDetailPanel;
class OperationGate;
class PendingNotice;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

/**
 * The item page of the signed-in window: heading with its buttons ("返回原清单", "导出当前清单",
 * "核对清单", "刷新", the primary "登记物品"), the status lines in their order,
 * the connection notice, and the body (reading / unreadable texts, or the items of the
 * displayed archive with the detail of the selected one).
 */
class ArchivePage : public QWidget
{
    Q_OBJECT

public:
    ArchivePage(ArchiveReloader& reloader, OperationGate& gate, QWidget* parent = nullptr);

    /** The window's own lines (sign-in and sign-out notices); the gate's lines come first. */
    void setWindowLines(const QString& error, const QString& notice);
    /** The window's flags decide what may be used. */
    void setFlags(const WindowFlags& flags);
    QString selectedItemId() const
    {
        return m_selected;
    }
    void selectItem(const QString& id);
    /** The current view: its location narrows the list, its selection is shown in the detail. */
    void setView(const View& view, bool hasReturnView);
    /** The ids the list shows, in order: the items of the current view. */
    QStringList resultIds(const View& view) const;
    ItemDetailPanel* detailPanel() const
    {
        return m_detailPanel;
    }

signals:
    /** The user picked an item in the list (empty: none). */
    void itemSelected(const QString& itemId);
    void openPlacementLocationRequested(const QString& placementId);
    void returnRequested();
    /** "导出当前清单": only sent while the flags allow it and at least one item matches. */
    void exportRequested();
    /** "核对清单": only sent while the flags allow it and at least one item matches. */
    void checkSheetRequested();
    /** "登记物品": only sent while the flags allow it. */
    void newItemRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void updateState();
    void rebuildList();
    void showDetail();
    void updateHeadingButtons();

    ArchiveReloader& m_reloader;
    OperationGate& m_gate;
    ArchiveSnapshotPtr m_snapshot;
    QString m_selected;
    QString m_windowError;
    QString m_windowNotice;
    WindowFlags m_flags;

    QLabel* m_heading = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_cacheLine = nullptr;
    QLabel* m_loadErrorLine = nullptr;
    QLabel* m_olderLine = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_noticeLine = nullptr;
    PendingNotice* m_pending = nullptr;
    QWidget* m_connection = nullptr;
    QLabel* m_connectionText = nullptr;
    QPushButton* m_retryConnection = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_emptyPage = nullptr;
    QLabel* m_emptyHeading = nullptr;
    QLabel* m_emptyHint = nullptr;
    QWidget* m_itemsPage = nullptr;
    QListWidget* m_list = nullptr;
    ItemDetailPanel* m_detailPanel = nullptr;
    QPushButton* m_return = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_checkSheet = nullptr;
    QPushButton* m_newItem = nullptr;
    QString m_scope;
};
