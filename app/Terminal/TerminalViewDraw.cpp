#include "Terminal/TerminalView.h"

#include <QPaintEvent>
#include <QPainter>

namespace kestrove {

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    draw(painter, event->rect());
}

void TerminalView::draw(QPainter& painter, const QRectF&) {
    painter.fillRect(rect(), TerminalPalette::current(Appearance::shared().scheme()).background);
}

bool TerminalView::drawBox(char32_t, const QRectF&, QPainter&) {
    return false;
}

QImage TerminalView::picture(const TerminalImage&) {
    return {};
}

bool TerminalView::focusedForDrawing() const {
    return hasFocus() && isActiveWindow();
}

} // namespace kestrove
