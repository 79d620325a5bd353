/*
 * Shows a folder and the chain of folders opened from it as columns side by side in a horizontally
 * scrolling strip, with a preview at its end. The first column mirrors the pane's own rows; deeper
 * ones are filled by list, and listed accepts a result if its generation is still the column's
 * newest. A user's selection change goes through tableSelectionChanged to sync, which trims or
 * opens the columns to the right, then to finishChange for preview, geometry and repaint. A
 * selection set from outside runs as m_walk, one column per step, pausing while a column is still
 * listing. m_updating marks the controller's own selection changes, so their signals are not taken
 * for a user's choice.
 */
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/ColumnView/ColumnViewColumn.h"

#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnPreview.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderPins.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/SpringLoader.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollArea>
#include <memory>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace kestrove {

namespace {

// Copies the visible items into a list of its own, which can outlive the FolderContents it came
// from: list builds those contents locally and hands the result on.
QList<FileItem> itemsOf(const VisibleItems& visible) {
    QList<FileItem> items;
    items.reserve(visible.size());
    for (const FileItem& item : visible)
        items.append(item);
    return items;
}

} // namespace

using ColumnViewRules::isFolder;

// m_root starts without a parent and is not owned by this object; the destructor detaches and
// deletes it.
ColumnViewController::ColumnViewController() : m_root(new QWidget) {
    m_root->setObjectName(QStringLiteral("ColumnView"));
    auto* layout = new QVBoxLayout(m_root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(m_root);
    m_scroll->setObjectName(QStringLiteral("ColumnScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the strip's size alone, so layoutStrip has to set it, and the event
    // filter below runs layoutStrip again when the viewport is resized.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("ColumnStrip"));
    m_strip->setAutoFillBackground(false);
    // The scroll area takes ownership of the strip, which was created without a parent. The
    // tables, dividers and preview are children of the strip and go with it.
    m_scroll->setWidget(m_strip);
    m_preview = new ColumnPreview(m_strip);
    m_preview->hide();
    layout->addWidget(m_scroll);
    m_scroll->viewport()->installEventFilter(this);
    // A right click in the room beside the columns: the folder's own menu,
    // as on the empty part of a column (the preview keeps its own).
    m_scroll->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_scroll, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QWidget* under = m_scroll->childAt(at);
        if (under && (under == m_preview || m_preview->isAncestorOf(under))) return;
        const std::unique_ptr<QMenu> menu(contextMenu(false));
        if (menu) menu->exec(m_scroll->mapToGlobal(at));
    });
    // A zero-interval single shot gathers a burst of row and scroll signals into one report, made
    // once control is back in the event loop. Starting it again while it is pending just restarts
    // it.
    m_rangeSoon = new QTimer(this);
    m_rangeSoon->setSingleShot(true);
    m_rangeSoon->setInterval(0);
    connect(m_rangeSoon, &QTimer::timeout, this, [this] { reportVisibleRange(); });
}

ColumnViewController::~ColumnViewController() {
    // Dropped first, so that no selection walk is left pending while the rest is taken down.
    m_walk.reset();
    // Another view shows the pane now: what this one asked for is not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // The range 0 to -1 is empty: no row counts as visible any more. This and the two
            // calls below undo what hostChanged and reportVisibleRange set on the shared updater.
            updater->setVisibleRange(0, -1);
            updater->setThumbnailSize(0);
            updater->setWantsSizes(true);
        }
    // The view may go while one of its own handlers runs (a key that switches
    // the view mode): it leaves the window now and is deleted afterwards.
    if (QWidget* root = m_root.data()) {
        root->hide();
        root->setParent(nullptr);
        root->deleteLater();
    }
}

QWidget* ColumnViewController::view() {
    return m_root;
}

void ColumnViewController::hostChanged() {
    // The first column's thumbnails come from the pane's roles updater; the
    // columns show no folder sizes.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            updater->setWantsSizes(false);
            updater->setThumbnailSize(ColumnModel::thumbnailSize);
        }
}

