/*
 * Turns start-page data into short texts, a grid of equal columns and painted cards. The text and
 * layout functions keep no state; the cards call them for wording, colours and measures. A card's
 * paintLabel() computes its boxes left to right, and the drawing helpers reflect them through one
 * shared Mirror, which the card must set with a Mirrored guard before using them. The grid takes
 * its row heights from the cards' heightForWidth(), which repeats the sums of font heights and
 * gaps used in painting, so the two must change together.
 */
#include "Start/StartCards.h"

#include "Design/Symbols.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QConicalGradient>
#include <QKeySequence>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestrove {

namespace StartTexts {

// Each range includes both ends: 11 is still morning and 12 is afternoon. What no range takes, 22
// to 4 as well as a number outside the clock, gets the last text.
QString greeting(int hour) {
    if (hour >= 5 && hour <= 11) return L("Good morning");
    if (hour >= 12 && hour <= 16) return L("Good afternoon");
    if (hour >= 17 && hour <= 21) return L("Good evening");
    return L("Working late");
}

QString today(const QDate& date) {
    // The pattern fixes the order of weekday, day and month in every language; the locale supplies
    // the names.
    return QLocale().toString(date, QStringLiteral("dddd d MMMM"));
}

double usedFraction(int64_t total, int64_t free) {
    if (total <= 0) return 0;
    return double(total - free) / double(total);
}

bool nearlyFull(int64_t total, int64_t free) {
    // Strictly more than nine tenths: 950 of 1000 used is nearly full, 900 of 1000 is not.
    // DiskCard takes the colours of both the ring and the free text from this one answer.
    return total > 0 && usedFraction(total, free) > 0.9;
}

QString usedPercent(int64_t total, int64_t free) {
    // Rounded to whole percent, so 904 of 1000 used reads 90% although nearlyFull() already holds.
    const double percent = total < 1 ? 0 : std::round(usedFraction(total, free) * 100);
    return QString::number(qint64(percent)) + u'%';
}

std::pair<QColor, QColor> ringColors(bool full) {
    if (full) return {rgb(0xF97316), rgb(0xEF4444)};
    return {rgb(0x6366F1), rgb(0xEC4899)};
}

double arcFraction(double used) {
    // The floor keeps the arc of an almost empty disk visible: 0.005 used is drawn as 0.02, about
    // 7 degrees. A share above 1 is drawn as the full circle.
    return std::max(0.02, std::min(1.0, used));
}

QString freeText(int64_t free) {
    return L("%1 free", Format::byteCount(free));
}

QString ofTotalText(int64_t total) {
    return L("of %1", Format::byteCount(total));
}

QString organizeDetail(int looseDownloads) {
    if (looseDownloads < 1) return L("Sort loose files into folders");
    // The English text keeps its plural for one file too.
    return LN("%n loose files, sorted with a preview", "%n loose files, sorted with a preview",
              looseDownloads);
}

QString workspaceHint(int index) {
    // The digit keys have consecutive codes, so index 0 gives 1 and index 8 gives 9. Beyond that
    // no single digit is left, and the empty hint makes StartChip give its room to the texts.
    if (index < 0 || index > 8) return {};
    // Control-Option-digit on a Mac keyboard: Meta+Alt+digit here.
    return QKeySequence(Qt::META | Qt::ALT | Qt::Key(Qt::Key_1 + index)).toString(QKeySequence::NativeText);
}

QString saveDetail(bool hasWorkspaces) {
    return hasWorkspaces ? L("As a new workspace") : L("Reopen them in one click");
}

QString folderDetail(const QUrl& folder, const QUrl& home) {
    const QString path = FileUrl::displayPath(FileUrl::standardized(folder));
    if (path == u"/") return L("Startup disk");
    QString parent = FileUrl::displayPath(FileUrl::parent(folder));
    // A closing slash is cut from both paths so that they compare alike, but a lone "/" stays, or
    // the root would become an empty text. With the home at /home/me, the folder
    // /home/me/Work/Plans gives "~/Work" and /home/me/Work gives "~".
    if (parent.size() > 1 && parent.endsWith(u'/')) parent.chop(1);
    QString homePath = FileUrl::displayPath(home);
    if (homePath.size() > 1 && homePath.endsWith(u'/')) homePath.chop(1);
    if (!homePath.isEmpty() && parent.startsWith(homePath)) parent = u'~' + parent.mid(homePath.size());
    return parent;
}

QString badge(const FileItem& item) {
    const QString extension = item.pathExtension();
    // Up to five characters are shown as they are, so "jpeg" gives "JPEG"; a longer extension such
    // as "torrent" falls through to the category's name.
    if (!extension.isEmpty() && extension.size() < 6) return extension.toUpper();
    const Theme::Category category = Theme::category(item);
    if (category == Theme::Category::other) return QStringLiteral("FILE");
    return Theme::toString(category).toUpper();
}

bool fitsInside(const QSizeF& picture) {
    // Only clearly tall pictures count: 100 by 120 does, 100 by 110 does not and fills the well
    // instead.
    return picture.height() > 1.15 * picture.width();
}

// A tall picture is shown whole, 8 inside the well; any other covers the well and may stick out,
// so the caller has to clip. In a well of 200 by 112, a picture of 100 by 200 becomes 48 by 96,
// and one of 400 by 200 becomes 224 by 112, with 12 outside on each side.
QRectF wellTarget(const QSizeF& picture, const QRectF& well) {
    if (fitsInside(picture)) {
        const QRectF box = well.adjusted(8, 8, -8, -8);
        const QSizeF scaled = picture.scaled(box.size(), Qt::KeepAspectRatio);
        return QRectF(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    }
    const QSizeF scaled = picture.scaled(well.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(well.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

QColor rgb(uint32_t value) {
    // Red is in the highest of the three bytes: 0xF97316 gives 249, 115, 22. Bits above them are
    // ignored and the colour is opaque.
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

} // namespace StartTexts

namespace StartLayout {

Columns columns(double width, double minimum, double maximum, double spacing) {
    Columns result;
    // n columns take n * minimum + (n - 1) * spacing, so adding one spacing to the width makes
    // this a plain division. Width 700, minimum 200 and spacing 12 give 712 / 212, so 3 columns of
    // (700 - 24) / 3 = 225.33. A maximum of 220 would leave the rest of the row empty. One column
    // remains even when the width is below the minimum.
    result.count = std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
    const double share = (width - spacing * (result.count - 1)) / result.count;
    result.width = std::max(0.0, std::min(maximum, share));
    return result;
}

} // namespace StartLayout

// --- Grid ---

AdaptiveGridLayout::AdaptiveGridLayout(double minimum, double maximum, double spacing, QWidget* parent)
    : QLayout(parent), m_minimum(minimum), m_maximum(maximum), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout() {
    // The cards are children of the widget that owns the layout and go with it.
    qDeleteAll(m_items);
}

void AdaptiveGridLayout::clear() {
    // A card may be the sender of the click that changed the model: it goes later.
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once, because deleteLater() keeps the widget until the event loop runs
            // again, and it would stay on screen among the new cards.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() has handed the item over, so it is freed here. It only refers to the widget,
        // which is why it can go before it.
        delete item;
    }
}

// The layout owns the item from here on, until takeAt() gives it away or the destructor deletes
// it.
void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    // A null result instead of a failure for an index out of range is what ends the loop in
    // clear().
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

QSize AdaptiveGridLayout::sizeHint() const {
    // The height is worked out for the very width that is proposed, so that the two belong
    // together.
    const int width = int(m_maximum);
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    return {int(m_minimum), 0};
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    // With apply off, the row loop that places the cards only measures them, so the height asked
    // for and the height used come from the same sums.
    return place(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Returns the height of all rows with the gaps between them but none before the first: two rows of
// 100 with spacing 12 give 212. No cards give 0.
int AdaptiveGridLayout::place(const QRect& rect, bool apply) const {
    const StartLayout::Columns columns = StartLayout::columns(rect.width(), m_minimum, m_maximum, m_spacing);
    // Cards get whole pixels, rounded down, while their left edges step by the exact width, so the
    // rounding does not add up. At 225.33 and spacing 12 the columns start at 0, 237 and 475, and
    // the last ends at 700.
    const int cellWidth = int(std::floor(columns.width));
    double y = rect.y();
    int height = 0;
    for (qsizetype start = 0; start < m_items.size(); start += columns.count) {
        // A row takes two passes, because its height is known only after its tallest card has been
        // measured, and each card in it gets that height.
        int rowHeight = 0;
        const qsizetype end = std::min(m_items.size(), start + columns.count);
        for (qsizetype i = start; i < end; ++i) {
            QLayoutItem* item = m_items.at(i);
            const int h =
                item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply)
            for (qsizetype i = start; i < end; ++i) {
                // QRect::right() is the last pixel inside, so the reflected case adds 1 to reach
                // the edge: in a row 700 wide from 0, the first card of 225 goes to 700 - 0 - 225
                // = 475.
                double x = rect.x() + (i - start) * (columns.width + m_spacing);
                // A right-to-left language fills the rows from the right.
                if (parentWidget() && parentWidget()->isRightToLeft())
                    x = rect.right() + 1 - (x - rect.x()) - cellWidth;
                m_items.at(i)->setGeometry(
                    QRect(int(std::round(x)), int(std::round(y)), cellWidth, rowHeight));
            }
        y += rowHeight + m_spacing;
        height += rowHeight + (start > 0 ? int(m_spacing) : 0);
    }
    return height;
}

// --- Drawing helpers ---

namespace {

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A symbol drawn in one colour.
QPixmap tinted(const QIcon& icon, double size, const QColor& color, double scale) {
    if (icon.isNull()) return {};
    // Counted in device pixels and rounded up, so that the symbol stays sharp: size 15 at a scale
    // of 1.5 asks for 23.
    const int pixels = int(std::ceil(size * scale));
    QPixmap pixmap = icon.pixmap(QSize(pixels, pixels));
    if (pixmap.isNull()) return {};
    // With a ratio of 1 the painter's coordinates are pixels, as pixmap.rect() is. The screen's
    // scale is set once the painting has ended.
    pixmap.setDevicePixelRatio(1);
    QPainter painter(&pixmap);
    // SourceIn keeps the symbol's own transparency and replaces its colour, so the fill takes the
    // symbol's shape.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

// Where a card's parts go in a right-to-left language: the card is laid out
// left to right, and each part's box is reflected across the card's middle
// (text takes its alignment from the painter's direction). Set while a card
// paints; main thread.
struct Mirror {
    bool on = false;
    double axis = 0; // the card's left plus right edge
    // On a card from 0 to 300 the axis is 300, and a box from 16 to 56 goes to 244 to 284.
    // Reflecting twice gives the first box again.
    QRectF operator()(const QRectF& r) const {
        return on ? QRectF(axis - r.right(), r.top(), r.width(), r.height()) : r;
    }
};

Mirror& mirror() {
    static Mirror current;
    return current;
}

// Sets the shared Mirror for one paintLabel() and resets it however that returns. It has to be a
// named local, since a temporary would end before the drawing begins. Guards do not nest: the end
// of an inner one would switch the reflection off for the outer one too.
class Mirrored {
public:
    Mirrored(const QWidget* card, const QRectF& rect) {
        mirror() = {card->isRightToLeft(), rect.left() + rect.right()};
    }
    ~Mirrored() { mirror() = {}; }
    Mirrored(const Mirrored&) = delete;
    Mirrored& operator=(const Mirrored&) = delete;
};

// Callers pass the box as laid out from left to right. One that was already reflected would be
// reflected back here. A symbol without a picture draws nothing.
void drawSymbol(QPainter& painter, const QString& symbol, const QRectF& laidOut, double size,
                const QColor& color, double scale) {
    const QRectF box = mirror()(laidOut);
    const QPixmap pixmap = tinted(Symbols::icon(symbol), size, color, scale);
    if (pixmap.isNull()) return;
    const QRectF target(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    // The source is in pixels and the target in logical units, so a picture whose pixel count was
    // rounded up still lands at exactly the wanted size.
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

void drawIcon(QPainter& painter, const QIcon& icon, const QRectF& laidOut, double size, const QColor& color,
              double scale) {
    const QRectF box = mirror()(laidOut);
    const QPixmap pixmap = tinted(icon, size, color, scale);
    if (pixmap.isNull()) return;
    const QRectF target(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

QColor primaryText() {
    return QApplication::palette().color(QPalette::WindowText);
}

// Text on one line, cut with an ellipsis where it does not fit.
void drawLine(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& color,
              const QString& text, Qt::TextElideMode elide = Qt::ElideRight,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(color);
    // Qt::ElideNone returns the text whole even when it is wider than the box; the percentage, the
    // hint and the badge rely on that.
    const QString shown = QFontMetricsF(font).elidedText(text, elide, rect.width());
    painter.drawText(mirror()(rect), int(align) | Qt::TextSingleLine, shown);
}

// The lines of a text wrapped to a width, at most `maxLines`, the last cut
// with an ellipsis.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes all the remaining text, not just what fits, so that
            // elidedText() sees the surplus and marks it. A rest that fits stays without an
            // ellipsis.
            lines.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // The space at which a line was broken still belongs to that line and would shift centred
        // or right-aligned text.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Draws the lines as they are, without cutting them, so they must have been wrapped for this font
// and width. Returns the height used, which is 0 for no lines.
double drawLines(QPainter& painter, const QPointF& topLeft, double width, const QStringList& lines,
                 const QFont& font, const QColor& color) {
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    double y = topLeft.y();
    for (const QString& line : lines) {
        painter.drawText(mirror()(QRectF(topLeft.x(), y, width, metrics.height())),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
    return y - topLeft.y();
}

} // namespace

// --- Cards ---

StartCard::StartCard(double radius, QWidget* parent) : LiftButton(parent), m_radius(radius) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag the layout item reports no height for width, and the grid would use the
    // size hint instead of asking the card.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QPainterPath StartCard::shape(const QRectF& rect) const {
    return rounded(rect, m_radius);
}

void StartCard::fillCard(QPainter& painter, const QRectF& rect, const QColor& fill) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The outline is the one that takes the clicks and the darkening, so what is painted and what
    // reacts coincide.
    painter.drawPath(shape(rect));
}

DiskCard::DiskCard(const StartModel::Disk& disk, QWidget* parent)
    : StartCard(16, parent), m_disk(disk), m_shownName(DisplayName::visible(disk.name)) {
    setObjectName(QStringLiteral("StartDiskCard"));
    setAccessibleName(L("%1, %2 free of %3", m_shownName,
                        Format::byteCount(m_disk.free), Format::byteCount(m_disk.total)));
}

void DiskCard::paintLabel(QPainter& painter, const QRectF& rect) {
    const Mirrored mirrored(this, rect);
    fillCard(painter, rect, Theme::panel());
    const QRectF inner = rect.adjusted(16, 16, -16, -16);
    const bool full = StartTexts::nearlyFull(m_disk.total, m_disk.free);
    const auto [first, second] = StartTexts::ringColors(full);
    // The 9 wide pen is centred on its path, so a circle of 59 set in by 4.5 fills the 68 box: 4.5
    // + 59 + 4.5. It is reflected here because the painter draws it directly, without a helper.
    const QRectF ring = mirror()(QRectF(inner.left() + 4.5, inner.center().y() - 34 + 4.5, 59, 59));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::chip(), 9));
    painter.drawEllipse(ring);
    QConicalGradient gradient(ring.center(), 90);
    // Qt's conical gradient runs anticlockwise; the arc runs clockwise from the top.
    gradient.setColorAt(0, first);
    gradient.setColorAt(0.5, second);
    // Ending on the first colour leaves no seam at the top. The run is also the same in both
    // directions, so it needs no turning for the arc.
    gradient.setColorAt(1, first);
    painter.setPen(QPen(QBrush(gradient), 9, Qt::SolidLine, Qt::RoundCap));
    const double arc = StartTexts::arcFraction(StartTexts::usedFraction(m_disk.total, m_disk.free));
    // Angles are in sixteenths of a degree, and a negative span runs clockwise. A half-used disk
    // gives 0.5 * 360 * 16 = 2880, from the top down the right side to the bottom.
    painter.drawArc(ring, 90 * 16, -int(std::round(arc * 360 * 16)));

    // The same place as the ring but not reflected, since drawLine() reflects the boxes made from
    // it.
    const QRectF ringBox(inner.left(), inner.center().y() - 34, 68, 68);
    QFont percentFont = Theme::systemFont(15, QFont::Bold);
    QFont usedFont = Theme::systemFont(9.5);
    const double percentHeight = QFontMetricsF(percentFont).height();
    const double usedHeight = QFontMetricsF(usedFont).height();
    const double top = ringBox.center().y() - (percentHeight + usedHeight) / 2;
    drawLine(painter, QRectF(ringBox.left(), top, 68, percentHeight), percentFont, primaryText(),
             StartTexts::usedPercent(m_disk.total, m_disk.free), Qt::ElideNone, Qt::AlignCenter);
    drawLine(painter, QRectF(ringBox.left(), top + percentHeight, 68, usedHeight), usedFont,
             Theme::secondaryText(), L("used"), Qt::ElideNone, Qt::AlignCenter);

    const QFont nameFont = Theme::systemFont(15, QFont::DemiBold);
    const QFont freeFont = Theme::systemFont(13, QFont::Medium);
    const QFont totalFont = Theme::systemFont(12);
    const double textLeft = ringBox.right() + 16;
    // The 20 kept free at the end holds the chevron, 12 wide, and a gap of 8. On a very narrow
    // card the width stops at 0 instead of turning negative.
    const double textWidth = std::max(0.0, inner.right() - 20 - textLeft);
    const double h1 = QFontMetricsF(nameFont).height(), h2 = QFontMetricsF(freeFont).height(),
                 h3 = QFontMetricsF(totalFont).height();
    // The 6 is the two gaps of 3 between the three lines, so that the block as a whole is centred.
    double y = inner.center().y() - (h1 + h2 + h3 + 6) / 2;
    drawLine(painter, QRectF(textLeft, y, textWidth, h1), nameFont, primaryText(), m_shownName);
    y += h1 + 3;
    drawLine(painter, QRectF(textLeft, y, textWidth, h2), freeFont,
             full ? StartTexts::rgb(0xEF4444) : primaryText(), StartTexts::freeText(m_disk.free));
    y += h2 + 3;
    drawLine(painter, QRectF(textLeft, y, textWidth, h3), totalFont, Theme::secondaryText(),
             StartTexts::ofTotalText(m_disk.total));
    // The helper reflects the symbol's box but not the picture in it, so the arrow's direction has
    // to be chosen here.
    drawSymbol(painter, isRightToLeft() ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
               QRectF(inner.right() - 12, inner.center().y() - 6, 12, 12), 12, Theme::tertiaryText(),
               devicePixelRatioF());
}

ActionTile::ActionTile(const QString& symbol, const QString& title, const QString& detail,
                       QList<uint32_t> colours, QWidget* parent)
    : StartCard(16, parent), m_symbol(symbol), m_title(title), m_detail(detail),
      m_colours(std::move(colours)) {
    setObjectName(QStringLiteral("StartActionTile"));
    setAccessibleName(title);
}

// Follows the painting: 32 is the padding of 16 on both sides, 40 the symbol's well, 14 the least
// gap below it and 2 the gap between title and detail. Texts 40 high in all give 40 + 14 + 40 =
// 94, which is raised to 104, so the tile is 136 high.
int ActionTile::heightForWidth(int width) const {
    const double inner = std::max(1, width - 32);
    const QFont titleFont = Theme::systemFont(15, QFont::DemiBold);
    const QFont detailFont = Theme::systemFont(12);
    const double text = wrapped(m_title, titleFont, inner, 2).size() * QFontMetricsF(titleFont).height() + 2 +
                        wrapped(m_detail, detailFont, inner, 2).size() * QFontMetricsF(detailFont).height();
    return int(std::ceil(std::max(104.0, 40 + 14 + text) + 32));
}

void ActionTile::paintLabel(QPainter& painter, const QRectF& rect) {
    // Drawn without the mirror, so the gradient starts at the top left in every language. One
    // colour fills both ends, and an empty list gives black.
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    const QColor first = StartTexts::rgb(m_colours.value(0));
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, m_colours.size() > 1 ? StartTexts::rgb(m_colours.at(1)) : first);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(shape(rect));
    const Mirrored mirrored(this, rect);
    const QRectF inner = rect.adjusted(16, 16, -16, -16);
    const QRectF well(inner.topLeft(), QSizeF(40, 40));
    painter.setBrush(QColor(255, 255, 255, 51));
    painter.drawRoundedRect(mirror()(well), 11, 11);
    drawSymbol(painter, m_symbol, well, 20, Qt::white, devicePixelRatioF());

    const QFont titleFont = Theme::systemFont(15, QFont::DemiBold);
    const QFont detailFont = Theme::systemFont(12);
    // A title too long for the tile's width takes a second line.
    const QStringList titleLines = wrapped(m_title, titleFont, inner.width(), 2);
    const QStringList lines = wrapped(m_detail, detailFont, inner.width(), 2);
    const double titleHeight = titleLines.size() * QFontMetricsF(titleFont).height();
    const double detailHeight = lines.size() * QFontMetricsF(detailFont).height();
    // Measured up from the bottom edge, so the texts stand at the tile's foot and spare height
    // falls between the well and the title.
    const double top = inner.bottom() - detailHeight - 2 - titleHeight;
    drawLines(painter, QPointF(inner.left(), top), inner.width(), titleLines, titleFont, Qt::white);
    drawLines(painter, QPointF(inner.left(), top + titleHeight + 2), inner.width(), lines, detailFont,
              QColor(255, 255, 255, 217));
}

StartChip::StartChip(Style style, const QColor& tint, const QIcon& icon, const QString& name,
                     const QString& detail, const QString& hint, QWidget* parent)
    : StartCard(12, parent), m_style(style), m_tint(tint), m_icon(icon), m_name(name), m_detail(detail),
      m_hint(hint), m_shownName(DisplayName::visible(name)), m_shownDetail(DisplayName::visible(detail)) {
    setObjectName(QStringLiteral("StartChip"));
    // A folder's or workspace's name shows its control and direction
    // characters as marks; name() and detail() keep them as they are.
    setAccessibleName(m_shownName);
}

void StartChip::paintLabel(QPainter& painter, const QRectF& rect) {
    const Mirrored mirrored(this, rect);
    const QRectF well(rect.left() + 9, rect.top() + 9, 32, 32);
    if (m_style == Style::filled) {
        fillCard(painter, rect, Theme::panel());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(m_tint, 0.13));
        painter.drawRoundedRect(mirror()(well), 9, 9);
        drawIcon(painter, m_icon, well, 15, m_tint, devicePixelRatioF());
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(Theme::secondaryText(), 0.2), 1));
        // The half pixel puts the 1 wide line inside the edge and on whole pixels; on the edge
        // itself half of it would be cut off.
        painter.drawPath(shape(rect.adjusted(0.5, 0.5, -0.5, -0.5)));
        QPen dashed(Theme::withAlpha(Theme::secondaryText(), 0.35), 1);
        // Dash lengths count in pen widths, which is 1 here: 3 drawn, 3 left out.
        dashed.setDashPattern({3, 3});
        painter.setPen(dashed);
        painter.drawRoundedRect(mirror()(well.adjusted(0.5, 0.5, -0.5, -0.5)), 9, 9);
        drawIcon(painter, m_icon, well, 14, Theme::secondaryText(), devicePixelRatioF());
    }
    const QFont nameFont = Theme::systemFont(13, QFont::Medium);
    const QFont detailFont = Theme::systemFont(11);
    const QFont hintFont = Theme::systemFont(10.5, QFont::Medium);
    // The right end of the room still free. The hint takes its full width first and the texts
    // share the rest: in a chip 240 wide with a hint of 30, they run from 51 to 191.
    double right = rect.right() - 9;
    if (!m_hint.isEmpty()) {
        const double hintWidth = QFontMetricsF(hintFont).horizontalAdvance(m_hint);
        drawLine(painter, QRectF(right - hintWidth, rect.top(), hintWidth, rect.height()), hintFont,
                 Theme::tertiaryText(), m_hint, Qt::ElideNone);
        right -= hintWidth + 10;
    }
    const double left = well.right() + 10;
    const double width = std::max(0.0, right - left);
    const double h1 = QFontMetricsF(nameFont).height(), h2 = QFontMetricsF(detailFont).height();
    const double top = rect.center().y() - (h1 + h2 + 1) / 2;
    drawLine(painter, QRectF(left, top, width, h1), nameFont, primaryText(), m_shownName);
    drawLine(painter, QRectF(left, top + h1 + 1, width, h2), detailFont, Theme::secondaryText(),
             m_shownDetail, Qt::ElideRight);
}

// What the painting needs of the item is worked out once here and stored, so repaints do not look
// up the icon, category or date again.
FileCard::FileCard(const FileItem& item, QWidget* parent)
    : StartCard(14, parent), m_item(item), m_icon(Format::icon(item)),
      m_tint(Theme::color(Theme::category(item))), m_name(DisplayName::visible(Format::displayName(item))),
      m_badge(StartTexts::badge(item)), m_date(Theme::shortDate(item.modified)) {
    setObjectName(QStringLiteral("StartFileCard"));
    setAccessibleName(m_name);
    setToolTip(DisplayName::tip(DisplayName::visible(FileUrl::displayPath(item.url()))));
}

// The width plays no part, because the name and the badge row each keep to one line. The sum runs
// down the card as it is painted: padding, well, gap, name, gap, row and bottom padding.
int FileCard::heightForWidth(int) const {
    const double name = QFontMetricsF(Theme::systemFont(12.5, QFont::Medium)).height();
    const double row = std::max(QFontMetricsF(Theme::systemFont(9.5, QFont::Bold)).height() + 4,
                                QFontMetricsF(Theme::systemFont(11)).height());
    return int(std::ceil(8 + 112 + 9 + name + 5 + row + 12));
}

void FileCard::setThumbnail(const QImage& image) {
    m_thumbnail = image;
    update();
}

void FileCard::paintLabel(QPainter& painter, const QRectF& rect) {
    const Mirrored mirrored(this, rect);
    fillCard(painter, rect, Theme::panel());
    const QRectF inner = rect.adjusted(8, 8, -8, -12);
    // The well lies evenly about the card's middle, so its reflection is the same box and it needs
    // no mirror().
    const QRectF well(inner.left(), inner.top(), inner.width(), 112);
    painter.save();
    // The clip rounds the well's corners and cuts off what wellTarget() lets stick out. It is
    // undone by restore() below, or the name and badge under the well would not appear.
    painter.setClipPath(rounded(well, 9));
    if (!m_thumbnail.isNull()) {
        // Seen beside a tall picture and through the transparent parts of any other.
        painter.fillRect(well, Theme::withAlpha(palette().color(QPalette::Base), 0.7));
        const QSizeF size = m_thumbnail.deviceIndependentSize();
        painter.drawImage(StartTexts::wellTarget(size, well), m_thumbnail);
    } else {
        painter.fillRect(well, Theme::withAlpha(m_tint, 0.1));
        const QRectF iconBox(well.center().x() - 26, well.center().y() - 26, 52, 52);
        m_icon.paint(&painter, iconBox.toRect());
    }
    painter.restore();

    const QFont nameFont = Theme::systemFont(12.5, QFont::Medium);
    const double nameHeight = QFontMetricsF(nameFont).height();
    double y = well.bottom() + 9;
    // Cut in the middle, so that both the start and the end of a long file name stay readable.
    drawLine(painter, QRectF(inner.left(), y, inner.width(), nameHeight), nameFont, primaryText(), m_name,
             Qt::ElideMiddle);
    y += nameHeight + 5;
    const QFont badgeFont = Theme::systemFont(9.5, QFont::Bold);
    const QFontMetricsF badgeMetrics(badgeFont);
    // The badge is as wide as its text with 6 on each side, and half its height as radius makes
    // the ends round. It is never shortened; the date after it gets what is left.
    const QRectF badgeBox(inner.left(), y, badgeMetrics.horizontalAdvance(m_badge) + 12,
                          badgeMetrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(m_tint, 0.14));
    painter.drawRoundedRect(mirror()(badgeBox), badgeBox.height() / 2, badgeBox.height() / 2);
    drawLine(painter, badgeBox, badgeFont, m_tint, m_badge, Qt::ElideNone, Qt::AlignCenter);
    const double dateLeft = badgeBox.right() + 6;
    drawLine(painter, QRectF(dateLeft, y, std::max(0.0, inner.right() - dateLeft), badgeBox.height()),
             Theme::systemFont(11), Theme::secondaryText(), m_date);
}

ToolCard::ToolCard(const QString& title, const QString& symbol, uint32_t tint, QWidget* parent)
    : StartCard(13, parent), m_title(title), m_symbol(symbol), m_tint(StartTexts::rgb(tint)) {
    setObjectName(QStringLiteral("StartToolCard"));
}

void ToolCard::setDetail(const QString& detail) {
    if (m_detail == detail) return;
    m_detail = detail;
    setAccessibleName(L("%1. %2", m_title, m_detail));
    // The new text may wrap to another number of lines and so change heightForWidth(); the layout
    // has to be told, as update() only repaints.
    updateGeometry();
    update();
}

int ToolCard::heightForWidth(int width) const {
    // What the painting leaves for the text: 24 of padding, the 34 wide well and the gap of 12
    // come off, so a card of 260 gives 190.
    const double textWidth = std::max(1.0, width - 24.0 - 34 - 12);
    const QFont titleFont = Theme::systemFont(13, QFont::DemiBold);
    const QFont detailFont = Theme::systemFont(11.5);
    const double text =
        QFontMetricsF(titleFont).height() + 2 +
        wrapped(m_detail, detailFont, textWidth, 2).size() * QFontMetricsF(detailFont).height();
    // The taller of well and text counts, plus 24 of padding, but at least 66: a text 36 high
    // gives 60 and is raised to 66.
    return int(std::ceil(std::max(66.0, 24 + std::max(34.0, text))));
}

void ToolCard::paintLabel(QPainter& painter, const QRectF& rect) {
    const Mirrored mirrored(this, rect);
    fillCard(painter, rect, Theme::panel());
    const QRectF inner = rect.adjusted(12, 12, -12, -12);
    const QRectF well(inner.topLeft(), QSizeF(34, 34));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(m_tint, 0.14));
    painter.drawRoundedRect(mirror()(well), 9, 9);
    drawSymbol(painter, m_symbol, well, 15, m_tint, devicePixelRatioF());
    const QFont titleFont = Theme::systemFont(13, QFont::DemiBold);
    const QFont detailFont = Theme::systemFont(11.5);
    const double left = well.right() + 12;
    const double width = std::max(1.0, inner.right() - left);
    const double titleHeight = QFontMetricsF(titleFont).height();
    drawLine(painter, QRectF(left, inner.top(), width, titleHeight), titleFont, primaryText(), m_title);
    // Wrapped with the same font, width and limit of two lines as in heightForWidth(), so the text
    // fits the height reserved for it.
    drawLines(painter, QPointF(left, inner.top() + titleHeight + 2), width,
              wrapped(m_detail, detailFont, width, 2), detailFont, Theme::secondaryText());
}

} // namespace kestrove
