// The list view's context menu, opening, drops and renaming in place.
#include "Browser/ListView/ListColumns.h"
#include "Browser/ListView/ListViewController.h"

#include "Browser/ViewSupport/DirectSaveDrop.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Design/OpenWith.h"
#include "Support/SpringLoader.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QThreadPool>
#include <QTimer>
#include <utility>

namespace kestrove {

// --- Menus and opening ---

QMenu* ListViewController::contextMenuAt(const QModelIndex& index) {
    FileViewHost* pane = host();
    if (m_model->itemAt(index)) {
        // A click on a row outside the selection selects that row alone.
        QItemSelectionModel* selection = m_outline->selectionModel();
        // Selection is tested and set from column 0, so a click in any column of a row gives the
        // same answer.
        const QModelIndex row = index.siblingAtColumn(0);
        if (!selection->isSelected(row)) {
            selection->select(QItemSelection(row, row.siblingAtColumn(ListOutlineModel::numberOfColumns - 1)),
                              QItemSelectionModel::ClearAndSelect);
            // NoUpdate moves the current index without touching the selection just made over all
            // columns.
            selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        }
        // Without a host there is no menu, but the click has already changed the selection.
        if (!pane) return nullptr;
        return pane->contextMenu(selectedItems());
    }
    // Outside the rows (or on a group row): the folder's own menu; the
    // selection stays.
    if (!pane) return nullptr;
    return pane->contextMenu({});
}

// Opens the whole selection, not just the row under the pointer; Ctrl is passed on to the pane as
// a flag. Group rows carry no item and are ignored here.
void ListViewController::doubleClicked(const QModelIndex& index) {
    if (!m_model->itemAt(index)) return;
    FileViewHost* pane = host();
    if (!pane) return;
    pane->open(selectedItems(), QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
}

// --- Drops ---

QList<QUrl> ListViewController::draggedURLs(const QMimeData* data) const {
    // Server locations first, else the file URLs.
    const QList<QUrl> remote = DragRules::remoteURLs(data);
    return remote.isEmpty() ? DragRules::urls(data) : remote;
}

QList<QByteArray> ListViewController::applicationFolders() {
    // The user's own folder comes first, and installedApplicationId takes the first folder that
    // matches, so this order decides which base an id is cut from.
    QList<QByteArray> folders{SupportPaths::dataHome() + "/applications"};
    QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = "/usr/local/share:/usr/share";
    // Empty and relative entries are skipped: "/opt/share::share" adds only
    // "/opt/share/applications".
    for (const QByteArray& dir : dirs.split(':'))
        if (dir.startsWith('/')) folders.append(dir + "/applications");
    return folders;
}

// Works on path text alone and does not touch the disk. Both sides are standardised first so that
// the prefix comparison is between like forms.
std::optional<QString> ListViewController::installedApplicationId(const QByteArray& path,
                                                                  const QList<QByteArray>& folders) {
    const QByteArray file = FileUrl::standardizedPath(path);
    if (!file.endsWith(".desktop")) return std::nullopt;
    for (const QByteArray& folder : folders) {
        const QByteArray base = FileUrl::standardizedPath(folder);
        // The added "/" makes the match end at a folder boundary: a file in
        // "/usr/share/applications-old" is not taken as lying in "/usr/share/applications". An
        // empty or root base would match far too much, so it is passed over.
        if (base.isEmpty() || base == "/" || !file.startsWith(base + '/')) continue;
        const QByteArray relative = file.mid(base.size() + 1);
        // Hidden files and anything below a hidden subfolder do not count as installed entries.
        if (relative.isEmpty() || relative.startsWith('.') || relative.contains("/.")) continue;
        // The desktop's id of an entry in a subfolder joins the parts with "-".
        QByteArray id = relative;
        // With the folder "/usr/share/applications", the file
        // "/usr/share/applications/tools/edit.desktop" leaves "tools/edit.desktop" and so gives
        // "tools-edit.desktop".
        id.replace('/', '-');
        return FileName::decode(id);
    }
    return std::nullopt;
}

// Shared by validateDrop and acceptDrop, so the feedback during the drag and the final drop choose
// the same place. The id is written only for an application row, and callers that don't need it
// may pass null.
ListViewController::DropPlace ListViewController::dropPlace(const QModelIndex& index,
                                                            QString* applicationId) const {
    const FileItem* item = m_model->itemAt(index);
    if (!item) return DropPlace::pane;
    // Folders are tested before applications, so a folder whose name ends in ".desktop" still
    // takes drops as a folder.
    if (item->kind == FileItem::Kind::folder) return DropPlace::folderRow;
    if (item->parent.scheme() == QLatin1String("file")) {
        if (const auto id = installedApplicationId(item->path(), applicationFolders())) {
            if (applicationId) *applicationId = *id;
            return DropPlace::applicationRow;
        }
    }
    return DropPlace::pane;
}

Qt::DropAction ListViewController::validateDrop(QDropEvent* event) {
    // Past the last row the index is invalid and stays so at column 0, which dropPlace turns into
    // the pane's folder.
    const QModelIndex index = m_outline->indexAt(event->position().toPoint()).siblingAtColumn(0);
    FileViewHost* pane = host();
    const DropPlace place = dropPlace(index, nullptr);
    switch (place) {
    case DropPlace::folderRow: {
        m_outline->dropRow = index;
        const QUrl folder = m_model->itemAt(index)->url();
        // The countdown can outlast this controller, so the callback holds a weak pointer and
        // looks up the host only when it fires.
        QPointer<ListViewController> weak(this);
        SpringLoader::shared().hover(folder, [weak](const QUrl& url) {
            if (!weak) return;
            if (FileViewHost* host = weak->host()) host->session().goTo(url);
        });
        return DragRules::operation(event, folder);
    }
    case DropPlace::applicationRow: {
        m_outline->dropRow = index;
        SpringLoader::shared().hover(std::nullopt, nullptr);
        const QList<QUrl> files = DragRules::urls(event->mimeData());
        return files.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
    }
    case DropPlace::pane:
        m_outline->dropRow = QPersistentModelIndex();
        // Leaving a folder row for any other row (or none) stops its
        // spring-loading countdown: the drop goes where the pointer is.
        SpringLoader::shared().hover(std::nullopt, nullptr);
        if (!pane) return Qt::IgnoreAction;
        return DragRules::operation(event, pane->session().url());
    }
    return Qt::IgnoreAction;
}

bool ListViewController::acceptDrop(QDropEvent* event) {
    // Cancelled before any early return, so that even a refused drop cannot leave a countdown that
    // later changes the folder.
    SpringLoader::shared().cancel();
    FileViewHost* pane = host();
    if (!pane) return false;
    const QList<QUrl> urls = draggedURLs(event->mimeData());
    // A direct save is considered only when the drag carries no URLs at all.
    const bool directSave = urls.isEmpty() && DirectSaveDrop::offered(event->mimeData());
    if (urls.isEmpty() && !directSave) return false;
    const QModelIndex index = m_outline->indexAt(event->position().toPoint()).siblingAtColumn(0);
    QString applicationId;
    const DropPlace place = dropPlace(index, &applicationId);
    if (directSave) {
        // An application row needs existing files to open, and a direct save has none to offer
        // yet.
        if (place == DropPlace::applicationRow) return false;
        const QUrl into =
            place == DropPlace::folderRow ? m_model->itemAt(index)->url() : pane->session().url();
        if (!DirectSaveDrop::receive(event->mimeData(), into)) return false;
        event->setDropAction(Qt::CopyAction);
        return true;
    }
    if (place == DropPlace::applicationRow) {
        // Only files go to an application; nothing is copied.
        const QList<QUrl> files = DragRules::urls(event->mimeData());
        if (files.isEmpty()) return false;
        const QByteArray startupId = OpenWith::newStartupId();
        // The job runs on a pool thread after this method has returned, so it captures copies and
        // never the controller. Returning true therefore means the launch was queued, not that it
        // succeeded.
        WorkPools::system()->start([applicationId, files, startupId] {
            OpenWith::launch(applicationId, files, nullptr, startupId);
        });
        event->setDropAction(Qt::CopyAction);
        return true;
    }
    const QUrl target = place == DropPlace::folderRow ? m_model->itemAt(index)->url() : pane->session().url();
    // Worked out again for the final target, since the row under the pointer decides it; the
    // action is set on the event before the pane starts the drop.
    const Qt::DropAction operation = DragRules::operation(event, target);
    if (operation == Qt::IgnoreAction) return false;
    event->setDropAction(operation);
    return pane->drop(urls, target, operation);
}

// --- Renaming in place ---

void ListViewController::beginRenaming() {
    if (!m_outline) return;
    const QList<QModelIndex> rows = selectedRows();
    if (rows.size() != 1) return;
    const QModelIndex index = rows.first().siblingAtColumn(ListOutlineModel::name);
    const FileItem* item = m_model->itemAt(index);
    if (!item) return;
    // A copy, because the model's item may be gone or moved by the time the editor commits.
    m_renaming = *item;
    m_outline->scrollTo(index);
    m_outline->setCurrentIndex(index);
    m_outline->edit(index);
    // The view selects the whole text of a new editor; renaming starts with
    // the name without its extension.
    for (QLineEdit* field :
         m_outline->viewport()->findChildren<QLineEdit*>(QStringLiteral("ListRenameField"))) {
        // The viewport may hold other rename fields; only a visible one showing this item's name
        // is the new editor.
        if (!field->isVisible() || field->text() != item->name) continue;
        const auto [start, length] = ListCellRules::renameSelection(field->text());
        if (length > 0)
            field->setSelection(start, length);
        else
            field->setCursorPosition(0);
    }
}

// The index is ignored: the item comes from m_renaming, so rows that moved during editing cannot
// redirect the rename.
void ListViewController::commitRename(const QModelIndex&, const QString& name) {
    if (!m_renaming) return;
    // Taking the item out also clears it, so a second commit from the same editor returns at the
    // check above.
    const FileItem item = *std::exchange(m_renaming, std::nullopt);
    if (name == item.name) return;
    // The pane may ask questions; it does so after the editor has closed.
    QPointer<ListViewController> weak(this);
    QTimer::singleShot(0, this, [weak, item, name] {
        if (!weak) return;
        if (FileViewHost* pane = weak->host()) pane->rename(item, name);
    });
}

} // namespace kestrove
