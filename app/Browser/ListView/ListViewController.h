#pragma once

#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Support/Commands.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>
#include <optional>

class QMenu;
class QTimer;

namespace kestrove {

class FolderWatcher;

// The list view mode: an outline of the pane's visible items with seven
// sortable columns, optional groups, and folders that open in place.
class ListViewController : public QObject, public FileView {
    Q_OBJECT
public:
    ListViewController();
    ~ListViewController() override;

    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    void select(const QList<QUrl>& urls, bool scroll) override;
    QUrl currentURL() const override;
    void setCurrentURL(const QUrl& url) override;
    void scrollToURL(const QUrl& url, bool atTop) override;
    bool showsInView(const QUrl& url) const override;
    QUrl firstShownURL() const override;
    void contentsChanged(FolderSession::ChangeReason reason) override;
    void beginRenaming() override;
    void focus() override;
    bool typesSpace() const override;

    FileOutlineView* outlineView() const { return m_outline; }
    ListOutlineModel& model() { return *m_model; }
    ListCellPainter& painter() { return *m_painter; }

    // Row sizes: one step bigger (+1) or smaller (-1) for every list view;
    // false (and a beep) beyond either end.
    static bool stepRowSize(int delta);
    void applyRowSize();
    // Whether the "Bigger Rows" (+1) or "Smaller Rows" (-1) step is possible.
    static bool canStepRowSize(int delta);

    // Groups.
    void collapseAllGroups();
    const QSet<QString>& closedGroups() const { return m_closedGroups; }

    // Open folders by path (standardised, no trailing "/").
    QStringList expandedPaths() const { return m_expanded.keys(); }
    bool isWatchingExpanded() const { return m_expandedWatcher != nullptr; }
    // Re-lists the open folders whose real paths are in `changed`.
    void refreshExpanded(const QSet<QString>& changed);

    // Columns: the header's menu; fits the name column into the width.
    QMenu* columnsMenu() const { return m_columnsMenu; }
    void fitNameColumn();
    // Whether a fitting waits for the rows to rest.
    bool isFittingSoon() const;

    // The biggest measured folder among the first 3,000 visible items.
    int64_t biggestFolder() const;
    static constexpr int biggestFolderWindow = 3000;
    void sizeArrived(const QString& path);

    // The installed application entry a row stands for: a ".desktop" file
    // inside one of the application folders; none for any other file.
    static std::optional<QString> installedApplicationId(const QByteArray& path,
                                                         const QList<QByteArray>& folders);
    static QList<QByteArray> applicationFolders();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void hostChanged() override;

private:
    // Rows.
    struct Found {
        QModelIndex index;
        ListNode* node = nullptr;
    };
    Found find(const QUrl& url);
    QList<QModelIndex> selectedRows() const;
    std::optional<QList<std::pair<QString, QList<FileItem>>>> makeGroups() const;
    void updateSortIndicator(const FileSortOrder& order);
    void headerClicked(int section);

    // Open folders (ListViewExpansion.cpp).
    void expandedRow(const QModelIndex& index);
    void collapsedRow(const QModelIndex& index);
    void listChildren(ListNode* node);
    void childrenListed(quint64 generation, const QString& key, const QList<FileItem>& items,
                        const QString& realPath);
    // Replaces an open folder's rows, keeping its open sub-folders open.
    void replaceChildren(ListNode* node, const QList<FileItem>& items);
    void reopen();
    void watchExpanded();

    // Menus, drops and renaming (ListViewDrops.cpp).
    QMenu* contextMenuAt(const QModelIndex& index);
    void doubleClicked(const QModelIndex& index);
    QList<QUrl> draggedURLs(const QMimeData* data) const;
    Qt::DropAction validateDrop(QDropEvent* event);
    bool acceptDrop(QDropEvent* event);
    // The folder row, application row or none (the pane's folder) a drop at
    // a row goes to.
    enum class DropPlace { folderRow, applicationRow, pane };
    DropPlace dropPlace(const QModelIndex& index, QString* applicationId) const;
    void commitRename(const QModelIndex& index, const QString& name);

    // Tells the pane's roles updater which of its rows are shown.
    void reportVisibleRange();
    // The items on screen with a screenful of read-ahead, for the pane's roles updater.
    QList<PaneRolesUpdater::ShownItem> shownItems() const;
    // A folder size a cell needs that the roles updater does not ask for by row.
    void requestSize(const FileItem& item);
    void columnResized(int section, int oldSize, int newSize);
    void saveColumnsSoon();

    QPointer<FileOutlineView> m_outline;
    ListOutlineModel* m_model = nullptr;
    ListCellPainter* m_painter = nullptr;
    QMenu* m_columnsMenu = nullptr;
    QTimer* m_saveColumns = nullptr;
    QHash<QString, ListNode*> m_expanded;
    // Open folders to open again after a reload, with their last listing.
    QHash<QString, QList<FileItem>> m_reopen;
    // The real path of each open folder, as its last listing found it.
    QHash<QString, QString> m_realPaths;
    // The watcher of the open folders, started off the main thread.
    struct ExpandedWatch;
    std::shared_ptr<ExpandedWatch> m_expandedWatcher;
    quint64 m_generation = 0;
    QSet<QString> m_closedGroups;
    bool m_restoringGroups = false;
    std::optional<ListOutlineModel::Column> m_indicated;
    // The width each column other than the name wants: its width when a
    // fitting first saw it shown, then the widths the user dragged.
    QHash<int, double> m_preferredWidths;
    // Whether the date-added column was hidden before the Trash showed it.
    std::optional<bool> m_addedHiddenOutsideTrash;
    QTimer* m_fitSoon = nullptr;
    bool m_fitting = false;
    // The item being renamed in place.
    std::optional<FileItem> m_renaming;
    mutable std::optional<int64_t> m_biggest;
    // Forgets the biggest folder when rows of folders among those it looks at change.
    QList<QMetaObject::Connection> m_biggestConnections;
    void followBiggestFolder(PaneItemModel* rows);
    QMetaObject::Connection m_gitConnection;
    QMetaObject::Connection m_pictureConnection;
    QMetaObject::Connection m_sizeConnection;
    QMetaObject::Connection m_sizeForgottenConnection;
    QTimer* m_rangeSoon = nullptr;
    quint64 m_rowSizeObserver = 0;
};

} // namespace kestrove
