#include "Browser/Window/EdgeDrop.h"

#include "Browser/Pane/FolderViewController.h"
#include "Support/SpringLoader.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

namespace kestrove {

void EdgeDropView::install(QWidget* pane, std::function<void(PaneEdge, const QUrl&)> onDrop) {
    if (!pane || pane->findChild<EdgeDropView*>(QString(), Qt::FindDirectChildrenOnly)) return;
    // Drags reach the pane's zones through the pane, so it takes part in drops.
    pane->setAcceptDrops(true);
    for (PaneEdge edge : {PaneEdge::left, PaneEdge::right, PaneEdge::bottom})
        new EdgeDropView(edge, pane, onDrop);
}

EdgeDropView::EdgeDropView(PaneEdge edge, QWidget* pane, std::function<void(PaneEdge, const QUrl&)> onDrop)
    : QWidget(pane), m_edge(edge), m_pane(pane), m_onDrop(std::move(onDrop)) {
    static const char* names[] = {"EdgeDropLeft", "EdgeDropRight", "EdgeDropTop", "EdgeDropBottom"};
    setObjectName(QLatin1String(names[int(edge)]));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    pane->installEventFilter(this);
    qApp->installEventFilter(this);
    place();
    show();
}

QRect EdgeDropView::zoneRect(PaneEdge edge, const QSize& pane) {
    const int sideHeight = std::max(pane.height() - topInset - thickness, 0);
    switch (edge) {
    case PaneEdge::left:
        return {0, topInset, thickness, sideHeight};
    case PaneEdge::right:
        return {pane.width() - thickness, topInset, thickness, sideHeight};
    case PaneEdge::bottom:
        return {0, pane.height() - thickness, pane.width(), thickness};
    case PaneEdge::top:
        break;
    }
    return {};
}

void EdgeDropView::place() {
    if (!m_pane) return;
    setGeometry(zoneRect(m_edge, m_pane->size()));
    raise();
}

std::optional<QUrl> EdgeDropView::folder(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return std::nullopt;
    if (!FolderViewController::isFolder(urls.first())) return std::nullopt;
    return urls.first();
}

void EdgeDropView::setHovering(bool hovering) {
    if (m_hovering == hovering) return;
    m_hovering = hovering;
    update();
}

bool EdgeDropView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pane) {
        if (event->type() == QEvent::Resize) place();
        // A view the pane adds later must not cover the zones.
        else if (event->type() == QEvent::ChildAdded)
            QTimer::singleShot(0, this, [this] { raise(); });
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop)
        return false;
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (!m_pane || !receiver || (receiver != m_pane && !m_pane->isAncestorOf(receiver))) return false;
    if (type == QEvent::DragLeave) {
        setHovering(false);
        m_checked = nullptr;
        m_inZone = false;
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const QPoint at = receiver->mapTo(m_pane, drop->position().toPoint());
    if (!geometry().contains(at)) {
        setHovering(false);
        m_inZone = false;
        return false;
    }
    if (type == QEvent::DragEnter || m_checked != drop->mimeData()) check(drop->mimeData());
    m_inZone = true;
    const std::optional<QUrl> dropped = m_checkedFolder;
    // Anything but one folder is the view's to take (files dropped low in
    // the list go into the folder shown); while the answer is still out the
    // drag is kept, so its moves keep coming.
    if (!dropped && !m_asking) {
        setHovering(false);
        if (type == QEvent::Drop) {
            m_checked = nullptr;
            m_inZone = false;
        }
        return false;
    }
    // The zone has the drag now: a folder the view under it was about to
    // open (the pointer rested on it on the way here) stays closed.
    SpringLoader::shared().cancel();
    if (type == QEvent::Drop) {
        setHovering(false);
        m_checked = nullptr;
        m_inZone = false;
        // Refused while the answer is still out (a folder on a hung mount).
        if (!dropped) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Acted on after the drag has finished.
        QPointer<EdgeDropView> self(this);
        const QUrl url = *dropped;
        QTimer::singleShot(0, this, [self, url] {
            if (self && self->m_onDrop) self->m_onDrop(self->m_edge, url);
        });
        return true;
    }
    setHovering(dropped.has_value());
    drop->acceptProposedAction();
    return true;
}

void EdgeDropView::check(const QMimeData* data) {
    m_checked = data;
    m_checkedFolder.reset();
    m_asking = false;
    const quint64 request = ++m_request;
    if (!data || !data->hasUrls()) return;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return;
    // Whether it is a folder is asked off the main thread; the zone lights up when the answer comes.
    m_asking = true;
    const QUrl url = urls.first();
    WorkPools::run(
        WorkPools::forUrl(url), this, [url] { return FolderViewController::isFolder(url); },
        [this, request, url](bool isFolder) {
            if (request != m_request) return;
            m_asking = false;
            if (isFolder) m_checkedFolder = url;
            if (m_checked && m_inZone) setHovering(isFolder);
        });
}

void EdgeDropView::paintEvent(QPaintEvent*) {
    if (!m_hovering) return;
    QPainter painter(this);
    QColor accent = palette().color(QPalette::Highlight);
    QColor wash = accent;
    wash.setAlphaF(0.35f);
    painter.fillRect(rect(), wash);
    accent.setAlphaF(1);
    switch (m_edge) {
    case PaneEdge::left:
        painter.fillRect(QRect(0, 0, 3, height()), accent);
        break;
    case PaneEdge::right:
        painter.fillRect(QRect(width() - 3, 0, 3, height()), accent);
        break;
    case PaneEdge::bottom:
        painter.fillRect(QRect(0, height() - 3, width(), 3), accent);
        break;
    case PaneEdge::top:
        break;
    }
}

} // namespace kestrove
