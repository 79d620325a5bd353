/*
 * Draws the Library page's spectrum bar, its grid of tab tiles and its row of saved searches.
 * Plain functions turn a listing into bar parts, widths and texts, and the widgets keep the last
 * state they were given so that an unchanged one costs no repaint or rebuild. Data flows down: a
 * section's refresh() reads the search model, and draw() hands the same listing to the bar and the
 * tiles. Clicks flow up: a tile sets the model's tab, a saved chip applies its search. The model
 * is held weakly, so these paths test it before use and do nothing once it is gone.
 */
#include "Library/LibraryTiles.h"

#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/FlowRow.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryLook.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Library/LibrarySourceRows.h"
#include "Start/StartCards.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {

namespace {

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor primaryText() {
    return QApplication::palette().color(QPalette::WindowText);
}

// Of the box, the centre alone counts: the symbol fills a square of `size` around it. The pixmap's
// whole pixel rectangle is the source, so one rendered for a dense screen still lands in that
// logical square.
void drawSymbol(QPainter& painter, const QString& symbol, const QRectF& box, int size, const QColor& color,
                double scale) {
    const QPixmap pixmap = HeaderPalette::tinted(Symbols::icon(symbol), color, size, scale);
    if (pixmap.isNull()) return;
    const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

} // namespace

// --- Texts and arithmetic ---

namespace LibraryTiles {

LibraryTotals::Slice slice(const LibraryListing& listing, LibraryTab tab) {
    return listing.counts.value(tab);
}

QList<SpectrumPart> spectrumParts(const LibraryListing& listing) {
    QList<SpectrumPart> parts;
    for (LibraryTab tab : LibraryLook::kindTabs) {
        const int64_t bytes = slice(listing, tab).bytes;
        // An empty kind has to be dropped here, since spectrumWidths() would raise its share of 0
        // to the minimum and show a stub for it.
        if (bytes > 0) parts.append({tab, double(bytes)});
    }
    return parts;
}

// Widths keep the order of the input. For bytes 300 and 100 in a bar 102 wide, one gap of 2 leaves
// 100, shared as 75 and 25; for 990 and 10 the shares are 99 and 1, and the 1 is raised to 4.
QList<double> spectrumWidths(const QList<double>& bytes, double width) {
    QList<double> widths;
    if (bytes.isEmpty()) return widths;
    double total = 0;
    for (double b : bytes)
        total += b;
    const double room = width - spectrumGap * double(bytes.size() - 1);
    // The test of the total avoids dividing by zero: when all the bytes are 0, each part gets the
    // minimum width.
    for (double b : bytes)
        widths.append(std::max(spectrumMinimum, total > 0 ? room * b / total : 0.0));
    return widths;
}

// The everything tab lights the whole bar; any other tab lights its own part and leaves the rest
// dimmed.
bool isLit(LibraryTab part, LibraryTab chosen) {
    return chosen == LibraryTab::everything || chosen == part;
}

QString detail(const LibraryTotals::Slice& slice) {
    // The count decides, not the bytes, so a tab holding three empty files still shows its count
    // and a size.
    if (slice.count == 0) return L("None");
    return QLocale().toString(qlonglong(slice.count)) + QStringLiteral(" \u00B7 ") +
           Format::byteCount(slice.bytes);
}

QString accessibleName(LibraryTab tab, const LibraryTotals::Slice& slice) {
    // Plain digits: a screen reader says them as one number in any language.
    const QString count = QString::number(qlonglong(slice.count));
    // The singular is for exactly 1; a count of 0 takes the plural form.
    return slice.count == 1 ? L("%1, %2 file", LibraryLook::name(tab), count)
                            : L("%1, %2 files", LibraryLook::name(tab), count);
}

} // namespace LibraryTiles

// --- Spectrum ---

LibrarySpectrum::LibrarySpectrum(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LibrarySpectrum"));
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A picture of the tiles' numbers; the tiles say them.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

void LibrarySpectrum::setParts(const QList<LibraryTiles::SpectrumPart>& parts, LibraryTab chosen) {
    // The parts compare by tab and by exact byte value, so a refresh with the same listing and tab
    // schedules no repaint.
    if (parts == m_parts && chosen == m_chosen) return;
    m_parts = parts;
    m_chosen = chosen;
    update();
}

void LibrarySpectrum::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF bar(rect());
    // Without parts, the full width is filled with one neutral capsule, so the bar keeps its place
    // on the page.
    if (m_parts.isEmpty()) {
        painter.setBrush(Theme::chip());
        painter.drawPath(LibraryBlocks::capsule(bar));
        return;
    }
    QList<double> bytes;
    for (const LibraryTiles::SpectrumPart& part : m_parts)
        bytes.append(part.bytes);
    const QList<double> widths = LibraryTiles::spectrumWidths(bytes, bar.width());
    double x = bar.left();
    for (qsizetype i = 0; i < m_parts.size(); ++i) {
        const LibraryTab tab = m_parts.at(i).tab;
        const double opacity = LibraryTiles::isLit(tab, m_chosen) ? 1.0 : 0.3;
        painter.setBrush(Theme::withAlpha(LibraryLook::color(tab), opacity));
        painter.drawPath(LibraryBlocks::capsule(QRectF(x, bar.top(), widths.at(i), bar.height())));
        // Steps past the part and its gap, the same gap spectrumWidths() took off the width before
        // sharing it.
        x += widths.at(i) + LibraryTiles::spectrumGap;
    }
}

// --- Tiles ---

LibraryTile::LibraryTile(LibraryTab tab, QWidget* parent) : LiftButton(parent), m_tab(tab) {
    setObjectName(QStringLiteral("LibraryTile"));
    setProperty("tab", LibraryTabs::toString(tab));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Qt ignores setChecked() on a button that is not checkable, so setState() depends on this.
    setCheckable(true);
    setAccessibleName(LibraryTiles::accessibleName(m_tab, m_slice));
}

void LibraryTile::setState(const LibraryTotals::Slice& slice, bool selected) {
    // Has to come before the early return: a click flips a checkable button by itself, so clicking
    // the selected tile unchecks it while m_selected stays true. The refresh after the click then
    // checks it again here.
    setChecked(selected); // the selected trait for assistive tools
    if (slice == m_slice && selected == m_selected) return;
    m_slice = slice;
    m_selected = selected;
    setAccessibleName(LibraryTiles::accessibleName(m_tab, m_slice));
    update();
}

QPainterPath LibraryTile::shape(const QRectF& rect) const {
    return roundedPath(rect, 12);
}

void LibraryTile::paintLabel(QPainter& painter, const QRectF& rect) {
    const QColor tint = LibraryLook::color(m_tab);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_selected ? Theme::withAlpha(tint, 0.14) : Theme::panel());
    painter.drawPath(shape(rect));
    if (m_selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(tint, 0.9), 1.5));
        // The inset is half the pen's width of 1.5, so the whole stroke falls inside the tile
        // instead of being cut at its edge.
        painter.drawPath(shape(rect.adjusted(0.75, 0.75, -0.75, -0.75)));
        painter.setPen(Qt::NoPen);
    }
    // In a tile 50 high the square runs from 9 to 41, which makes the margin above and below equal
    // to the 9 at its left.
    const QRectF square(rect.left() + 9, rect.center().y() - 16, 32, 32);
    painter.setBrush(Theme::withAlpha(tint, m_slice.count > 0 ? 1.0 : 0.45));
    painter.drawPath(roundedPath(square, 9));
    drawSymbol(painter, LibraryLook::symbol(m_tab), square, 14, Qt::white, devicePixelRatioF());

    const QFont nameFont = Theme::systemFont(13, QFont::DemiBold);
    QFont detailFont = Theme::systemFont(11);
    detailFont.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    const double left = square.right() + 10;
    // In a tile 220 wide the text starts at 9 + 32 + 10 = 51 and gets 220 - 9 - 51 = 160. The
    // lower bound keeps the width from going negative in a very narrow rectangle.
    const double width = std::max(0.0, rect.right() - 9 - left);
    const QFontMetricsF nameMetrics(nameFont), detailMetrics(detailFont);
    // Centres the two lines and the 1 between them as one block: line heights of 16 and 14 make
    // 31, so in a tile 50 high the name starts at 9.5.
    const double top = rect.center().y() - (nameMetrics.height() + detailMetrics.height() + 1) / 2;
    painter.setFont(nameFont);
    painter.setPen(primaryText());
    painter.drawText(QRectF(left, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(LibraryLook::name(m_tab), Qt::ElideRight, width));
    painter.setFont(detailFont);
    painter.setPen(Theme::secondaryText());
    painter.drawText(QRectF(left, top + nameMetrics.height() + 1, width, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     detailMetrics.elidedText(detail(), Qt::ElideRight, width));
}

LibraryTilesSection::LibraryTilesSection(LibrarySearch* search, QWidget* parent)
    : QWidget(parent), m_search(search) {
    setObjectName(QStringLiteral("LibraryTiles"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_spectrum = new LibrarySpectrum(this);
    column->addWidget(m_spectrum);
    auto* holder = new QWidget(this);
    auto* grid = new AdaptiveGridLayout(172, 320, 10, holder);
    grid->setContentsMargins(0, 0, 0, 0);
    for (LibraryTab tab : LibraryTabs::allCases) {
        auto* tile = new LibraryTile(tab, holder);
        connect(tile, &QAbstractButton::clicked, this, [this, tab] {
            if (!m_search) return;
            m_search->setTab(tab);
            // Choosing the tab already chosen changes nothing, so nothing redraws the tiles.
            refresh();
        });
        grid->addWidget(tile);
        // The tab's numeric value is its index here and in tile(), so the values must lie within 0
        // to 8. draw() dereferences every slot, so each of the nine must be filled by this loop.
        m_tiles[size_t(tab)] = tile;
    }
    column->addWidget(holder);
    // Comes last because drawing needs the spectrum and all the tiles to exist.
    refresh();
}

LibraryTile* LibraryTilesSection::tile(LibraryTab tab) const {
    return m_tiles[size_t(tab)];
}

void LibraryTilesSection::refresh() {
    // With the model gone, the last drawing stays as it is.
    if (m_search) draw(m_search->listing(), m_search->tab());
}

void LibraryTilesSection::draw(const LibraryListing& listing, LibraryTab chosen) {
    m_spectrum->setParts(LibraryTiles::spectrumParts(listing), chosen);
    for (LibraryTile* tile : m_tiles)
        tile->setState(LibraryTiles::slice(listing, tile->tab()), tile->tab() == chosen);
}

// --- Saved searches ---

namespace {

QFont savedFont() {
    return Theme::systemFont(12, QFont::Medium);
}
// sizeHint() and paintEvent() both lay the chip out from these measures and savedFont(); a change
// made in one of the two alone would cut the name or leave it off centre.
constexpr double savedSymbol = 9;
constexpr double savedGap = 5;
constexpr double savedInsetX = 10;
constexpr double savedInsetY = 5;

} // namespace

LibrarySavedChip::LibrarySavedChip(const LibrarySavedSearch& saved, QWidget* parent)
    : QAbstractButton(parent), m_saved(saved) {
    setObjectName(QStringLiteral("LibrarySavedChip"));
    setText(saved.name);
    setToolTip(DisplayName::tip(saved.text));
    setAccessibleName(saved.name);
    setCursor(Qt::PointingHandCursor);
    // The Tab key reaches the chip, but a mouse click does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// For a name 60.2 wide the sum is 20 + 9 + 5 + 60.2 = 94.2, rounded up to 95 so that the last
// letter is not cut.
QSize LibrarySavedChip::sizeHint() const {
    const QFontMetricsF metrics(savedFont());
    const double width = 2 * savedInsetX + savedSymbol + savedGap + metrics.horizontalAdvance(text());
    const double height = 2 * savedInsetY + std::max(metrics.height(), savedSymbol);
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// Tests against the chip's capsule, so a click in a corner outside the rounded ends does not press
// it.
bool LibrarySavedChip::hitButton(const QPoint& pos) const {
    return LibraryBlocks::capsule(QRectF(rect())).contains(QPointF(pos));
}

void LibrarySavedChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
    painter.drawPath(LibraryBlocks::capsule(capsule));
    const QRectF symbolBox(capsule.left() + savedInsetX, capsule.center().y() - savedSymbol / 2, savedSymbol,
                           savedSymbol);
    drawSymbol(painter, QStringLiteral("bookmark.fill"), symbolBox, int(savedSymbol), Theme::accent(),
               devicePixelRatioF());
    const double left = symbolBox.right() + savedGap;
    painter.setFont(savedFont());
    painter.setPen(primaryText());
    painter.drawText(QRectF(left, capsule.top(), capsule.right() - left, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 1.5));
        // One further unit inwards leaves room for the outer half of the 1.5 stroke, which would
        // otherwise be cut by the widget's edge.
        painter.drawPath(LibraryBlocks::capsule(capsule.adjusted(1, 1, -1, -1)));
    }
}

LibrarySavedRow::LibrarySavedRow(LibrarySearch* search, QWidget* parent) : QWidget(parent), m_search(search) {
    setObjectName(QStringLiteral("LibrarySavedRow"));
    m_flow = new FlowRow(this, 7);
    m_flow->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The chips wrap, so the row's height depends on its width; this flag makes the parent layout
    // ask for it.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refresh();
}

QList<LibrarySavedChip*> LibrarySavedRow::chips() const {
    return m_chips;
}

void LibrarySavedRow::refresh() {
    if (!m_search) return;
    const QList<LibrarySavedSearch>& all = m_search->saved().all;
    // m_drawn starts out empty, so without m_built a first refresh with no saved searches would
    // look unchanged and skip the caption.
    if (m_built && all == m_drawn) return;
    m_built = true;
    m_drawn = all;
    LibraryRows::clearLater(m_flow);
    // The old chips may live until the event ends, but they are forgotten at once so that chips()
    // returns none of them.
    m_chips.clear();
    m_flow->addWidget(LibraryBlocks::rowLabel(L("Saved searches"), this));
    for (const LibrarySavedSearch& saved : all) {
        auto* chip = new LibrarySavedChip(saved, this);
        // The search is captured by value, because the model's list may have changed by the time
        // of the click.
        connect(chip, &QAbstractButton::clicked, this, [this, saved] {
            if (m_search) m_search->apply(saved);
        });
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        const QString id = saved.id;
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, id](const QPoint& at) {
            QMenu menu(chip);
            QAction* remove = menu.addAction(L("Remove"));
            // exec() returns null when the menu is dismissed, which never equals the action, so
            // nothing is removed then.
            if (menu.exec(chip->mapToGlobal(at)) == remove) {
                // The chip goes with the row's next drawing; leave it this event first.
                QMetaObject::invokeMethod(
                    this, [this, id] { this->remove(id); }, Qt::QueuedConnection);
            }
        });
        m_flow->addWidget(chip);
        m_chips.append(chip);
    }
    updateGeometry();
}

// The model changes first, so refresh() sees a different list and rebuilds the chips. The signal
// goes out last: the page that answers it finds the row already redrawn and hides it if no search
// is left.
void LibrarySavedRow::remove(const QString& id) {
    if (!m_search) return;
    m_search->saved().remove(id);
    m_search->keep();
    refresh();
    Q_EMIT removed();
}

} // namespace kestrove
