#include "Design/PaneOverlay.h"

#include <QChildEvent>

#include <QEvent>
#include <QWidget>

namespace kestrove {

PaneOverlay::PaneOverlay(QWidget* body) : QObject(body), m_body(body) {
    setObjectName(QStringLiteral("PaneOverlay"));
    if (body) body->installEventFilter(this);
}

PaneOverlay::~PaneOverlay() {
    onHide = nullptr;
    model.reset();
    delete host.data();
}

bool PaneOverlay::hide() {
    if (!host) return false;
    QWidget* shown = host.data();
    host.clear();
    shown->hide();
    shown->setParent(nullptr);
    // The page may be hidden from one of its own buttons: the widget goes
    // once that event is over.
    shown->deleteLater();
    kind.reset();
    model.reset();
    overURL.reset();
    std::function<void()> callback = std::move(onHide);
    onHide = nullptr;
    if (callback) callback();
    return true;
}

void PaneOverlay::attach(QWidget* page) {
    if (!m_body || !page) return;
    page->setParent(m_body);
    page->setGeometry(m_body->rect());
    page->raise();
    page->show();
}

bool PaneOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize && host) host->setGeometry(m_body->rect());
    // A part the pane adds later (a read-me card) stays under the page.
    if (watched == m_body && event->type() == QEvent::ChildAdded && host &&
        static_cast<QChildEvent*>(event)->child() != host.data())
        host->raise();
    return QObject::eventFilter(watched, event);
}

} // namespace kestrove
