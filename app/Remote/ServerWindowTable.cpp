/*
 * Turns mouse, key and drop events on the table into calls on the window's controller, which holds
 * the commands and the rules for drops. Row commands read the clicked row from the controller, so
 * it is set before the command and put back to -1 afterwards. The controller is held through a
 * QPointer and tested before use, since it can be destroyed while a handler runs.
 */
#include "Remote/ServerWindowTable.h"

#include "Browser/ViewSupport/DragRules.h"
#include "Remote/ServerWindow.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>

namespace kestrove {

RemoteServerTable::RemoteServerTable(RemoteBrowserWindowController* controller, QWidget* parent)
    : QTableView(parent), m_controller(controller) {
    setObjectName(QStringLiteral("ServerWindowTable"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setStretchLastSection(true);
    setIconSize(QSize(18, 18));
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    // DropOnly also turns off drags that start in this table.
    setDragDropMode(QAbstractItemView::DropOnly);
}

QList<QUrl> RemoteServerTable::fileUrls(const QMimeData* data) {
    QList<QUrl> result;
    for (const QUrl& url : DragRules::urls(data))
        if (url.scheme() == u"file") result.append(url);
    return result;
}

void RemoteServerTable::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_controller) return;
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // Must come before fillMenu, which builds the entries for the rows selectedItems gives; a
    // click below the last row passes -1.
    m_controller->setClickedRow(index.isValid() ? index.row() : -1);
    QMenu menu(this);
    m_controller->fillMenu(&menu);
    menu.exec(event->globalPos());
    // exec runs its own event loop, in which the window may go away, hence the second test.
    if (m_controller) m_controller->setClickedRow(-1);
}

void RemoteServerTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!m_controller || !index.isValid()) return;
    m_controller->setClickedRow(index.row());
    m_controller->openSelected();
    if (m_controller) m_controller->setClickedRow(-1);
}

void RemoteServerTable::keyPressEvent(QKeyEvent* event) {
    // A key the controller handled stops here, so the table doesn't also move or select by it.
    if (m_controller && m_controller->handleKey(event->key(), event->modifiers())) return;
    QTableView::keyPressEvent(event);
}

bool RemoteServerTable::acceptable(QDropEvent* event) const {
    // source() is null for a drag from another application, so only this table's own drags give
    // true.
    return m_controller && m_controller->acceptsDrop(fileUrls(event->mimeData()), event->source() == this);
}

void RemoteServerTable::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptable(event)) {
        event->ignore();
        return;
    }
    // Forces a copy even when a move was proposed, so the drag's source has no reason to remove
    // its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteServerTable::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptable(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteServerTable::dropEvent(QDropEvent* event) {
    if (!acceptable(event)) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = fileUrls(event->mimeData());
    const QModelIndex index = indexAt(event->position().toPoint());
    // A drop on the third row passes 2, one on empty space -1; dropFolder turns either into the
    // target folder.
    m_controller->upload(urls, m_controller->dropFolder(index.isValid() ? index.row() : -1));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace kestrove