// Ties a column to the pane's live rows instead of a listing. contentsChanged calls it for the
// first column alone, and the handlers below check that their model still belongs to table(0), so
// signals from a replaced first column do nothing.
void ColumnViewController::followPane(const ColumnRef& column) {
    FileViewHost* pane = host();
    ColumnTable* t = column->table;
    if (!pane || !t) return;
    ColumnModel* model = t->columnModel();
    model->follow(&pane->itemModel(), pane->rolesUpdater());
    // Rows replaced at once (a change too scattered to follow row by row)
    // keep the selected items by location, and the columns opened from them.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this, model] {
        // Taken before the reset because Qt's selection model drops its selection on a reset
        // without emitting selectionChanged; afterwards the old rows could no longer be read.
        if (table(0) && table(0)->columnModel() == model) m_keptOverReset = selectedKeys(0);
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this, model] {
        if (!table(0) || table(0)->columnModel() != model) return;
        // The exchange empties the kept set, so one reset's keys cannot be applied to a later one.
        // Items that are gone after the reset match no row and drop out of the selection.
        const QSet<QString> keys = std::exchange(m_keptOverReset, {});
        QList<int> rows;
        if (!keys.isEmpty())
            for (int row = 0; row < model->rowCount(); ++row)
                if (keys.contains(ColumnLayout::key(model->item(row).url()))) rows.append(row);
        // With the flag set, restoring the selection does not reach sync, which would clear the
        // next column's selection and close the columns after it. contentsChanged checks the open
        // columns against the selection through follow(0).
        m_updating = true;
        selectRows(0, rows);
        m_updating = false;
        m_rangeSoon->start();
    });
    // Each change that can move rows in or out of sight starts the same timer: rows added, removed
    // or re-ordered, scrolling, and a new scroll range.
    connect(model, &QAbstractItemModel::rowsInserted, m_rangeSoon, qOverload<>(&QTimer::start));
    connect(model, &QAbstractItemModel::rowsRemoved, m_rangeSoon, qOverload<>(&QTimer::start));
    connect(model, &QAbstractItemModel::layoutChanged, m_rangeSoon, qOverload<>(&QTimer::start));
    connect(t->verticalScrollBar(), &QScrollBar::valueChanged, m_rangeSoon, qOverload<>(&QTimer::start));
    connect(t->verticalScrollBar(), &QScrollBar::rangeChanged, m_rangeSoon, qOverload<>(&QTimer::start));
    m_rangeSoon->start();
}

// Tells the pane's updater which rows of the first column are on screen. With no table, a hidden
// table, no rows or a model that does not follow the pane, it reports the empty range.
void ColumnViewController::reportVisibleRange() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    ColumnTable* t = table(0);
    if (!updater) return;
    const int rows = t ? t->columnModel()->rowCount() : 0;
    if (!t || !t->isVisible() || rows == 0 || !t->columnModel()->follows()) {
        updater->setVisibleRange(0, -1);
        return;
    }
    const QRect shown = t->viewport()->rect();
    // The probe points lie one pixel inside the viewport. Below the last row indexAt finds
    // nothing, so the last row is used: 5 rows in a viewport with room for 10 are reported as 0 to
    // 4.
    const QModelIndex top = t->indexAt(QPoint(1, shown.top() + 1));
    const QModelIndex bottom = t->indexAt(QPoint(1, shown.bottom() - 1));
    updater->setVisibleRange(top.isValid() ? top.row() : 0, bottom.isValid() ? bottom.row() : rows - 1);
}

// Watches the viewport, whose size feeds the column frames. The event is passed on, so the scroll
// area still handles its own resize.
bool ColumnViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) layoutStrip();
    return QObject::eventFilter(watched, event);
}

// --- What the strip shows ---

QUrl ColumnViewController::columnFolder(int index) const {
    // An index outside the strip gives an empty URL here, and null, 0 or false in the accessors
    // below. Callers therefore pass values such as from + 1 and test the result.
    return index >= 0 && index < m_columns.size() ? m_columns[index]->folder : QUrl();
}

ColumnTable* ColumnViewController::table(int index) const {
    return index >= 0 && index < m_columns.size() ? m_columns[index]->table.data() : nullptr;
}

ColumnDivider* ColumnViewController::divider(int index) const {
    return index >= 0 && index < m_columns.size() ? m_columns[index]->divider.data() : nullptr;
}

double ColumnViewController::columnWidth(int index) const {
    return index >= 0 && index < m_columns.size() ? m_columns[index]->width : 0;
}

bool ColumnViewController::isListing(int index) const {
    return index >= 0 && index < m_columns.size() && m_columns[index]->listing;
}

// Returns -1 for a table that has left the strip. A retired table can still send signals until it
// is deleted, and this result is how the handlers ignore them.
int ColumnViewController::indexOf(const ColumnTable* table) const {
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i]->table == table) return i;
    return -1;
}

// A callback can hold a column that removeColumns has already taken out of the strip, so a live
// reference is no proof of membership; -1 tells the caller it is gone.
int ColumnViewController::indexOf(const Column* column) const {
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].get() == column) return i;
    return -1;
}

// The rightmost column with a selection is the active one, whatever has the keyboard focus. With
// selections in columns 0 and 1 and none in column 2, it is 1. Without any selection it is 0, even
// when there are no columns, so callers check for that.
int ColumnViewController::activeColumn() const {
    for (int i = int(m_columns.size()) - 1; i >= 0; --i) {
        const ColumnTable* t = m_columns[i]->table;
        if (t && t->selectionModel()->hasSelection()) return i;
    }
    return 0;
}

