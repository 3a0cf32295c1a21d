#pragma once

#include <QWidget>

#include "core/browse/WindowFlags.h"
#include "core/records/ArchiveSnapshot.h"
#include "core/records/Placement.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

/**
 * "物品详情": the selected item of the list with previous/next and its position, its name,
 * the administrator buttons, "登记同类物品", its category with "调整分类", its note, every open
 * placement ("全部存放位置") with its actions, and the fold-out "相关操作记录".
 *
 * It shows what it is given and forwards every action as a signal; the window decides.
 * Escape, PageUp and PageDown pressed on the panel itself (not on one of its controls), without
 * Alt, Ctrl, Meta or Shift and only while the flags allow the detail keys, ask for close,
 * previous and next. The panel takes the keyboard focus itself (strong focus): the window
 * focuses it when an item is selected.
 */
class ItemDetailPanel : public QWidget
{
    Q_OBJECT

public:
    struct Context
    {
        ArchiveSnapshotPtr snapshot;
        QString itemId;
        /** 1-based position of the item in the current result, and the result's size. */
        int position = 0;
        int count = 0;
        bool isAdmin = false;
        WindowFlags flags;
    };

    explicit ItemDetailPanel(QWidget* parent = nullptr);

    /** Shows the item of `context`; hides the panel when the snapshot does not hold it. */
    void setContext(const Context& context);
    const Context& context() const
    {
        return m_context;
    }
    /**
     * The empty area under "相关操作记录", shown only while the fold-out is open; the window
     * mounts the item's history there on the first opening.
     */
    QWidget* relatedHistoryArea() const
    {
        return m_relatedHistoryArea;
    }
    bool isRelatedHistoryOpen() const;

signals:
    /** Only while the item has a previous (next) one in the result and the list may be used. */
    void previousRequested();
    void nextRequested();
    /**
     * "关闭详情" or Escape. The window clears the selection, turns the list to the page that
     * holds the item and gives the focus back to the item's entry in the list.
     */
    void closeRequested();
    void editRequested(const QString& itemId);
    void trashRequested(const QString& itemId);
    void registerSimilarRequested(const QString& itemId);
    void changeCategoryRequested(const QString& itemId);
    void openLocationRequested(const QString& placementId);
    void floorPlanRequested(const QString& placementId);
    void checkRequested(const QString& placementId, Placement::LocationState state);
    void moveRequested(const QString& placementId);
    /** The fold-out "相关操作记录" opened or closed by the user. */
    void relatedHistoryToggled(bool open);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void applyTexts();
    void rebuildPlacements(const Item& item);
    QWidget* placementRow(const Placement& placement, const Space& space, const Item& item);

    Context m_context;

    QLabel* m_heading = nullptr;
    QPushButton* m_previous = nullptr;
    QLabel* m_position = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_name = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_trash = nullptr;
    QPushButton* m_registerSimilar = nullptr;
    QPushButton* m_edit = nullptr;
    QLabel* m_category = nullptr;
    QPushButton* m_changeCategory = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_placementsHeading = nullptr;
    QWidget* m_placementsBox = nullptr;
    QVBoxLayout* m_placements = nullptr;
    QToolButton* m_relatedHistory = nullptr;
    QWidget* m_relatedHistoryArea = nullptr;
    QScrollArea* m_scroll = nullptr;
};
