// The list view's outline: its commands, type-select, the row painting,
// dragging out and the drop events handed to its controller.
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ListView/ListViewController.h"

#include "Browser/ListView/ListColumns.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/FileViewSupport.h"
#include "Design/Theme.h"
#include "FileCore/NameKey.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStyle>

namespace kestrove {

// --- The outline view ---

namespace {
const QString biggerRows = QStringLiteral("biggerIcons:");
const QString smallerRows = QStringLiteral("smallerIcons:");
} // namespace

bool FileOutlineView::respondsTo(const QString& command) const {
    return command == biggerRows || command == smallerRows;
}

// Anything but the bigger command counts as the smaller one, so this suits only commands that
// respondsTo() takes. A null item just skips the title.
bool FileOutlineView::validate(const QString& command, QAction* item) {
    const int delta = command == biggerRows ? +1 : -1;
    if (item) item->setText(delta > 0 ? L("Bigger Rows") : L("Smaller Rows"));
    return ListViewController::canStepRowSize(delta);
}

void FileOutlineView::perform(const QString& command) {
    if (respondsTo(command)) ListViewController::stepRowSize(command == biggerRows ? +1 : -1);
}

void FileOutlineView::keyboardSearch(const QString& search) {
    // Type-select compares folded names: "resume" finds "Résumé".
    if (search.isEmpty()) return;
    // A space only goes on with a name being typed that a name goes on with.
    if (search.at(0) == u' ' && !typesSpace()) return;
    // A pause longer than the input interval starts a new name. This check has to come before the
    // time is renewed, or the old text would still seem to be in progress.
    if (!isTypingName()) m_typed.clear();
    m_typedAt = PaneServices::application().monotonicSeconds();
    m_typed += search;
    // A new search starts at the current row; a longer one may stay on it.
    const QModelIndex found = rowStartingWith(NameKey::fold(m_typed));
    // The typed text is kept even without a match, so further letters go on from it until the
    // pause.
    if (!found.isValid()) return;
    setCurrentIndex(found);
    scrollTo(found);
}

// Searches the shown rows from the current one to the end, then from the top up to it: with rows
// A, B and C and B current, the order is B, C, A. Rows in closed folders are passed over, since
// below() enters only open rows. The text has to be folded already, as it is compared with folded
// names.
QModelIndex FileOutlineView::rowStartingWith(const QString& wanted) {
    QModelIndex start = currentIndex().isValid() ? currentIndex().siblingAtColumn(0) : model()->index(0, 0);
    // A current row a closed folder hides: from the top.
    if (m_rows.visibleRow(start) < 0) start = model()->index(0, 0);
    const auto begins = [&](const QModelIndex& index) {
        return model()->data(index, ListOutlineModel::foldedNameRole).toString().startsWith(wanted);
    };
    for (QModelIndex index = start; index.isValid(); index = m_rows.below(index))
        if (begins(index)) return index;
    for (QModelIndex index = model()->index(0, 0); index.isValid() && index != start; index = m_rows.below(index))
        if (begins(index)) return index;
    return {};
}

// With "my" typed, a space belongs to the name only when some shown row's folded name starts with
// the folded "my ".
bool FileOutlineView::typesSpace() {
    return isTypingName() && rowStartingWith(NameKey::fold(m_typed + u' ')).isValid();
}

bool FileOutlineView::isTypingName() const {
    return !m_typed.isEmpty() && PaneServices::application().monotonicSeconds() - m_typedAt <=
                                     QApplication::keyboardInputInterval() / 1000.0;
}

void FileOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    if (!menuProvider) return;
    // Mouse requests arrive through the viewport, in its coordinates.
    const QPoint at = event->pos();
    // A point outside the viewport gives the provider an invalid index, as an empty spot does.
    const QModelIndex index = viewport()->rect().contains(at) ? indexAt(at) : QModelIndex();
    QMenu* menu = menuProvider(index);
    if (!menu) return;
    // exec() runs its own event loop, in which the menu may be destroyed; the guard is then null
    // and deleting it does nothing. Otherwise the view deletes the menu it was given.
    QPointer<QMenu> guard(menu);
    menu->exec(event->globalPos());
    delete guard.data();
    event->accept();
}