// Gives the selected items in display order; an unknown column gives an empty list.
QList<FileItem> ColumnViewController::selection(int index) const {
    QList<FileItem> items;
    const ColumnTable* t = table(index);
    if (!t) return items;
    QList<int> rows;
    for (const QModelIndex& row : t->selectionModel()->selectedRows())
        rows.append(row.row());
    // The selection model lists rows in the order of its selection ranges, not from top to bottom.
    std::sort(rows.begin(), rows.end());
    const ColumnModel* model = t->columnModel();
    for (int row : rows)
        if (row >= 0 && row < model->rowCount()) items.append(model->item(row));
    return items;
}

QSet<QString> ColumnViewController::selectedKeys(int index) const {
    QSet<QString> keys;
    for (const FileItem& item : selection(index))
        keys.insert(ColumnLayout::key(item.url()));
    return keys;
}

// Replaces the column's selection with these rows; an empty list clears it. The rows must exist in
// the model. Callers set m_updating around it when the change must not reach sync.
void ColumnViewController::selectRows(int index, const QList<int>& rows) {
    ColumnTable* t = table(index);
    if (!t) return;
    ColumnModel* model = t->columnModel();
    QItemSelection chosen;
    for (int row : rows)
        chosen.select(model->index(row), model->index(row));
    // One call for the whole set, so that the rows change together rather than one signal at a
    // time.
    t->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty())
        t->selectionModel()->setCurrentIndex(model->index(rows.first()), QItemSelectionModel::NoUpdate);
}

// --- FileView ---

QList<FileItem> ColumnViewController::selectedItems() const {
    // Searches from the right, so the deepest selection wins over the open path's folders, which
    // stay selected in the columns before it.
    for (int i = int(m_columns.size()) - 1; i >= 0; --i) {
        QList<FileItem> items = selection(i);
        if (!items.isEmpty()) return items;
    }
    return {};
}

QList<QUrl> ColumnViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& item : selectedItems())
        urls.append(item.url());
    return urls;
}

// A single selected folder stands for itself, since its column is the one open. Otherwise it is
// the folder of the active column, and before there are columns the pane's own folder.
std::optional<QUrl> ColumnViewController::currentFolder() const {
    const QList<FileItem> items = selectedItems();
    if (items.size() == 1 && isFolder(items.first())) return items.first().url();
    if (!m_columns.isEmpty()) return m_columns[activeColumn()]->folder;
    if (FileViewHost* pane = host()) return pane->session().url();
    return std::nullopt;
}

// Navigation rebuilds the strip even when it leads to the same folder. Any other reason keeps the
// columns if the first still shows the session's folder.
void ColumnViewController::contentsChanged(FolderSession::ChangeReason reason) {
    FileViewHost* pane = host();
    if (!pane) return;
    const FolderSession& session = pane->session();
    if (reason != FolderSession::ChangeReason::navigated && !m_columns.isEmpty() &&
        ColumnLayout::key(m_columns.first()->folder) == ColumnLayout::key(session.url())) {
        // The same folder again: every column stays, lists again and keeps
        // its selected rows by location; deeper folders arrive from workers.
        // The first column has followed the pane's rows already.
        for (int i = 1; i < m_columns.size(); ++i)
            list(m_columns[i], true);
        // Closes or replaces the second column if the first column's selection no longer names its
        // folder, for example after that folder was deleted. Otherwise the deeper columns stay
        // open.
        follow(0);
        finishChange(false);
        return;
    }
    // Read before the columns go: once they are removed, no table is left for hasFocus to find.
    // m_focusWanted holds a focus request made before there was anything to focus.
    const bool wantFocus = m_focusWanted || hasFocus();
    m_walk.reset();
    removeColumns(0);
    const ColumnRef first = makeColumn(session.url());
    append(first);
    followPane(first);
    finishChange(false);
    m_scroll->horizontalScrollBar()->setValue(0);
    if (wantFocus) focus();
}

// The first URL sets the path to open; the others are matched by location in that path's last
// column. With root /r and /r/x/1 and /r/x/2, the path is x, 1: x is selected in column 0, then
// both items in column 1.
void ColumnViewController::select(const QList<QUrl>& urls, bool scroll) {
    if (m_columns.isEmpty()) return;
    m_walk.reset();
    if (urls.isEmpty()) {
        m_updating = true;
        // Cleared under the flag so that sync runs once, from the call below, which closes the
        // deeper columns and tells the pane.
        if (ColumnTable* first = table(0)) first->selectionModel()->clearSelection();
        m_updating = false;
        sync(0, true);
        return;
    }
    const QUrl root = m_columns.first()->folder;
    const std::optional<QStringList> components = ColumnLayout::componentsBelow(root, urls.first());
    if (!components) return; // not inside the strip's folder: nothing changes, nothing is told
    Walk walk;
    walk.root = root;
    walk.components = *components;
    for (const QUrl& url : urls)
        walk.wanted.insert(ColumnLayout::key(url));
    walk.several = urls.size() > 1;
    walk.scroll = scroll;
    m_walk = walk;
    continueWalk();
}

