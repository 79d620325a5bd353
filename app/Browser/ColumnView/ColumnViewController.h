#pragma once

#include "Browser/ViewSupport/FileView.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

class QDropEvent;
class QScrollArea;
class QTimer;

namespace kestrove {

class ColumnDivider;
class ColumnPreview;
class ColumnTable;

// The columns view mode: a horizontally scrolling strip of one-column
// tables, the first listing the pane's folder and each further one the
// folder selected alone in the column to its left, with a preview column
// after the last for a selected file (or a summary of several items).
// Deeper folders are listed on workers (server folders through the pane
// session's remote lister); each listing is taken only by the column that
// asked for it, while it still exists and the listing is its newest. The
// first column follows the pane's rows as they change, keeping its
// selection and scroll position.
class ColumnViewController : public QObject, public FileView {
    Q_OBJECT
public:
    ColumnViewController();
    ~ColumnViewController() override;

    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    void select(const QList<QUrl>& urls, bool scroll) override;
    QUrl currentURL() const override;
    void setCurrentURL(const QUrl& url) override;
    void scrollToURL(const QUrl& url, bool atTop) override;
    bool showsInView(const QUrl& url) const override;
    QUrl firstShownURL() const override;
    // The column's table and row of the shown item with this URL, the
    // deepest column first; none when no column shows it.
    std::pair<ColumnTable*, QModelIndex> find(const QUrl& url) const;
    std::optional<QUrl> currentFolder() const override;
    void contentsChanged(FolderSession::ChangeReason reason) override;
    void beginRenaming() override;
    void focus() override;
    bool typesSpace() const override;

    // What the strip shows (tests and the pane's neighbours).
    int columnCount() const { return int(m_columns.size()); }
    QUrl columnFolder(int index) const;
    ColumnTable* table(int index) const;
    ColumnDivider* divider(int index) const;
    double columnWidth(int index) const;
    // Whether a column's listing is still on its way.
    bool isListing(int index) const;
    // The rightmost column with a selected row, else the first (0 with none).
    int activeColumn() const;
    bool previewShown() const { return m_previewShown; }
    ColumnPreview* preview() const { return m_preview; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hostChanged() override;

private:
    struct Column;
    using ColumnRef = std::shared_ptr<Column>;
    // A select() still walking down into columns whose listing has not arrived.
    struct Walk {
        QUrl root;
        QStringList components;
        QSet<QString> wanted;
        bool several = false;
        bool scroll = false;
        qsizetype level = 0;
    };

    ColumnRef makeColumn(const QUrl& folder);
    void append(const ColumnRef& column);
    void removeColumns(int from);
    void list(const ColumnRef& column, bool refreshing);
    void listed(const ColumnRef& column, quint64 generation, QList<FileItem> items, bool gone,
                bool refreshing);
    // The column's items and a new selection, made without reporting.
    void setItems(const ColumnRef& column, QList<FileItem> items, const QSet<QString>& reselect);
    void sync(int from, bool notify);
    // After a column's rows were replaced: keeps the next column when it
    // still shows the folder selected alone here, else closes the columns
    // after this one and opens the one asked for now.
    void follow(int from);
    void finishChange(bool scrollToEnd);
    void updatePreview();
    void layoutStrip();
    void scrollToEnd();
    void restyle();
    void continueWalk();
    void stepRight(int from);
    void stepLeft(int from);
    void tableSelectionChanged(const ColumnTable* table);
    void clicked(const ColumnTable* table);
    void doubleClicked(const ColumnTable* table);
    QMenu* contextMenu(bool hitRow);
    Qt::DropAction validateDrop(const ColumnRef& column, const QDropEvent* event, int row);
    bool acceptDrop(const ColumnRef& column, const QDropEvent* event, int row);
    void dividerDragged(const ColumnRef& column, double delta, bool finished);
    // The first column shows the pane's rows.
    void followPane(const ColumnRef& column);
    void reportVisibleRange();

    int indexOf(const ColumnTable* table) const;
    int indexOf(const Column* column) const;
    QList<FileItem> selection(int index) const;
    QSet<QString> selectedKeys(int index) const;
    void selectRows(int index, const QList<int>& rows);
    bool inWindow() const;
    bool hasFocus() const;

    QPointer<QWidget> m_root;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_strip = nullptr;
    ColumnPreview* m_preview = nullptr;
    QList<ColumnRef> m_columns;
    bool m_previewShown = false;
    bool m_updating = false;
    bool m_focusWanted = false;
    std::optional<Walk> m_walk;
    quint64 m_nextGeneration = 0;
    QTimer* m_rangeSoon = nullptr;
    // The first column's selection while its rows are replaced at once.
    QSet<QString> m_keptOverReset;
};

} // namespace kestrove