// Paints the highlight across the full viewport width, whatever the option's left edge and width,
// then the columns on top of it in their visual order.
void FileOutlineView::drawRow(QPainter* p, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect row(0, option.rect.y(), viewport()->width(), option.rect.height());
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    const bool dropTarget = dropRow.isValid() && dropRow == index.siblingAtColumn(0);
    p->save();
    if (selected || dropTarget) {
        // A rounded selection inset from the row's edges; stronger while the
        // list has the keyboard focus in the active window.
        const bool emphasized = hasFocus() && window()->isActiveWindow();
        QColor fill = Theme::accent();
        // The drop target is tested before the focus, so a selected row under a drag is filled
        // like any other target.
        fill.setAlphaF(dropTarget ? 0.22f : emphasized ? 0.30f : 0.17f);
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(row.adjusted(6, 1, -6, -1)), 7, 7);
        p->fillPath(path, fill);
        if (emphasized || dropTarget) {
            QColor stroke = Theme::accent();
            stroke.setAlphaF(0.55f);
            p->setPen(QPen(stroke, 1));
            p->drawPath(path);
        }
        p->setRenderHint(QPainter::Antialiasing, false);
    }
    // Without a painter the row keeps only its highlight, and the save above still has to be
    // undone.
    if (!painter) {
        p->restore();
        return;
    }
    int depth = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++depth;
    const int slotHeight = std::max(1, ListRowSizes::metrics(painter->rowSize()).rowHeight);
    // Integer division rounds towards zero, which at a height of 20 would put both y -10 and y 10
    // in slot 0. The negative branch gives -1 for the first, keeping a row cut off by the top edge
    // apart from slot 0.
    const int slot =
        option.rect.y() >= 0 ? option.rect.y() / slotHeight : -1 - (-option.rect.y() / slotHeight);
    QHeaderView* columns = header();
    auto* self = const_cast<FileOutlineView*>(this);
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int logical = columns->logicalIndex(visual);
        if (columns->isSectionHidden(logical)) continue;
        const int x = columns->sectionViewportPosition(logical);
        const int width = columns->sectionSize(logical);
        if (x + width < 0 || x > viewport()->width()) continue;
        QRect cell(x, row.y(), width, row.height());
        const QModelIndex at = index.siblingAtColumn(logical);
        if (logical == 0) {
            // The triangle and the indent lead the name: on its right in a
            // right-to-left language.
            const bool mirrored = isRightToLeft();
            const int indent = indentation();
            // Mirrored within the cell for right-to-left: in a cell from 0 to 199 with an indent
            // of 20, depth 2 puts the triangle's space at 40 to 59, or at 140 to 159 when
            // mirrored.
            const QRect branch = QStyle::visualRect(layoutDirection(), cell,
                                                    QRect(x + depth * indent, row.y(), indent, row.height()));
            if (model()->hasChildren(index)) {
                // The disclosure triangle: right when closed, down when open.
                p->setRenderHint(QPainter::Antialiasing);
                p->setPen(Qt::NoPen);
                p->setBrush(Theme::secondaryText());
                const QPointF c = QRectF(branch).center();
                QPolygonF triangle;
                if (isExpanded(index))
                    triangle << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2)
                             << QPointF(c.x(), c.y() + 3);
                else if (mirrored)
                    triangle << QPointF(c.x() + 2, c.y() - 4) << QPointF(c.x() + 2, c.y() + 4)
                             << QPointF(c.x() - 3, c.y());
                else
                    triangle << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() - 2, c.y() + 4)
                             << QPointF(c.x() + 3, c.y());
                p->drawPolygon(triangle);
                p->setBrush(Qt::NoBrush);
                p->setRenderHint(QPainter::Antialiasing, false);
            }
            // The space is taken off whether or not a triangle was drawn, so names at one depth
            // line up. The one pixel is needed because QRect's right edge is the last pixel inside
            // it.
            if (mirrored)
                cell.setRight(branch.left() - 1);
            else
                cell.setLeft(branch.right() + 1);
        }
        // The clip keeps a cell's painting inside its column and is undone before the next one.
        p->save();
        p->setClipRect(cell.intersected(viewport()->rect()));
        painter->paintCell(p, cell, at, slot, self->viewport());
        p->restore();
    }
    p->restore();
}

void FileOutlineView::startDrag(Qt::DropActions) {
    // One URL per selected file row; group rows are not dragged.
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    QMimeData* data = model()->mimeData(rows);
    if (!data) return;
    auto* drag = new QDrag(this);
    // The drag owns the data from here on, and Qt deletes the drag object itself once it is over.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void FileOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    if (!validateDrop) return event->ignore();
    const Qt::DropAction action = validateDrop(event);
    // A widget that ignores the enter event gets no move events, so a file drag is let in even
    // where the first place refuses it.
    if (action == Qt::IgnoreAction && !event->mimeData()->hasUrls()) return event->ignore();
    // Entering is accepted for any file drag; each move decides the place.
    event->setDropAction(action);
    event->accept();
}

void FileOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    // A folder the drag rests on opens after the delay (none: never).
    m_dragAt = event->position().toPoint();
    // Each move restarts the timer, so it runs out only when no move has come for the whole delay.
    if (autoExpandDelay() >= 0) m_openTimer.start(autoExpandDelay(), this);
    const Qt::DropAction action = validateDrop ? validateDrop(event) : Qt::IgnoreAction;
    // drawRow() reads dropRow, so a target changed during validation shows up with this repaint.
    viewport()->update();
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void FileOutlineView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_openTimer.stop();
    dropRow = QPersistentModelIndex();
    viewport()->update();
    if (dragLeft) dragLeft();
    event->accept();
}

void FileOutlineView::dropEvent(QDropEvent* event) {
    m_openTimer.stop();
    // dropRow is still set while the handler runs and is cleared afterwards whatever the answer.
    // With no handler the drop is refused.
    const bool taken = acceptDrop && acceptDrop(event);
    dropRow = QPersistentModelIndex();
    viewport()->update();
    if (taken)
        event->accept();
    else
        event->ignore();
}

void FileOutlineView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Tab and Return end renaming; they never move on to another row.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    // With no hint the editor still closes; for the hints replaced above, Qt would go on to edit
    // the next or previous item.
    QAbstractItemView::closeEditor(editor, hint);
}

} // namespace kestrove