// Looks through the open columns from the right and returns a null table with an invalid index
// when none shows the location. Callers test the table before they use the index.
std::pair<ColumnTable*, QModelIndex> ColumnViewController::find(const QUrl& url) const {
    const QString key = ColumnLayout::key(url);
    for (int i = int(m_columns.size()) - 1; i >= 0; --i)
        if (ColumnTable* t = table(i))
            if (const std::optional<int> row = t->columnModel()->rowOf(key))
                return {t, t->columnModel()->index(*row)};
    return {nullptr, QModelIndex()};
}

QUrl ColumnViewController::currentURL() const {
    const ColumnTable* t = m_columns.isEmpty() ? nullptr : table(activeColumn());
    if (!t) return {};
    const QModelIndex index = t->selectionModel()->currentIndex();
    const ColumnModel* model = t->columnModel();
    return index.isValid() && index.row() < model->rowCount() ? model->item(index.row()).url() : QUrl();
}

void ColumnViewController::setCurrentURL(const QUrl& url) {
    const auto [t, index] = find(url);
    if (!t) return;
    // Moves the keyboard position alone: NoUpdate leaves the selected rows as they are, so no
    // columns open or close.
    m_updating = true;
    t->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_updating = false;
}

void ColumnViewController::scrollToURL(const QUrl& url, bool atTop) {
    if (const auto [t, index] = find(url); t)
        t->scrollTo(index, atTop ? QAbstractItemView::PositionAtTop : QAbstractItemView::EnsureVisible);
}

bool ColumnViewController::showsInView(const QUrl& url) const {
    const auto [t, index] = find(url);
    if (!t || !t->isVisible()) return false;
    // An open column can hold the item while it is scrolled out of sight, so its rectangle must
    // also meet the viewport.
    const QRect rect = t->visualRect(index);
    return rect.isValid() && t->viewport()->rect().intersects(rect);
}

QUrl ColumnViewController::firstShownURL() const {
    const ColumnTable* t = m_columns.isEmpty() ? nullptr : table(activeColumn());
    if (!t) return {};
    const QModelIndex index = t->indexAt(QPoint(1, 1));
    return index.isValid() && index.row() < t->columnModel()->rowCount()
               ? t->columnModel()->item(index.row()).url()
               : QUrl();
}

void ColumnViewController::continueWalk() {
    const auto finish = [this] {
        m_walk.reset();
        if (FileViewHost* pane = host()) pane->selectionChanged();
    };
    while (m_walk) {
        const qsizetype level = m_walk->level;
        // Ends the walk when its path is used up, or when the strip now starts at another folder
        // than the one the path was worked out from.
        if (level >= m_walk->components.size() || m_columns.isEmpty() ||
            ColumnLayout::key(m_columns.first()->folder) != ColumnLayout::key(m_walk->root))
            return finish();
        ColumnTable* t = table(int(level));
        if (!t) return finish();
        if (m_columns[level]->listing) {
            // Goes on when this column's listing arrives; tell what is selected so far.
            if (level > 0)
                if (FileViewHost* pane = host()) pane->selectionChanged();
            return;
        }
        ColumnModel* model = t->columnModel();
        const std::optional<int> found =
            model->rowOf(ColumnLayout::keyBelow(m_walk->root, m_walk->components, level + 1));
        // A name that is not shown in this column ends the walk; the folders selected on the way
        // to it stay selected.
        if (!found) return finish();
        QList<int> rows{*found};
        // Several items are matched in the last column alone; the levels before it lead there by
        // one folder each.
        if (m_walk->several && level + 1 == m_walk->components.size()) {
            rows.clear();
            for (int row = 0; row < model->rowCount(); ++row)
                if (m_walk->wanted.contains(ColumnLayout::key(model->item(row).url()))) rows.append(row);
        }
        const bool scroll = m_walk->scroll;
        // Moved on before sync opens the next column, so that whatever resumes the walk starts
        // there and does not select this level again.
        m_walk->level = level + 1;
        // Without the flag, tableSelectionChanged would take this for a user's choice and reset
        // m_walk, ending the walk at its first step.
        m_updating = true;
        selectRows(int(level), rows);
        m_updating = false;
        // Passes false so that the pane is told when the walk waits or ends, not at each level.
        sync(int(level), false);
        if (scroll)
            if (ColumnTable* shown = table(int(level))) shown->scrollTo(shown->columnModel()->index(*found));
    }
}

