/*
 * Gathers small pieces the file views share: a rename question, the pin badge, lookups between
 * URLs and cells, and middle-click opening. The badge functions build on one another, from the pin
 * check through the rectangle to the drawing. The URL functions translate both ways between index
 * paths and model rows, which works because a cell's item number is its row, in section 0. Apart
 * from the event filter, which remembers the folder pressed on until the release, nothing here
 * keeps state between calls.
 */
#include "Browser/ViewSupport/FileViewSupport.h"

#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Design/Modal.h"
#include "Design/Theme.h"
#include "FileCore/FolderPins.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace kestrove::FileViewSupport {

void renameWithDialog(FileView& view, QWidget* parent, const FileItem& item, bool focusField) {
    PaneAlert alert;
    alert.messageText = QObject::tr("Rename “%1”").arg(item.name);
    auto* field = new QLineEdit(item.name);
    field->setFixedSize(280, 24);
    alert.accessoryView = field;
    alert.addButton(QObject::tr("Rename"));
    alert.addButton(QObject::tr("Cancel"));
    alert.layout();
    if (focusField) {
        alert.panel()->initialFirstResponder = field;
        field->selectAll();
    }
    // The guarded pointer turns null if the field is destroyed before the answer is read. The text
    // saved on the next line, still the item's own name, is then used in its place.
    const QPointer<QLineEdit> answer = field;
    const QString text = field->text();
    const int code = alert.run(parent ? parent->window() : nullptr);
    if (code != PaneAlert::firstButton) return;
    // The host is asked for after the question closes, not before, because the pane can go away
    // while it is open; without a host the answer is dropped.
    FileViewHost* host = view.host();
    if (!host) return;
    host->rename(item, answer ? answer->text() : text);
}

bool isPinned(const FileItem& item) {
    // The local check comes first, so the pin store is not asked about an item on a server.
    return item.parent.isLocalFile() && FolderPins::shared().isPinned(item.url());
}

QRectF pinBadgeRect(const QRectF& cell, double size) {
    // For a cell spanning 0 to 100, size 18 gives a badge from 76 to 94, inside the corner; size
    // 12 takes the next line and spans 89 to 101, one point past the edge.
    if (size >= 16) return QRectF(cell.right() - 6 - size, cell.top() + 6, size, size);
    return QRectF(cell.right() + 1 - size, cell.top() - 1, size, size);
}

void paintPinBadge(QPainter& painter, const QRectF& cell, double size) {
    paintPinBadgeIn(painter, pinBadgeRect(cell, size));
}

void paintPinBadgeIn(QPainter& painter, const QRectF& badge) {
    // Half a point is taken off each side so that the 1-point rim, centred on the ellipse's
    // outline, stays inside the badge.
    const QRectF r = badge.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Theme::accent());
    QColor rim(Qt::white);
    rim.setAlphaF(0.9);
    painter.setPen(QPen(rim, 1));
    painter.drawEllipse(r);
    // A push pin: a round head over a short needle, leaning like one stuck in.
    const double h = r.height() * 0.52;
    painter.translate(r.center());
    // The pin is drawn upright around the origin, so the translation must come before the
    // rotation; the needle, drawn downwards, then points to the lower left.
    painter.rotate(45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(0, -h * 0.22), h * 0.28, h * 0.28);
    painter.drawRect(QRectF(-h * 0.36, -h * 0.02, h * 0.72, h * 0.12));
    painter.setPen(QPen(Qt::white, std::max(1.0, h * 0.1), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, h * 0.1), QPointF(0, h * 0.5));
    painter.restore();
}

void paintPinBadgeIfPinned(QPainter& painter, const QRectF& cell, const FileItem& item, double size) {
    if (isPinned(item)) paintPinBadge(painter, cell, size);
}

QString pinBadgeToolTip() {
    return QCoreApplication::translate("FileViewSupport", "Pinned to the top");
}

QUrl currentURL(const IconCollectionView* cells, const PaneItemModel* rows) {
    if (!cells || !rows || !cells->currentIndexPath()) return {};
    const int row = cells->currentIndexPath()->item;
    // The range check covers a current index that no longer matches a row, for instance after the
    // model has shrunk; the result is then an empty URL.
    return row >= 0 && row < rows->rowCount() ? rows->item(row).url() : QUrl();
}

void setCurrentURL(IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url) {
    if (!cells || !rows) return;
    // A URL without a row leaves the current item as it was; it does not clear it.
    if (const std::optional<int> row = rows->rowOf(url)) cells->setCurrentIndexPath(IndexPath{0, *row});
}

void scrollToURL(IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url, bool atTop) {
    if (!cells || !rows) return;
    const auto position =
        atTop ? IconCollectionView::ScrollPosition::top : IconCollectionView::ScrollPosition::nearest;
    if (const std::optional<int> row = rows->rowOf(url)) cells->scrollToItems({IndexPath{0, *row}}, position);
}

bool showsInView(const IconCollectionView* cells, const PaneItemModel* rows, const QUrl& url) {
    if (!cells || !rows) return false;
    const std::optional<int> row = rows->rowOf(url);
    return row && cells->visibleIndexPaths().contains(IndexPath{0, *row});
}

QUrl firstShownURL(const IconCollectionView* cells, const PaneItemModel* rows) {
    if (!cells || !rows) return {};
    // Index paths outside the model's rows are skipped, so the first one that still has a row
    // wins.
    for (const IndexPath& path : cells->visibleIndexPaths())
        if (path.item >= 0 && path.item < rows->rowCount()) return rows->item(path.item).url();
    return {};
}

namespace {

// Follows the middle button over a view's surface: the item pressed on is
// opened in a new tab when the button is let go over it.
class MiddleClickOpener final : public QObject {
public:
    MiddleClickOpener(QWidget* surface, std::function<std::optional<FileItem>(const QPoint&)> itemAt,
                      std::function<FileViewHost*()> host)
        : QObject(surface), m_itemAt(std::move(itemAt)), m_host(std::move(host)) {
        surface->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton) return QObject::eventFilter(watched, event);
        const std::optional<FileItem> item = m_itemAt(mouse->position().toPoint());
        // A double click counts as a press: Qt sends it in place of the second press, so a quick
        // second click opens the folder again. A press on empty space or on a plain file clears
        // the memory, and its release then opens nothing.
        if (type != QEvent::MouseButtonRelease) {
            m_pressed = item && item->isDirectoryLike() ? item->url() : QUrl();
        } else if (!m_pressed.isEmpty()) {
            // The memory is emptied before the comparison, so one press opens at most one tab, and
            // a release over another item forgets the press.
            const QUrl pressed = std::exchange(m_pressed, QUrl());
            if (item && item->url() == pressed)
                if (FileViewHost* pane = m_host()) pane->open({*item}, true);
        }
        return true; // the middle button never selects or drags
    }

private:
    std::function<std::optional<FileItem>(const QPoint&)> m_itemAt;
    std::function<FileViewHost*()> m_host;
    QUrl m_pressed;
};

} // namespace

void openFoldersOnMiddleClick(QWidget* surface, std::function<std::optional<FileItem>(const QPoint&)> itemAt,
                              std::function<FileViewHost*()> host) {
    // The surface owns the filter as its QObject parent, so nothing is stored here; the surface
    // must not be null. A second call on the same surface adds a filter that runs first and keeps
    // middle-button events from the older one.
    new MiddleClickOpener(surface, std::move(itemAt), std::move(host));
}

} // namespace kestrove::FileViewSupport
