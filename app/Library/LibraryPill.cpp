/*
 * Draws and sizes a capsule-shaped push button and supplies small helpers that build capsule
 * outlines, pills and row captions. Measuring and painting share titleFont() and the inset
 * constants, and painting and hit testing share capsuleRect(), so a change to one side has to
 * reach the other. A click inside the outline travels through QAbstractButton's clicked signal to
 * the action given at construction. A new symbol or title asks for both a new layout and a
 * repaint.
 */
#include "Library/LibraryPill.h"

#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/LibraryCenter.h"
#include "Library/LibrarySearch.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kestrove {

namespace {

QFont titleFont() {
    return Theme::systemFont(13);
}

// Half a pixel comes off each side to keep the antialiased edge inside the widget: 100 by 32
// becomes 99 by 31.
QRectF capsuleRect(const QWidget* widget) {
    return QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
}


} // namespace

LibraryPill::LibraryPill(const QString& symbol, const QString& title, std::function<void()> action,
                         QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setObjectName(QStringLiteral("LibraryPill"));
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the pill but a click gives it no focus, so clicking alone brings up no focus
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void LibraryPill::setSymbol(const QString& symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void LibraryPill::setTitle(const QString& title) {
    if (text() == title) return;
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

// The fixed part of the width is 2 * 13 + 11 + 6 = 43 with a symbol and 26 without; fractions
// round up so the title keeps its full width.
QSize LibraryPill::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    double width = 2 * horizontalInset + metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty()) width += symbolSize + gap;
    const double height = 2 * verticalInset + std::max(metrics.height(), symbolSize);
    return {int(std::ceil(width)), int(std::ceil(height))};
}

bool LibraryPill::hitButton(const QPoint& pos) const {
    return LibraryBlocks::capsule(capsuleRect(this)).contains(QPointF(pos));
}

void LibraryPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = capsuleRect(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::chip());
    painter.drawPath(LibraryBlocks::capsule(rect));
    // Pressing lays the chip colour on a second time, which shows only as far as that colour is
    // translucent.
    if (isDown()) painter.fillPath(LibraryBlocks::capsule(rect), Theme::chip());

    const QColor ink = isEnabled() ? palette().color(QPalette::WindowText)
                                   : palette().color(QPalette::Disabled, QPalette::WindowText);
    const QFontMetricsF metrics(titleFont());
    const double textWidth = metrics.horizontalAdvance(text());
    const double content = textWidth + (m_symbol.isEmpty() ? 0 : symbolSize + gap);
    double x = rect.center().x() - content / 2;
    if (!m_symbol.isEmpty()) {
        const QPixmap symbol =
            HeaderPalette::tinted(Symbols::icon(m_symbol), ink, int(symbolSize), devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QRectF(x, rect.center().y() - symbolSize / 2, symbolSize, symbolSize), symbol,
                               QRectF(symbol.rect()));
        // The step is taken even when the icon came back null, because the centred content width
        // has already counted it.
        x += symbolSize + gap;
    }
    painter.setFont(titleFont());
    painter.setPen(ink);
    // The extra unit of width absorbs rounding, since drawText clips to its rectangle.
    painter.drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(LibraryBlocks::capsule(rect.adjusted(1, 1, -1, -1)));
    }
}

namespace LibraryBlocks {

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    return path;
}


LibraryPill* pill(const QString& symbol, const QString& title, std::function<void()> action,
                  QWidget* parent) {
    return new LibraryPill(symbol, title, std::move(action), parent);
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    label->setObjectName(QStringLiteral("LibraryRowLabel"));
    QFont font = Theme::systemFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    label->setContentsMargins(0, 5, 0, 5);
    // Plain text keeps a caption with markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    useSecondaryText(label);
    return label;
}

void clearSearch(LibrarySearch& search) {
    search.setText(QString());
    search.setPickedSource(std::nullopt);
}

} // namespace LibraryBlocks
} // namespace kestrove
