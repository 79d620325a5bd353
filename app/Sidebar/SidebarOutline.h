#pragma once

#include "Sidebar/SidebarActions.h"
#include "Sidebar/SidebarPlace.h"

#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>

class QStandardItemModel;
class QMimeData;

namespace kestrove {

// The outline of the sidebar: section headers (never collapsed, never
// selected) with their rows. It draws and hit-tests; what a click, a right
// click or a drop means is asked of its owner through the callbacks.
class SidebarOutline : public QTreeView {
    Q_OBJECT
public:
    static constexpr int sectionRole = Qt::UserRole + 1; // the section's index
    static constexpr int rowRole = Qt::UserRole + 2;     // the row's index; -1 on a header
    static constexpr int ejectRole = Qt::UserRole + 3;   // the row shows an eject button
    static constexpr int urlRole = Qt::UserRole + 4;     // the row's URL

    explicit SidebarOutline(QWidget* parent = nullptr);

    void setSections(const QList<SidebarSection>& sections, bool ejectButtons);
    const QList<SidebarSection>& sections() const { return m_sections; }
    // The row of an index; none for a header or nothing.
    const SidebarPlace* placeAt(const QModelIndex& index) const;
    QModelIndex indexOf(int section, int row) const;
    // The eject button of a row, in viewport coordinates.
    QRect ejectRect(const QModelIndex& index) const;
    // Where a drag at this viewport point would go.
    SidebarActions::Proposal proposal(const QPoint& point) const;

    std::function<void(const SidebarPlace&)> onClick;
    std::function<void(const SidebarPlace&)> onEject;
    std::function<void(const SidebarPlace* place, const QPoint& global)> onContextMenu;
    // A drag over the outline: the decision for its data at a proposal.
    std::function<SidebarActions::Decision(const QMimeData*, Qt::DropActions, Qt::KeyboardModifiers,
                                           const SidebarActions::Proposal&)>
        onValidate;
    std::function<bool(const QMimeData*, const SidebarActions::Decision&, const SidebarActions::Proposal&)>
        onAccept;
    // The data of a row dragged out; none: the row can't be dragged.
    std::function<QMimeData*(const SidebarPlace&)> onDragOut;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool hover(QDropEvent* event);

    QStandardItemModel* m_model = nullptr;
    QList<SidebarSection> m_sections;
    QRect m_indicator; // the drop target's mark
    QPoint m_pressPoint;
    QPersistentModelIndex m_pressed;
    bool m_ejectPressed = false;
};

// Draws the sidebar's headers and rows.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The eject button of a row drawn in `rect`.
    static QRect ejectRect(const QRect& rect, Qt::LayoutDirection direction);
};

// The "Jump to…" button at the top of the sidebar: opens the command palette.
class JumpButton : public QPushButton {
    Q_OBJECT
public:
    explicit JumpButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrove
