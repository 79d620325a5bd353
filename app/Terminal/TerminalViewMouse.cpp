#include "Terminal/TerminalView.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace kestrove {

void TerminalView::mousePressEvent(QMouseEvent*) {}
void TerminalView::mouseDoubleClickEvent(QMouseEvent*) {}
void TerminalView::mouseMoveEvent(QMouseEvent*) {}
void TerminalView::mouseReleaseEvent(QMouseEvent*) {}
void TerminalView::wheelEvent(QWheelEvent*) {}
void TerminalView::press(QMouseEvent*, int) {}
void TerminalView::report(int, qint64, const QPointF&, Qt::KeyboardModifiers) {}
void TerminalView::setSelection(std::optional<Position> anchor, std::optional<Position> head) {
    m_anchor = anchor;
    m_head = head;
    update();
}
void TerminalView::scrollBy(qint64) {}
TerminalView::Position TerminalView::position(const QPointF&, bool) const {
    return {};
}
qint64 TerminalView::wheelLines(double, bool, double, double&) {
    return 0;
}
std::pair<qint64, qint64> TerminalView::wordAt(const TerminalLine&, qint64 column) {
    return {column, column};
}
bool TerminalView::isWordCell(const TerminalCell&) {
    return false;
}
std::optional<QUrl> TerminalView::linkAt(const Position&) const {
    return std::nullopt;
}
QList<TerminalView::DetectedLink> TerminalView::detectLinks(const QString&) {
    return {};
}

} // namespace kestrove