void ColumnViewController::beginRenaming() {
    const QList<FileItem> items = selectedItems();
    // Renaming needs exactly one item; with none or several selected the call does nothing.
    if (items.size() != 1) return;
    FileViewSupport::renameWithDialog(*this, m_root, items.first(), true);
}

bool ColumnViewController::inWindow() const {
    return m_root && m_root->parentWidget();
}

bool ColumnViewController::hasFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    // Needed for the comparison below: with nothing focused, a column whose table is gone would
    // compare equal, null with null.
    if (!focused) return false;
    for (const ColumnRef& column : m_columns)
        if (column->table == focused) return true;
    return false;
}

bool ColumnViewController::typesSpace() const {
    for (const ColumnRef& column : m_columns)
        if (column->table && column->table->typesSpace()) return true;
    return false;
}

// Puts the keyboard into the active column. Without columns or outside a window the wish is kept
// in m_focusWanted, which contentsChanged reads when it rebuilds the strip.
void ColumnViewController::focus() {
    if (m_columns.isEmpty() || !inWindow()) {
        m_focusWanted = true;
        return;
    }
    m_focusWanted = false;
    if (ColumnTable* t = table(activeColumn())) t->setFocus(Qt::OtherFocusReason);
}

// --- Columns ---

ColumnViewController::ColumnRef ColumnViewController::makeColumn(const QUrl& folder) {
    auto column = std::make_shared<Column>();
    column->folder = folder;
    column->width =
        ColumnLayout::initialWidth(UserDefaults::standard().doubleValue(ColumnLayout::widthKey, 0));
    auto* t = new ColumnTable(m_strip);
    t->setAccessibleName(DisplayName::visible(Format::folderTitle(folder)));
    auto* d = new ColumnDivider(m_strip);
    column->table = t;
    column->divider = d;

    // The table outlives its column's place in the strip, as retire may delay its deletion. The
    // callbacks therefore hold weak references and look the controller and column up on each call.
    QPointer<ColumnViewController> self(this);
    std::weak_ptr<Column> weak = column;
    t->isActive = [self, weak] {
        const ColumnRef c = weak.lock();
        return self && c && self->indexOf(c.get()) == self->activeColumn();
    };
    t->onArrow = [self, weak](bool right) {
        const ColumnRef c = weak.lock();
        if (!self || !c) return;
        const int index = self->indexOf(c.get());
        if (index < 0) return;
        if (right)
            self->stepRight(index);
        else
            self->stepLeft(index);
    };
    t->keyHandler = [self](QKeyEvent* event) { return self && self->keyHandler && self->keyHandler(event); };
    t->menuProvider = [self](bool hitRow) { return self ? self->contextMenu(hitRow) : nullptr; };
    t->validateDrop = [self, weak](const QDropEvent* event, int row) {
        const ColumnRef c = weak.lock();
        return self && c ? self->validateDrop(c, event, row) : Qt::IgnoreAction;
    };
    t->acceptDrop = [self, weak](const QDropEvent* event, int row) {
        const ColumnRef c = weak.lock();
        return self && c && self->acceptDrop(c, event, row);
    };
    t->dragLeft = [] { SpringLoader::shared().hover(std::nullopt, {}); };
    d->onDrag = [self, weak](double delta, bool finished) {
        const ColumnRef c = weak.lock();
        if (self && c) self->dividerDragged(c, delta, finished);
    };
    // The table pointer is used in these handlers to look up its column, so a table that has left
    // the strip is found nowhere and its signal is ignored.
    connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, t] { tableSelectionChanged(t); });
    connect(t, &QAbstractItemView::clicked, this, [this, t] { clicked(t); });
    connect(t, &QAbstractItemView::doubleClicked, this, [this, t] { doubleClicked(t); });
    FileViewSupport::openFoldersOnMiddleClick(
        t->viewport(),
        [t = QPointer(t)](const QPoint& at) -> std::optional<FileItem> {
            const QModelIndex index = t ? t->indexAt(at) : QModelIndex();
            // The row is checked against the items before it is read; a click beside the rows
            // gives no item.
            if (!index.isValid() || index.row() >= t->columnModel()->items().size()) return std::nullopt;
            return t->columnModel()->item(index.row());
        },
        [self = QPointer(this)] { return self ? self->host() : nullptr; });
    return column;
}

void ColumnViewController::append(const ColumnRef& column) {
    m_columns.append(column);
    // Qt does not show a child added to a parent that is already visible, so both parts are shown
    // here.
    if (column->table) column->table->show();
    if (column->divider) {
        column->divider->show();
        // Keeps the handle above the neighbouring tables, so that it gets the mouse where they
        // meet.
        column->divider->raise();
    }
}

