#pragma once

#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Design/HeaderControls.h"
#include "Support/Commands.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QTimer;

namespace kestrove {

class FolderCard;
class IconItem;
class IconViewController;

// The icon view's widget: the grid of cards, and the responder of the card
// size commands while the grid has the focus.
class IconView : public QWidget, public CommandResponder {
    Q_OBJECT
public:
    explicit IconView(IconViewController* controller);
    IconCollectionView* collection() const { return m_collection; }

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

private:
    QPointer<IconViewController> m_controller;
    IconCollectionView* m_collection = nullptr;
};

// The icons view mode: the pane's visible items as a grid of cards, folders
// as folder cards and everything else as icon items. When the visible order
// puts every folder first, folders and the rest stand in two sections, each
// under a header naming and counting it. The card size is one of three
// steps kept under "IconSize".
class IconViewController : public QObject, public FileView, public CollectionDataSource {
    Q_OBJECT
public:
    IconViewController();
    ~IconViewController() override;

    // --- The file view ---
    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    void select(const QList<QUrl>& urls, bool scroll) override;
    QUrl currentURL() const override;
    void setCurrentURL(const QUrl& url) override;
    void scrollToURL(const QUrl& url, bool atTop) override;
    bool showsInView(const QUrl& url) const override;
    QUrl firstShownURL() const override;

private:
    // The grid's cell of the shown item with this URL.
    std::optional<IndexPath> pathOf(const QUrl& url) const;

public:
    void contentsChanged(FolderSession::ChangeReason reason) override;
    // Renames the one selected item through the rename question.
    void beginRenaming() override;
    void focus() override;

    IconCollectionView* collection() const;

    // --- Card sizes ---
    double iconSize() const { return m_iconSize; }
    // Sets the size, stores it, lays the grid out again and announces it.
    void setCardSize(CardSize size);
    // One step bigger (+1) or smaller (-1); a beep past either end.
    void step(int by);
    void biggerIcons() { step(+1); }
    void smallerIcons() { step(-1); }
    // The points of a card size, and the step a stored size counts as.
    static double points(CardSize size);
    static CardSize cardSizeFor(double iconSize);
    // The size one step away, or none past either end.
    static std::optional<CardSize> stepped(double iconSize, int by);
    // A cell's width (never under 132) and size for a folder or another item.
    static double cellWidth(double iconSize);
    static QSizeF cellSize(double iconSize, bool folder);
    static constexpr double headerHeightWithItems = 34;
    // Told each beep (tests); the application beeps too.
    std::function<void()> onBeep;

    // --- Sections ---
    // Folders at the head of the visible order and whether they stand in a
    // section of their own (every folder first, and files after them).
    struct Sections {
        int folderCount = 0;
        bool twoSections = false;
        int itemCount = 0;
        int numberOfSections() const { return twoSections ? 2 : 1; }
        int numberOfItems(int section) const;
        // Visible position <-> index path; none outside the items.
        IndexPath indexPath(int position) const;
        std::optional<int> position(const IndexPath& path) const;
        // "Folders", "Files" or "Items".
        QString title(int section) const;
    };
    static Sections sections(const VisibleItems& items);
    // The same for the rows of the pane's model.
    static Sections sections(const PaneItemModel& model);
    // The same after the rows `first` to `last` came into the model's rows
    // (or, `removed`, went from them; the model holds the rows after the
    // change): from `before` and those rows when they are files past the
    // folders, else from every row.
    static Sections sectionsAfter(const Sections& before, const PaneItemModel& model, int first, int last,
                                  bool removed);
    const Sections& currentSections() const { return m_sections; }

    // --- Keys and menus ---
    // What a key does here: a size step, type-ahead, or nothing.
    enum class KeyAction { none, bigger, smaller, type };
    static KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool typing);
    // Type-ahead: more than 1 second after the last key starts afresh.
    struct TypeAhead {
        QString buffer;
        std::optional<double> time; // seconds on the monotonic clock
        // Adds the text of a key typed at `now` and answers the folded text to look for.
        QString type(const QString& text, double now);
        // Whether a name is being typed at `now` (a space then goes on with it).
        bool isTyping(double now) const;
    };
    static constexpr double typeAheadTimeout = 1.0;
    const TypeAhead& typeAhead() const { return m_typeAhead; }
    bool typesSpace() const override;

