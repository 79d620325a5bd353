/*
 * Builds two wrapping rows of chips for the Library page: the sources files were downloaded from,
 * and the catalogued drives that hold matches. Each row's refresh() reads the current answers from
 * LibrarySearch and hands them to draw(), which rebuilds all its widgets, but only when the data
 * differs from what was last drawn. A click on a source goes back into the search through
 * setPickedSource(), while a click on a drive calls the showDisk action with the query in force.
 * The chips measure and paint themselves with the same fonts and spacing constants, which
 * therefore have to change together.
 */
#include "Library/LibrarySourceRows.h"

#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/FlowRow.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <cmath>

namespace kestrove {

namespace {

QFont chipFont() {
    return Theme::systemFont(12, QFont::Medium);
}

// Starts from chipFont() so that size and weight match the title beside it. Counts must be both
// measured and drawn with this font, or the reserved width no longer fits.
QFont countFont() {
    QFont font = chipFont();
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

// Uses the separators of the default locale, so 12345 reads "12,345" in US English.
QString grouped(qsizetype n) {
    return QLocale().toString(qlonglong(n));
}

// Shared by both kinds of chip, in sizeHint() and in paintEvent(). A source chip with a count
// needs 2 * 10 + 5 = 25 besides its texts, a disk chip 2 * 10 + 10 + 5 + 5 = 40.
constexpr double insetX = 10;
constexpr double insetY = 5;
constexpr double gap = 5;
constexpr double diskSymbol = 10;

QWidget* rowHost(QWidget* row, FlowRow** flow) {
    *flow = new FlowRow(row, 7);
    (*flow)->setContentsMargins(0, 0, 0, 0);
    // Height depends on width because the chips wrap; with this flag a parent layout asks how tall
    // the row is at a given width instead of relying on one fixed height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    return row;
}

} // namespace

namespace LibraryRows {

// A source named in the text wins over the picked one, the same order
// LibrarySearch::effectiveQuery() uses. While the text names one, a pick does not change which
// source is in force.
std::optional<DownloadSource> effectiveSource(const SearchQuery& typed,
                                              const std::optional<DownloadSource>& picked) {
    return typed.source ? typed.source : picked;
}

// Two absent sources count as the same and one absent source never matches a present one.
// Otherwise only the ids are compared, so a difference in name alone does not matter.
bool sameSource(const std::optional<DownloadSource>& a, const std::optional<DownloadSource>& b) {
    if (!a || !b) return !a && !b;
    return a->id == b->id;
}

// Makes a chip a toggle: with A in force, the chip for A yields no source and the chip for B
// yields B.
std::optional<DownloadSource> chipChoice(const std::optional<DownloadSource>& drawnEffective,
                                         const DownloadSource& group) {
    if (sameSource(drawnEffective, group)) return std::nullopt;
    return group;
}

QString moreTitle(qsizetype hidden) {
    return LN("%n more", "%n more", hidden);
}

QString menuItemTitle(const LibrarySourceGroup& group) {
    return group.source.name + QStringLiteral(" (") + grouped(group.count) + u')';
}

// Completes the typed query with the picked source, so the drive view opens under the same source
// filter as the page.
SearchQuery diskQuery(const SearchQuery& typed, const std::optional<DownloadSource>& picked) {
    SearchQuery query = typed;
    if (!query.source) query.source = picked;
    return query;
}

QString diskTooltip(const QString& driveName) {
    return L("Matches in the catalogue of \u201C%1\u201D, plugged in or not", driveName);
}

// A click on a chip can lead to a redraw that clears that very chip while its signal is still
// being delivered, so widgets are deleted later, from the event loop. Until then they are hidden,
// or they would show among the new ones. takeAt() hands over the layout item, which is deleted
// here; that does not delete its widget.
void clearLater(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace LibraryRows

// --- Source chips ---

LibrarySourceChip::LibrarySourceChip(const QString& title, std::optional<qsizetype> count, bool selected,
                                     QWidget* parent)
    : QAbstractButton(parent), m_count(count), m_selected(selected) {
    setObjectName(QStringLiteral("LibrarySourceChip"));
    setText(title);
    // A screen reader hears the count as well, as in "Name, 1,234"; without a count the title
    // stands alone.
    setAccessibleName(count ? title + QStringLiteral(", ") + countText() : title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString LibrarySourceChip::countText() const {
    return m_count ? grouped(*m_count) : QString();
}

// The gap and the count add width only when there is a count. The height comes from the title font
// alone.
QSize LibrarySourceChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    double width = 2 * insetX + metrics.horizontalAdvance(text());
    if (m_count) width += gap + QFontMetricsF(countFont()).horizontalAdvance(countText());
    return {int(std::ceil(width)), int(std::ceil(2 * insetY + metrics.height()))};
}

// Clicks in the corners outside the rounded ends do not count. The area tested reaches half a
// pixel beyond the painted capsule on each side.
bool LibrarySourceChip::hitButton(const QPoint& pos) const {
    return LibraryBlocks::capsule(QRectF(rect())).contains(QPointF(pos));
}

void LibrarySourceChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor accent = Theme::accent();
    painter.setPen(Qt::NoPen);
    // Selection takes precedence over pressing, so a selected chip keeps its accent tint while it
    // is held down.
    painter.setBrush(m_selected ? Theme::withAlpha(accent, 0.15)
                                : (isDown() ? Theme::chipHover() : Theme::chip()));
    painter.drawPath(LibraryBlocks::capsule(capsule));
    const QFontMetricsF metrics(chipFont());
    const double titleWidth = metrics.horizontalAdvance(text());
    double x = capsule.left() + insetX;
    painter.setFont(chipFont());
    painter.setPen(m_selected ? accent : QApplication::palette().color(QPalette::WindowText));
    painter.drawText(QRectF(x, capsule.top(), titleWidth + 1, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    if (!m_count) return;
    x += titleWidth + gap;
    painter.setFont(countFont());
    painter.setPen(m_selected ? Theme::withAlpha(accent, 0.8) : Theme::secondaryText());
    // The count may run to the edge of the capsule, across the right inset, so a rounding
    // difference does not clip it.
    painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countText());
}

// --- Source row ---

LibrarySourceRow::LibrarySourceRow(LibrarySearch* search, QWidget* parent)
    : QWidget(parent), m_search(search) {
    setObjectName(QStringLiteral("LibrarySourceRow"));
    rowHost(this, &m_flow);
    refresh();
}

void LibrarySourceRow::refresh() {
    if (!m_search) return;
    draw(m_search->listing().sources,
         LibraryRows::effectiveSource(m_search->typedQuery(), m_search->pickedSource()));
}

void LibrarySourceRow::draw(const QList<LibrarySourceGroup>& groups,
                            const std::optional<DownloadSource>& effective) {
    // Skipping an unchanged redraw keeps the existing chips, including one that is being pressed.
    // m_built lets the very first draw through: with no groups and no source the data could equal
    // the initial members, and the caption and "Anywhere" chip would never appear.
    if (m_built && groups == m_groups && effective == m_effective) return;
    m_built = true;
    m_groups = groups;
    m_effective = effective;

    LibraryRows::clearLater(m_flow);
    // These still point at widgets now waiting for deletion, so they are reset before the new ones
    // are made.
    m_chips.clear();
    m_more = nullptr;
    m_flow->addWidget(LibraryBlocks::rowLabel(L("Downloaded from"), this));
    // Each handler keeps its own guarded pointer, so a click after the search has gone does
    // nothing.
    QPointer<LibrarySearch> search = m_search;
    // Lit when no source is in force, typed or picked.
    m_anywhere = new LibrarySourceChip(L("Anywhere"), std::nullopt, !effective, this);
    connect(m_anywhere, &QAbstractButton::clicked, this, [search] {
        if (search) search->setPickedSource(std::nullopt);
    });
    m_flow->addWidget(m_anywhere);
    // The first chipGroups groups become chips, in the order the listing gives them.
    for (qsizetype i = 0; i < groups.size() && i < LibraryRows::chipGroups; ++i) {
        const LibrarySourceGroup& group = groups.at(i);
        auto* chip = new LibrarySourceChip(group.source.name, group.count,
                                           LibraryRows::sameSource(effective, group.source), this);
        // The toggle compares with the source in force when the row was drawn.
        const std::optional<DownloadSource> choice = LibraryRows::chipChoice(effective, group.source);
        connect(chip, &QAbstractButton::clicked, this, [search, choice] {
            if (search) search->setPickedSource(choice);
        });
        m_flow->addWidget(chip);
        m_chips.append(chip);
    }
    // The remaining groups go into a menu: with chipGroups + 3 groups, the button stands for 3 and
    // the menu lists those three.
    if (groups.size() > LibraryRows::chipGroups) {
        m_more = new QToolButton(this);
        m_more->setObjectName(QStringLiteral("LibrarySourceMore"));
        m_more->setText(LibraryRows::moreTitle(groups.size() - LibraryRows::chipGroups));
        m_more->setFont(chipFont());
        m_more->setAutoRaise(true);
        m_more->setPopupMode(QToolButton::InstantPopup);
        m_more->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_more->setContentsMargins(0, 3, 0, 3);
        m_more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // setMenu() does not take ownership, so the button is made the parent and the menu goes
        // with it at the next rebuild.
        auto* menu = new QMenu(m_more);
        for (qsizetype i = LibraryRows::chipGroups; i < groups.size(); ++i) {
            const DownloadSource source = groups.at(i).source;
            QAction* action = menu->addAction(LibraryRows::menuItemTitle(groups.at(i)));
            // Unlike a chip this is no toggle: it sets the source outright, and choosing the one
            // already picked changes nothing.
            connect(action, &QAction::triggered, this, [search, source] {
                if (search) search->setPickedSource(source);
            });
        }
        m_more->setMenu(menu);
        m_flow->addWidget(m_more);
    }
    updateGeometry();
}

// --- Disk chips ---

LibraryDiskChip::LibraryDiskChip(const DriveCatalog::Drive& drive, qsizetype count, QWidget* parent)
    : QAbstractButton(parent), m_drive(drive), m_count(count) {
    setObjectName(QStringLiteral("LibraryDiskChip"));
    // The text is set first because the tooltip and the accessible name below are both built from
    // it.
    setText(DisplayName::visible(drive.name));
    setToolTip(DisplayName::tip(LibraryRows::diskTooltip(text())));
    setAccessibleName(text() + QStringLiteral(", ") + countText());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString LibraryDiskChip::countText() const {
    return grouped(m_count);
}

QSize LibraryDiskChip::sizeHint() const {
    const QFontMetricsF metrics(chipFont());
    const double width = 2 * insetX + diskSymbol + gap + metrics.horizontalAdvance(text()) + gap +
                         QFontMetricsF(countFont()).horizontalAdvance(countText());
    return {int(std::ceil(width)), int(std::ceil(2 * insetY + metrics.height()))};
}

bool LibraryDiskChip::hitButton(const QPoint& pos) const {
    return LibraryBlocks::capsule(QRectF(rect())).contains(QPointF(pos));
}

void LibraryDiskChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
    painter.drawPath(LibraryBlocks::capsule(capsule));
    double x = capsule.left() + insetX;
    // Drawn for the screen's pixel ratio, then placed in a square of 10 logical units so it stays
    // sharp on dense displays.
    const QPixmap symbol =
        HeaderPalette::tinted(Symbols::icon(QStringLiteral("externaldrive.fill")), Theme::secondaryText(),
                              int(diskSymbol), devicePixelRatioF());
    if (!symbol.isNull())
        painter.drawPixmap(QRectF(x, capsule.center().y() - diskSymbol / 2, diskSymbol, diskSymbol), symbol,
                           QRectF(symbol.rect()));
    // Moves on even without a symbol, as sizeHint() has reserved the room either way.
    x += diskSymbol + gap;
    const double nameWidth = QFontMetricsF(chipFont()).horizontalAdvance(text());
    painter.setFont(chipFont());
    painter.setPen(QApplication::palette().color(QPalette::WindowText));
    painter.drawText(QRectF(x, capsule.top(), nameWidth + 1, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    x += nameWidth + gap;
    painter.setFont(countFont());
    painter.setPen(Theme::secondaryText());
    painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countText());
}

// --- Disks row ---

LibraryDisksRow::LibraryDisksRow(LibrarySearch* search, LibraryActions actions, QWidget* parent)
    : QWidget(parent), m_search(search), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("LibraryDisksRow"));
    rowHost(this, &m_flow);
    refresh();
}

void LibraryDisksRow::refresh() {
    if (!m_search) return;
    QList<std::pair<DriveCatalog::Drive, qsizetype>> disks;
    for (const LibrarySearch::DiskMatches& match : m_search->disks())
        disks.append({match.drive, match.count});
    draw(disks);
}

void LibraryDisksRow::draw(const QList<std::pair<DriveCatalog::Drive, qsizetype>>& disks) {
    // The first draw passes even with an empty list, which equals the initial m_drawn; otherwise
    // the caption would be missing.
    if (m_built && disks == m_drawn) return;
    m_built = true;
    m_drawn = disks;

    LibraryRows::clearLater(m_flow);
    m_chips.clear();
    m_flow->addWidget(LibraryBlocks::rowLabel(L("Also on your disks"), this));
    QPointer<LibrarySearch> search = m_search;
    for (const auto& [drive, count] : disks) {
        auto* chip = new LibraryDiskChip(drive, count, this);
        // The drive is captured by value, since the list being walked may be gone by the time of
        // the click. The handler does nothing if the search has gone or no showDisk action was
        // given.
        connect(chip, &QAbstractButton::clicked, this, [this, search, drive] {
            // The query as it stands at the click.
            if (!search || !m_actions.showDisk) return;
            m_actions.showDisk(drive, LibraryRows::diskQuery(search->typedQuery(), search->pickedSource()));
        });
        m_flow->addWidget(chip);
        m_chips.append(chip);
    }
    // A different set of chips may wrap to a different height, so the parent layout is told to ask
    // again.
    updateGeometry();
}

} // namespace kestrove
