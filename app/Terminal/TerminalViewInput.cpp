#include "Terminal/TerminalView.h"

#include <QKeyEvent>
#include <QMenu>

namespace kestrove {

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) windowMoved();
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    handleKey(event);
}
bool TerminalView::handleShortcut(QKeyEvent*) {
    return false;
}
bool TerminalView::isShortcut(QKeyEvent*) const {
    return false;
}
void TerminalView::handleKey(QKeyEvent*) {}
void TerminalView::insertText(const QString&) {}
void TerminalView::inputMethodEvent(QInputMethodEvent*) {}
QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    return QWidget::inputMethodQuery(query);
}
void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
}
void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
}
bool TerminalView::focusNextPrevChild(bool) {
    return false;
}
void TerminalView::type(const QByteArray& bytes) {
    writeToShell(bytes);
}
void TerminalView::copy() {}
void TerminalView::paste() {}
void TerminalView::selectAll() {}
void TerminalView::clearBuffer() {}
void TerminalView::toggleOptionMeta() {}
void TerminalView::openLinkItem(const QUrl&) {}
void TerminalView::copyLinkItem(const QUrl&) {}
QMenu* TerminalView::menuFor(const QPointF&) {
    return new QMenu(this);
}
void TerminalView::contextMenuEvent(QContextMenuEvent*) {}
void TerminalView::open(const QUrl&) {}
std::optional<QString> TerminalView::selectedText() const {
    return std::nullopt;
}

} // namespace kestrove
