/*
 * Shows a pane's items as a table whose rows come straight from the pane's item model. hostChanged
 * attaches that model; from then on selection changes are passed to the pane, double clicks open
 * the selected items and key presses go to keyHandler first. Selection is read by row number
 * through selectedRows and set by URL, matched against the model's rows. The pane and the tree
 * view can each be absent, so the methods that need them check first.
 */
#include "Browser/ListViewController.h"

#include "Browser/PaneItemModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <algorithm>

namespace kestrove {

void FileOutlineView::keyPressEvent(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

ListViewController::ListViewController() : m_outline(new FileOutlineView) {
    m_outline->setObjectName(QStringLiteral("ListView"));
    m_outline->setRootIsDecorated(false);
    m_outline->setUniformRowHeights(true);
    m_outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->setAlternatingRowColors(true);
    m_outline->header()->setStretchLastSection(false);
    // The handler is looked up at each key press, so one that is set or replaced after
    // construction takes effect without touching the tree view.
    m_outline->keyHandler = [this](QKeyEvent* event) { return keyHandler && keyHandler(event); };
    QObject::connect(m_outline, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        if (FileViewHost* pane = host())
            pane->open(selectedItems(), QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
}

ListViewController::~ListViewController() {
    // The view is created without a parent, so it is deleted here. If a parent widget has
    // destroyed it already, the QPointer is null and the delete does nothing.
    delete m_outline.data();
}

QWidget* ListViewController::view() {
    return m_outline;
}

void ListViewController::hostChanged() {
    FileViewHost* pane = host();
    if (!pane || !m_outline) return;
    // Must come first: the header has no sections to size without a model, and setModel gives the
    // view a new selection model, which is the one the connection below has to listen to.
    m_outline->setModel(&pane->itemModel());
    QHeaderView* header = m_outline->header();
    header->setSectionResizeMode(PaneItemModel::name, QHeaderView::Stretch);
    header->resizeSection(PaneItemModel::modified, 190);
    header->resizeSection(PaneItemModel::size, 90);
    header->resizeSection(PaneItemModel::kind, 150);
    QObject::connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (FileViewHost* pane = host()) pane->selectionChanged();
    });
}

QList<int> ListViewController::selectedRows() const {
    QList<int> rows;
    if (!m_outline || !m_outline->selectionModel()) return rows;
    for (const QModelIndex& index : m_outline->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model reports rows in the order they were selected. Clicking row 7 and then
    // row 2 gives 2, 7 here, so URLs and items come out from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QUrl> ListViewController::selectedURLs() const {
    QList<QUrl> urls;
    FileViewHost* pane = host();
    if (!pane) return urls;
    for (int row : selectedRows())
        urls.append(pane->itemModel().item(row).url());
    return urls;
}

QList<FileItem> ListViewController::selectedItems() const {
    QList<FileItem> items;
    FileViewHost* pane = host();
    if (!pane) return items;
    for (int row : selectedRows())
        items.append(pane->itemModel().item(row));
    return items;
}

void ListViewController::select(const QList<QUrl>& urls, bool scroll) {
    FileViewHost* pane = host();
    if (!pane || !m_outline) return;
    PaneItemModel& model = pane->itemModel();
    // Folders' URLs may or may not end in "/".
    QSet<QUrl> wanted;
    for (const QUrl& url : urls)
        wanted.insert(url.adjusted(QUrl::StripTrailingSlash));
    QItemSelection selection;
    QModelIndex first;
    for (int row = 0; !wanted.isEmpty() && row < model.rowCount(); ++row) {
        if (!wanted.contains(model.item(row).url().adjusted(QUrl::StripTrailingSlash))) continue;
        const QModelIndex index = model.index(row, 0);
        if (!first.isValid()) first = index;
        selection.select(index, model.index(row, PaneItemModel::numberOfColumns - 1));
    }
    // Applied in one step, so the pane doesn't hear of every row separately. With no URLs, or none
    // that match a row, the selection is empty and this clears what was selected.
    m_outline->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first.isValid()) {
        // NoUpdate moves the keyboard's current row without changing the selection just made.
        m_outline->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        if (scroll) m_outline->scrollTo(first);
    }
}

void ListViewController::contentsChanged(FolderSession::ChangeReason reason) {
    if (!host() || !m_outline) return;
    // The model applied the new rows as ranges, so a refresh or re-sort has
    // kept the selection and the scroll position; a new folder starts clean.
    if (reason == FolderSession::ChangeReason::navigated) {
        m_outline->selectionModel()->clear();
        m_outline->scrollToTop();
    }
}

void ListViewController::focus() {
    if (m_outline && m_outline->window()) m_outline->setFocus(Qt::OtherFocusReason);
}

} // namespace kestrove