    bool key(QKeyEvent* event);
    // The context menu for a point in content coordinates; the caller owns it.
    QMenu* menu(const QPointF& point);

    // The cell object that drew a place (none when it is not an icon item or
    // has not been drawn), and the card that drew a folder's place.
    IconItem* cell(const IndexPath& path) const;
    FolderCard* card(const IndexPath& path) const { return m_cards.value(path); }

    // --- The collection's data source ---
    int numberOfSections() const override;
    int numberOfItems(int section) const override;
    QSizeF sizeForItem(const IndexPath& path) const override;
    double headerHeight(int section) const override;
    void paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                   const CellState& state) override;
    void paintHeader(QPainter& painter, const QRectF& rect, int section) override;
    QString toolTip(const IndexPath& path) const override;
    QString toolTipAt(const IndexPath& path, const QRectF& rect, const QPointF& point) const override;
    QMimeData* mimeData(const QList<IndexPath>& paths) override;
    Qt::DropAction validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                Qt::KeyboardModifiers modifiers, std::optional<IndexPath>& on) override;
    bool acceptDrop(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                    const std::optional<IndexPath>& on) override;
    void dragEnded() override;

    // The MIME type carrying the locations of dragged server items.

protected:
    void hostChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pane's rows, or none without a pane.
    const PaneItemModel* rows() const;
    void recount();
    std::optional<FileItem> item(const IndexPath& path) const;
    // The item at a place, or none; valid until the rows change.
    const FileItem* itemAt(const IndexPath& path) const;
    // The rows' changes, applied to the grid cell by cell.
    void connectRows();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last, const QList<int>& roles);
    void rowsReordered();
    // The grid's selection and current cell as rows, and back.
    struct RowSelection {
        QList<int> selected;
        std::optional<int> current;
    };
    RowSelection rowSelection() const;
    void restoreRows(const RowSelection& rows);
    // Everything again (a new folder, or sections that changed shape).
    void reloadKeeping(const RowSelection& rows);
    // Moves the drawn cells of a section along after `count` cells were
    // inserted (> 0) or removed (< 0) at `first`.
    void shiftCells(int section, int first, int count);
    void dropCells();
    std::optional<IndexPath> placeOf(const QObject* cell) const;
    void setSelection(const QList<IndexPath>& paths);
    // Tells the pane's roles updater which rows are on screen.
    void reportVisibleRange();
    void pruneCells();
    // Gives the pane's roles updater the cards' picture size.
    void askThumbnails();
    // The picture the pane's roles updater holds for an item.
    std::optional<QImage> picture(const FileItem& item) const;

    QPointer<IconView> m_view;
    double m_iconSize = 72;
    TypeAhead m_typeAhead;
    QTimer* m_rangeSoon = nullptr;
    QPointer<PaneItemModel> m_rows;
    QList<QMetaObject::Connection> m_rowConnections;
    // Rows selected before a re-ordering, kept as the model moves them.
    QList<QPersistentModelIndex> m_selectedBeforeReorder;
    QPersistentModelIndex m_currentBeforeReorder;
    // The drawn cells' rows before a re-ordering, so they move with their items.
    QList<std::pair<QPersistentModelIndex, IconItem*>> m_cellsBeforeReorder;
    QList<std::pair<QPersistentModelIndex, FolderCard*>> m_cardsBeforeReorder;
    Sections m_sections;
    QHash<IndexPath, IconItem*> m_cells;
    QHash<IndexPath, FolderCard*> m_cards;
    bool m_prunePending = false;
    // A place to scroll to once the grid is on screen with its size.
    std::optional<IndexPath> m_pendingScroll;
    // The folder's pins the cells on screen were drawn with.
    QSet<QString> m_pinsShown;
};

} // namespace kestrove
