// The column view's drops: onto a column's folder, or onto a folder row,
// which opens its column when the drag rests on it.
#include "Browser/ColumnView/ColumnViewColumn.h"
#include "Browser/ColumnView/ColumnViewController.h"

#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Support/SpringLoader.h"

#include <QDropEvent>
#include <QItemSelectionModel>
#include <QPointer>

namespace kestrove {

using ColumnViewRules::isFolder;

// The target is the folder row under the pointer, otherwise the column's own folder. With 5 rows,
// row 2 holding a file, row -1 and row 5 all fall through to the column's folder.
Qt::DropAction ColumnViewController::validateDrop(const ColumnRef& column, const QDropEvent* event, int row) {
    ColumnTable* t = column->table;
    if (!t) return Qt::IgnoreAction;
    const ColumnModel* model = t->columnModel();
    // The range tests come first so that item() is not called with a row outside the model.
    if (row >= 0 && row < model->rowCount() && isFolder(model->item(row))) {
        const QUrl folder = model->item(row).url();
        QPointer<ColumnViewController> self(this);
        // The callback may run after the column has closed, so it holds only weak references and
        // checks them before use.
        std::weak_ptr<Column> weak = column;
        // Resting on the folder opens its column.
        SpringLoader::shared().hover(folder, [self, weak](const QUrl& url) {
            const ColumnRef c = weak.lock();
            if (!self || !c || !c->table) return;
            ColumnTable* target = c->table;
            // The row is looked up again by URL key, because the rows may have changed since the
            // hover began; if the folder is no longer listed, nothing is selected.
            if (const auto found = target->columnModel()->rowOf(ColumnLayout::key(url)))
                target->selectionModel()->setCurrentIndex(target->columnModel()->index(*found),
                                                          QItemSelectionModel::ClearAndSelect);
        });
        t->setDropRow(row);
        return DragRules::operation(event, folder);
    }
    // Here no folder row is under the pointer, so the hover is passed on with no URL and an empty
    // callback.
    SpringLoader::shared().hover(std::nullopt, {});
    t->setDropRow(ColumnTable::wholeTable);
    return DragRules::operation(event, column->folder);
}

bool ColumnViewController::acceptDrop(const ColumnRef& column, const QDropEvent* event, int row) {
    // This comes before the early returns so that a refused drop cancels the pending hover too.
    SpringLoader::shared().cancel();
    ColumnTable* t = column->table;
    FileViewHost* pane = host();
    if (!t || !pane) return false;
    const ColumnModel* model = t->columnModel();
    QUrl target = column->folder;
    if (row >= 0 && row < model->rowCount() && isFolder(model->item(row))) target = model->item(row).url();
    // The operation is worked out again for the final target, and an ignored one returns false
    // before the pane is asked to do anything.
    const Qt::DropAction operation = DragRules::operation(event, target);
    if (operation == Qt::IgnoreAction) return false;
    return pane->drop(DragRules::urls(event->mimeData()), target, operation);
}

} // namespace kestrove