// Closes the column at this index and those after it. An index past the end does nothing, so
// callers can pass from + 1 or from + 2 without checking whether such a column exists.
void ColumnViewController::removeColumns(int from) {
    if (from < 0 || from >= m_columns.size()) return;
    bool hadFocus = false;
    // Noted before the loop, because hiding the focused table makes Qt move the focus elsewhere.
    // The last column left then takes it, so that arrow keys go on working in the strip.
    const QWidget* focused = QApplication::focusWidget();
    for (int i = from; i < m_columns.size(); ++i) {
        const ColumnRef& column = m_columns[i];
        if (focused && column->table == focused) hadFocus = true;
        if (column->table) column->table->retire();
        if (column->divider) {
            column->divider->hide();
            column->divider->deleteLater();
        }
    }
    m_columns.remove(from, m_columns.size() - from);
    if (hadFocus && !m_columns.isEmpty() && inWindow())
        if (ColumnTable* last = m_columns.last()->table) last->setFocus(Qt::OtherFocusReason);
}

// Asks for a folder's items without waiting for them; listed receives the result. `refreshing`
// tells a column that is already filled from a new one, which decides what happens if the folder
// is gone.
void ColumnViewController::list(const ColumnRef& column, bool refreshing) {
    FileViewHost* pane = host();
    if (!pane) return;
    // A new request outdates the one before it. If a column asks as 7 and again as 8, the result
    // of 7 is dropped whenever it arrives, and `listing` stays true until 8 does.
    const quint64 generation = ++m_nextGeneration;
    column->generation = generation;
    column->listing = true;
    const QUrl folder = column->folder;
    QPointer<ColumnViewController> self(this);
    std::weak_ptr<Column> weak = column;

    if (FolderSession::isRemoteLocation(folder)) {
        ServerListing* lister = pane->session().serverListing();
        if (!lister) {
            column->listing = false; // no server layer: the column stays empty
            return;
        }
        lister->list(folder, [self, weak, generation, refreshing](QList<FileItem> items, QString error) {
            const ColumnRef c = weak.lock();
            if (!self || !c) return;
            FileViewHost* pane = self->host();
            if (!pane) return;
            // Sorted by the pane's order and hidden-item setting at arrival; no pins.
            const FolderContents& current = pane->session().contents();
            FolderContents contents({}, current.order(), current.showHidden(), QString(), Format::kindText);
            // A failed server listing shows as an empty column. It is passed on as not gone, so it
            // does not close the column.
            contents.replace(error.isEmpty() ? std::move(items) : QList<FileItem>());
            self->listed(c, generation, itemsOf(contents.visible()), false, refreshing);
        });
        return;
    }

    // Deeper columns follow the pane's order, hidden-item setting and pins,
    // but not its filter text or kind restriction.
    const FolderContents& current = pane->session().contents();
    // Copied before the work starts, so that the worker does not read the session's contents while
    // the pane changes them.
    const FileSortOrder order = current.order();
    const bool showHidden = current.showHidden();
    WorkPools::forUrl(folder)->start([self, weak, generation, refreshing, folder, order, showHidden] {
        QList<FileItem> items;
        bool gone = false;
        try {
            items = DirectoryLister::list(folder);
        } catch (const ListingError& error) {
            // These two errors mean that the folder no longer exists or is no longer a folder. Any
            // other failure, such as missing permission, leaves the list empty and the column
            // open.
            gone = error.errorNumber == ENOENT || error.errorNumber == ENOTDIR;
        }
        FolderContents contents({}, order, showHidden, QString(), Format::kindText);
        const QStringList pins = FolderPins::shared().namesIn(folder);
        contents.setPinned(QSet<QString>(pins.begin(), pins.end()));
        contents.replace(std::move(items));
        QList<FileItem> shown = itemsOf(contents.visible());
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // Posted to the application object, so the controller and column are looked up on its
        // thread, when the result is delivered, and a result for a closed view is dropped there.
        QMetaObject::invokeMethod(
            app,
            [self, weak, generation, refreshing, gone, shown = std::move(shown)]() mutable {
                const ColumnRef c = weak.lock();
                if (self && c) self->listed(c, generation, std::move(shown), gone, refreshing);
            },
            Qt::QueuedConnection);
    });
}

void ColumnViewController::listed(const ColumnRef& column, quint64 generation, QList<FileItem> items,
                                  bool gone, bool refreshing) {
    // Only the newest listing of a column still in the strip counts.
    if (column->generation != generation) return;
    const int index = indexOf(column.get());
    if (index < 0) return;
    column->listing = false;
    // Kept for the comparison at the end: the pane hears of a listing if it changed the selected
    // locations, for instance because a selected file was deleted.
    const QList<QUrl> before = selectedURLs();
    if (gone && refreshing) {
        // The folder went away: its column and those after it close.
        removeColumns(index);
        finishChange(false);
    } else {
        // The selected locations are read before the rows are replaced. For a column listed for
        // the first time the set is empty.
        setItems(column, std::move(items), selectedKeys(index));
        // The new rows may have lost the folder whose column is open to the right, so the deeper
        // columns are checked before the layout is done.
        follow(index);
        finishChange(false);
        if (m_walk) continueWalk();
    }
    if (selectedURLs() != before)
        if (FileViewHost* pane = host()) pane->selectionChanged();
}

