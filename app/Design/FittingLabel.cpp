/*
 * Keeps the full text apart from what the label displays and works out the displayed text anew
 * when the full text or the width changes. shownIn() does the cutting, and both fit() and
 * heightForWidth() use it, so the height reported belongs to the text that will be shown. The
 * preferred width comes from the full text, so shortening never shrinks the request.
 */
#include "Design/FittingLabel.h"

#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kestrove {

FittingLabel::FittingLabel(Qt::TextElideMode mode, bool wraps, QWidget* parent) : QLabel(parent), m_mode(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setWordWrap(wraps);
}

void FittingLabel::setWholeText(const QString& text) {
    m_whole = text;
    fit();
    // The preferred width depends on the full text, which can change while the shortened text
    // stays the same.
    updateGeometry();
}

// A point to spare: the whole text shows in the width asked for.
QSize FittingLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(m_whole) + across() + 2, oneLine()};
}

QSize FittingLabel::minimumSizeHint() const {
    return {0, oneLine()};
}

int FittingLabel::heightForWidth(int width) const {
    if (!wordWrap()) return oneLine();
    const int room = width - across();
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, shownIn(room));
    return std::max(lines.height(), fontMetrics().height()) + down();
}

void FittingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

int FittingLabel::across() const {
    return contentsMargins().left() + contentsMargins().right() + 2 * margin();
}

int FittingLabel::down() const {
    return contentsMargins().top() + contentsMargins().bottom() + 2 * margin();
}

int FittingLabel::oneLine() const {
    return fontMetrics().height() + down();
}

QString FittingLabel::shownIn(int room) const {
    const QFontMetrics metrics = fontMetrics();
    if (!wordWrap()) return metrics.elidedText(m_whole, m_mode, room);
    if (metrics.horizontalAdvance(m_whole) <= room) return m_whole;
    QString shown;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, m_whole);
    for (qsizetype start = 0, end = breaks.toNextBoundary(); end > 0; start = end, end = breaks.toNextBoundary()) {
        const QString part = m_whole.mid(start, end - start);
        // A part keeps its trailing blank but is measured without it, since a line may end in one.
        shown += metrics.horizontalAdvance(part.trimmed()) > room ? metrics.elidedText(part, m_mode, room) : part;
    }
    return shown;
}

void FittingLabel::fit() {
    const QString shown = shownIn(width() - across());
    // Unchanged text is not set again, as setText() can cause a new layout and lead back here
    // through resizeEvent().
    if (shown != text()) setText(shown);
}

} // namespace kestrove
