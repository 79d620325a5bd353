#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/GitStatus.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

class QMenu;

namespace kestrove {

class PaneItemModel;
class PaneRolesUpdater;

// The rows of one column: its folder's items in display order. Cells that
// should show a thumbnail ask for one when first drawn; a late picture goes
// only to the rows that still show the file it was made for. The column of
// the pane's own folder follows the pane's rows instead: an added, removed,
// changed or re-ordered item changes only its rows, so the selection and the
// scroll position stay, and its thumbnails come from the pane's roles
// updater as changes of their rows.
class ColumnModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The thumbnail size asked for (points).
    static constexpr double thumbnailSize = 48;

    explicit ColumnModel(QObject* parent = nullptr);

    void setItems(QList<FileItem> items);
    // Shows the pane's rows from now on, row by row as they change (none:
    // back to items of its own); thumbnails then come from `updater`.
    void follow(PaneItemModel* rows, PaneRolesUpdater* updater);
    bool follows() const { return m_rows != nullptr; }
    const QList<FileItem>& items() const { return m_items; }
    const FileItem& item(int row) const { return m_items.at(row); }
    // The first row from `from` on, then from the top, whose name folded as
    // type-ahead compares it begins with `folded`. Each name is folded once
    // for the rows shown, again only after they change.
    std::optional<int> firstRowStartingWith(const QString& folded, int from) const;
    // The row of the item at this location (compared by ColumnLayout::key).
    std::optional<int> rowOf(const QString& key) const;
    // The item's thumbnail when one is here; otherwise asks for it once.
    QImage thumbnail(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    void thumbnailArrived(const QString& key, const QImage& image);
    void takeAllRows();

    QPointer<PaneItemModel> m_rows;
    QPointer<PaneRolesUpdater> m_updater;
    QList<QMetaObject::Connection> m_rowConnections;
    // While the pane's rows are re-ordered: this model's persistent indexes
    // and the pane's rows they showed (the pane's model moves those).
    QModelIndexList m_reorderFrom;
    QList<QPersistentModelIndex> m_reorderRows;

    QList<FileItem> m_items;
    mutable std::vector<QString> m_folded; // a null text: not folded yet
    QHash<QString, QImage> m_thumbnails; // by Thumbnails::key
    QSet<QString> m_asked;
};

// One column's table: a single list of rows that routes the plain left and
// right arrows to `onArrow`, offers every other key to `keyHandler` first,
// and asks `menuProvider` for its context menu.
class ColumnTable : public QListView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;
    // A drop over the whole table rather than one row.
    static constexpr int wholeTable = -2;

    explicit ColumnTable(QWidget* parent = nullptr);

    ColumnModel* columnModel() const { return m_model; }

    // Whether a row was hit; the menu is the caller's to delete.
    std::function<QMenu*(bool hitRow)> menuProvider;
    std::function<bool(QKeyEvent*)> keyHandler;
    // True for right, false for left.
    std::function<void(bool right)> onArrow;
    // The operation a drag over `row` (-1: no row) would get; none refuses it.
    std::function<Qt::DropAction(const QDropEvent* event, int row)> validateDrop;
    std::function<bool(const QDropEvent* event, int row)> acceptDrop;
    std::function<void()> dragLeft;
    // Whether this column is the active one (its selection in accent colours).
    std::function<bool()> isActive;

    // The right-click at a viewport point: no row clears the selection, an
    // unselected row becomes the only selected one, a selected row keeps the
    // selection; the table takes the keyboard. The menu, or none.
    QMenu* menuAt(const QPoint& viewportPoint);
    // The row shown as the drop target (-1 none, `wholeTable`).
    int dropRow() const { return m_dropRow; }
    void setDropRow(int row);
    bool active() const { return isActive ? isActive() : true; }
    // Takes the table out of use: hidden now, deleted once no drag or menu
    // of its own is running (they run nested event loops inside its handlers).
    void retire();
    // Whether a name is being typed to select a row, and whether a space
    // typed now goes on with it (some row's name goes on with it).
    bool isTypingName() const;
    bool typesSpace() const;
    // Selects the first row from the current one whose folded name begins
    // with the name typed so far.
    void keyboardSearch(const QString& search) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int rowAt(const QPoint& viewportPoint) const;
    void endBusy();
    ColumnModel* m_model = nullptr;
    int m_dropRow = -1;
    int m_busy = 0; // drags and menus running from this table
    QString m_typed;
    double m_typedAt = 0; // when a key last went into the typed name (monotonic seconds)
    bool m_retired = false;
};

// Draws one row of a column: the selection (soft accent in the active
// column, chip colour along the open path), the icon or thumbnail, the name,
// and a chevron for folders or a kind dot for everything else.
class ColumnCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ColumnCell(ColumnTable* table);

    // Where the parts of a row go.
    static QRectF iconRect(const QRect& row);
    static QRectF labelRect(const QRect& row);
    static QRectF markRect(const QRect& row); // the chevron, or the dot inside it
    static QRectF dotRect(const QRect& row);
    // The name's font: medium in the active column, semibold along the path.
    static QFont labelFont(bool selected, bool active);
    // What the row's end shows besides a folder's chevron. In a Git working
    // tree it is Git's mark, as the list shows it: the state's letter, or a
    // dot on a folder that holds changes, and nothing on an unchanged item,
    // so that a dot there never stands for two things. Elsewhere a file has
    // the dot of its kind.
    struct Mark {
        enum class Shape { none, kindDot, git } shape = Shape::none;
        QString letter; // Git's letter or "•"
        QColor color;
        QString tip;
        bool operator==(const Mark&) const = default;
    };
    static Mark markOf(const FileItem& item, const std::optional<GitStatus>& git, bool dark);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    ColumnTable* m_table;
};

// The handle on a column's right edge that resizes it by dragging.
class ColumnDivider : public QWidget {
    Q_OBJECT
public:
    explicit ColumnDivider(QWidget* parent = nullptr);
    // The movement since the last event, and whether the drag has finished.
    std::function<void(double delta, bool finished)> onDrag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_last = 0;
};

} // namespace kestrove