// Replaces a column's rows and selects again those whose location is in the set; row numbers would
// not do, as items may have moved. The flag covers both steps, so the deeper columns stay
// untouched until follow looks at them.
void ColumnViewController::setItems(const ColumnRef& column, QList<FileItem> items,
                                    const QSet<QString>& reselect) {
    ColumnTable* t = column->table;
    if (!t) return;
    const int index = indexOf(column.get());
    m_updating = true;
    t->columnModel()->setItems(std::move(items));
    QList<int> rows;
    if (!reselect.isEmpty()) {
        const ColumnModel* model = t->columnModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (reselect.contains(ColumnLayout::key(model->item(row).url()))) rows.append(row);
    }
    selectRows(index, rows);
    m_updating = false;
}

// Makes the columns after this one fit its selection after a refresh. Unlike sync, it leaves a
// matching next column alone with its selection and everything opened from it, and it leaves the
// layout to the caller.
void ColumnViewController::follow(int from) {
    if (from < 0 || from >= m_columns.size()) return;
    const QList<FileItem> chosen = selection(from);
    std::optional<QUrl> target;
    if (chosen.size() == 1 && isFolder(chosen.first())) target = chosen.first().url();
    if (target && from + 1 < m_columns.size() &&
        ColumnLayout::key(m_columns[from + 1]->folder) == ColumnLayout::key(*target))
        return;
    m_updating = true;
    removeColumns(from + 1);
    m_updating = false;
    if (target) {
        const ColumnRef next = makeColumn(*target);
        append(next);
        list(next, false);
    }
}

// Makes the columns after this one fit a new choice in it. With columns 0 to 3 and column 1's
// folder chosen in column 0, columns 2 and 3 close and column 1 loses its selection. For another
// folder, columns 1 to 3 close and a new column 1 opens; a file or several items open none.
void ColumnViewController::sync(int from, bool notify) {
    if (from < 0 || from >= m_columns.size()) return;
    const QList<FileItem> chosen = selection(from);
    std::optional<QUrl> target;
    if (chosen.size() == 1 && isFolder(chosen.first())) target = chosen.first().url();
    // Clearing the next column's selection would otherwise come back through tableSelectionChanged
    // and start a second sync inside this one.
    m_updating = true;
    if (target && from + 1 < m_columns.size() &&
        ColumnLayout::key(m_columns[from + 1]->folder) == ColumnLayout::key(*target)) {
        // The folder's column is open already: it stays as it is scrolled,
        // its own selection and the columns after it go.
        removeColumns(from + 2);
        if (ColumnTable* next = table(from + 1)) next->selectionModel()->clearSelection();
    } else {
        removeColumns(from + 1);
        if (target) {
            const ColumnRef next = makeColumn(*target);
            append(next);
            list(next, false);
        }
    }
    m_updating = false;
    finishChange(true);
    if (notify)
        if (FileViewHost* pane = host()) pane->selectionChanged();
}

// The order matters: updatePreview decides whether there is a preview, layoutStrip makes room for
// it, and scrollToEnd reads the strip's new width.
void ColumnViewController::finishChange(bool toEnd) {
    updatePreview();
    layoutStrip();
    if (toEnd) scrollToEnd();
    restyle();
}

void ColumnViewController::updatePreview() {
    // The active column's selection: one file (anything but a folder) or
    // several items show the preview; a single folder has its own column.
    const QList<FileItem> chosen = m_columns.isEmpty() ? QList<FileItem>() : selection(activeColumn());
    // Sets the content and the flag but no geometry; layoutStrip shows, hides and places the
    // preview. Several items are previewed together even when folders are among them.
    if (chosen.size() == 1 && !isFolder(chosen.first())) {
        m_preview->showItem(chosen.first());
        m_previewShown = true;
    } else if (chosen.size() > 1) {
        m_preview->showItems(chosen);
        m_previewShown = true;
    } else {
        m_previewShown = false;
    }
}

// Places everything from the column widths, the viewport size and m_previewShown. The frames are
// read by column index, so there must be one column frame and one divider frame for each width.
void ColumnViewController::layoutStrip() {
    QList<double> widths;
    for (const ColumnRef& column : m_columns)
        widths.append(column->width);
    const ColumnLayout::StripFrames frames =
        ColumnLayout::frames(widths, QSizeF(m_scroll->viewport()->size()), m_previewShown);
    for (int i = 0; i < m_columns.size(); ++i) {
        if (ColumnTable* t = m_columns[i]->table) t->setGeometry(frames.columns[i].toRect());
        if (ColumnDivider* d = m_columns[i]->divider) d->setGeometry(frames.dividers[i].toRect());
    }
    if (frames.preview) m_preview->setGeometry(frames.preview->toRect());
    m_preview->setVisible(m_previewShown);
    m_strip->resize(frames.strip.toSize());
}

void ColumnViewController::scrollToEnd() {
    // The strip's right end (the newest column or the preview) comes into
    // view; the range is set here as the scroll area sets it once the strip's
    // new size reaches it.
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // A strip of 900 in a viewport of 600 scrolls to 300; one of 500 fits, and the end is 0
    // instead of -100.
    const int end = std::max(0, m_strip->width() - m_scroll->viewport()->width());
    bar->setRange(0, end);
    bar->setValue(end);
}

// A selection in one column can change which column is active, and with it the colours of the
// others. Their own data has not changed, so they would not repaint by themselves.
void ColumnViewController::restyle() {
    for (const ColumnRef& column : m_columns)
        if (ColumnTable* t = column->table) t->viewport()->update();
}

// --- Keys and mouse ---

void ColumnViewController::stepRight(int from) {
    ColumnTable* next = table(from + 1);
    if (!next || next->columnModel()->rowCount() == 0) return;
    // A step by the user ends a pending walk; otherwise a listing that arrives later would move
    // the selection away again.
    m_walk.reset();
    if (inWindow()) next->setFocus(Qt::OtherFocusReason);
    if (!next->selectionModel()->hasSelection()) {
        // Reported like a user's choice: a folder opens its column, a file the preview.
        const QModelIndex first = next->columnModel()->index(0);
        // m_updating is not set here, so this goes through tableSelectionChanged to sync. A column
        // that already has a selection keeps it and just gets the focus.
        next->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
        next->scrollTo(first);
    }
}

void ColumnViewController::stepLeft(int from) {
    // The first column has nothing to its left, so the key does nothing there.
    if (from <= 0 || from >= m_columns.size()) return;
    m_walk.reset();
    m_updating = true;
    // Going left from column 2 clears its selection, which makes column 1 active. The sync below
    // then closes the columns after column 2, while column 2 stays open as the folder chosen in
    // column 1.
    if (ColumnTable* t = table(from)) t->selectionModel()->clearSelection();
    m_updating = false;
    if (inWindow())
        if (ColumnTable* previous = table(from - 1)) previous->setFocus(Qt::OtherFocusReason);
    sync(from - 1, true);
}

void ColumnViewController::tableSelectionChanged(const ColumnTable* t) {
    // Changes made by the controller itself end here; their callers update the columns when they
    // are done.
    if (m_updating) return;
    const int index = indexOf(t);
    if (index < 0) return;
    m_walk.reset();
    sync(index, true);
}

void ColumnViewController::clicked(const ColumnTable* t) {
    const int index = indexOf(t);
    if (index < 0) return;
    // Clicking the open folder again steps back to its level.
    for (int i = index + 1; i < m_columns.size(); ++i) {
        // A click on a row that is already selected sends no selectionChanged, so it is handled
        // here. If the click did change the selection, sync has already cleared everything to the
        // right and the loop finds nothing.
        if (const ColumnTable* right = table(i); right && right->selectionModel()->hasSelection()) {
            m_walk.reset();
            sync(index, true);
            return;
        }
    }
}

void ColumnViewController::doubleClicked(const ColumnTable* t) {
    if (indexOf(t) < 0) return;
    FileViewHost* pane = host();
    if (!pane) return;
    // A folder's column is open already; only the rest is opened.
    QList<FileItem> files;
    // In a mixed selection the folders are left out and the rest is opened; with folders alone
    // nothing happens.
    for (const FileItem& item : selectedItems())
        if (!isFolder(item)) files.append(item);
    if (!files.isEmpty()) pane->open(files, false);
}

// A click beside the rows passes an empty list, which asks for the folder's own menu even while
// items are selected elsewhere. The caller deletes the menu, and gets null when there is no pane.
QMenu* ColumnViewController::contextMenu(bool hitRow) {
    FileViewHost* pane = host();
    if (!pane) return nullptr;
    return pane->contextMenu(hitRow ? selectedItems() : QList<FileItem>());
}

void ColumnViewController::dividerDragged(const ColumnRef& column, double delta, bool finished) {
    if (finished) {
        // Columns opened from now on take this width; open ones keep theirs.
        UserDefaults::standard().setValue(ColumnLayout::widthKey, column->width);
        return;
    }
    // Each movement is added to the width reached so far, and the layout then shifts whatever lies
    // to the right of this column.
    column->width = ColumnLayout::draggedWidth(column->width, delta);
    layoutStrip();
}

} // namespace kestrove
