/*
 * Draws the kinds of a listing as a bar of weighted colour segments and as capsule chips, and
 * works out how many chips fit in a row. The chips decide nothing themselves: a mouse press, a key
 * or an assistive action on a kind chip ends in the same onClick callback. The chip's `on` flag
 * shows in two places, the capsule drawn by paintEvent and the label colours set by refresh, so
 * both must run after it changes. Hovering is tracked in the enter and leave events and read at
 * the next paint.
 */
#include "Design/KindChips.h"

#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Support/Preferences.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kestrove {

// The same word serves as chip label, in the accessible name and, lower-cased, in the tooltip. The
// return after the switch covers values outside the enum.
QString kindPluralName(Theme::Category category) {
    switch (category) {
    case Theme::Category::folder:
        return L("Folders");
    case Theme::Category::image:
        return L("Images");
    case Theme::Category::video:
        return L("Videos");
    case Theme::Category::audio:
        return L("Audio");
    case Theme::Category::document:
        return L("Documents");
    case Theme::Category::code:
        return L("Code");
    case Theme::Category::archive:
        return L("Archives");
    case Theme::Category::app:
        return L("Apps");
    case Theme::Category::other:
        return L("Other");
    }
    return L("Other");
}

namespace KindChips {

// Counts how many leading chips fit. While chips remain after the current one, the gap and 40 more
// points must stay free; the last chip needs no such reserve. Take widths 50, 60 and 70 with
// spacing 6: two chips need 116 + 46 = 162 and all three need 192. So 200 points admit three
// chips, 180 admit two and 150 admit one.
int fit(const QList<int>& widths, int spacing, double available) {
    const qsizetype n = widths.size();
    if (n == 0) return 0;
    int admitted = 0;
    double total = 0;
    for (qsizetype k = 1; k <= n; ++k) {
        total += widths[k - 1] + (k > 1 ? spacing : 0);
        const bool last = k == n;
        const bool fits = last ? total <= available : total + spacing + 40 <= available;
        if (!fits) break;
        admitted = int(k);
    }
    // A non-empty list yields at least one chip, even where that chip is wider than the space.
    return std::max(admitted, 1);
}

// Digits are grouped as the default locale does it, so 12345 reads "12,345" in US English.
QString formattedCount(qint64 count) {
    return QLocale().toString(count);
}

} // namespace KindChips

// SpectrumBar

SpectrumBar::SpectrumBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("spectrum"));
}

// Only the parts are stored; the segments are worked out at each paint, so a resize needs no extra
// step.
void SpectrumBar::setParts(const QList<Part>& parts) {
    m_parts = parts;
    update();
}

// Shares the width out by weight after taking off 2 points for each gap. Weights 3 and 1 in a
// width of 102 leave 100 to share: 75 starting at 0, and 25 starting at 77.
QList<SpectrumBar::Segment> SpectrumBar::segments(const QList<Part>& parts, const QSizeF& size) {
    double sum = 0;
    for (const Part& part : parts)
        sum += part.weight;
    // Written as a negation so that a sum that is not a number is turned away as well as zero,
    // before the division below.
    if (parts.isEmpty() || !(sum > 0)) return {};
    const double width = size.width();
    const double room = width - 2.0 * double(parts.size() - 1);
    QList<Segment> result;
    double x = 0;
    for (const Part& part : parts) {
        // Small parts are widened to 6 points without narrowing the others, so the row can outgrow
        // the bar. Weights 99 and 1 in a width of 102 give 99, then 6 starting at 101; the second
        // is cut to the 1 point left. Parts that would start beyond the edge are left out.
        const double length = std::max(part.weight / sum * room, 6.0);
        QColor color = part.color;
        // Scales the colour's own alpha, so a colour that is already translucent becomes fainter
        // still.
        if (part.dimmed) color.setAlphaF(color.alphaF() * 0.22f);
        result.append({QRectF(x, 0, std::min(length, width - x), size.height()), color});
        x += length + 2;
        if (x >= width) break;
    }
    return result;
}

void SpectrumBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<Segment> drawn = segments(m_parts, QSizeF(size()));
    // With nothing to show, a line one point thick across the middle keeps the bar's place
    // visible.
    if (drawn.isEmpty()) {
        painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), HeaderPalette::hairline());
        return;
    }
    const double radius = height() / 2.0;
    for (const Segment& segment : drawn) {
        QPainterPath path;
        path.addRoundedRect(segment.rect, radius, radius);
        painter.fillPath(path, segment.color);
    }
}

// KindDot

KindDot::KindDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
}

void KindDot::setColor(const QColor& color) {
    m_color = color;
    update();
}

void KindDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

// KindChip

namespace {

// The painter here ends when the function returns. A widget takes one active painter at a time, so
// call this before opening another on the same widget.
void paintCapsule(QWidget* widget, const QColor& fill) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(widget->rect());
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(path, fill);
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The font functions serve both the chips and loadFonts, so a font changed here is also the one
// prepared in advance.
QFont labelFont() {
    return HeaderPalette::font(11.5, QFont::Medium);
}

QFont countFont() {
    QFont digits = HeaderPalette::font(11, QFont::Normal);
    digits.setStyleHint(QFont::Monospace);
    return digits;
}

QFont overflowFont() {
    return HeaderPalette::font(11.5, QFont::DemiBold);
}

// A kind chip to assistive technology: a toggle button that presses.
class KindChipAccessible : public QAccessibleWidget {
public:
    explicit KindChipAccessible(KindChip* chip) : QAccessibleWidget(chip, QAccessible::Button) {}
    QAccessible::State state() const override {
        // Starts from the base state to keep what it reports, such as focus and disabled, and
        // reads `on` at each query, so there is no copy to keep in step.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = chip()->on;
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Runs the callback a mouse press runs; other action names and an unset callback do nothing.
    void doAction(const QString& action) override {
        if (action == pressAction() && chip()->onClick) chip()->onClick();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    KindChip* chip() const { return static_cast<KindChip*>(widget()); }
};

// Qt offers class names to the installed factories, and a null answer lets it go on looking. The
// key includes the namespace and must follow if the class is renamed or moved.
QAccessibleInterface* kindChipAccessible(const QString& key, QObject* object) {
    if (key == u"kestrove::KindChip")
        if (auto* chip = qobject_cast<KindChip*>(object)) return new KindChipAccessible(chip);
    return nullptr;
}

} // namespace

void KindChip::loadFonts() {
    // Drawn once off screen: the font engines are found and the glyphs of
    // the names and digits rendered into the caches the window draws from.
    QImage scratch(64, 16, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    for (const QFont& font : {labelFont(), countFont(), overflowFont()}) {
        painter.setFont(font);
        painter.drawText(QPointF(0, 12), QStringLiteral("Folders Documents Images 0123456789,+"));
    }
}

KindChip::KindChip(Theme::Category category, qint64 count, QWidget* parent)
    : QWidget(parent), m_category(category) {
    // build comes first because it creates the count label that setCount writes to.
    build(QString());
    setToolTip(L("Show only %1", kindPluralName(category).toLower()));
    setCount(count);
}

// The label shows the grouped number, while the accessible name carries plain digits, as in
// "Images, 12345".
void KindChip::setCount(qint64 count) {
    m_count->setText(KindChips::formattedCount(count));
    setAccessibleName(kindPluralName(m_category) + QStringLiteral(", ") + QString::number(count));
}

// For a chip whose second text is not a number. A later setCount would overwrite the detail in
// both the label and the accessible name.
KindChip::KindChip(Theme::Category category, const QString& detail, const QString& tip, QWidget* parent)
    : QWidget(parent), m_category(category) {
    build(detail);
    setToolTip(tip);
    setAccessibleName(kindPluralName(m_category) + QStringLiteral(", ") + detail);
}

void KindChip::build(const QString& countText) {
    // The static initialiser installs the factory once per process, with the first chip built.
    static const bool accessible = (QAccessible::installFactory(kindChipAccessible), true);
    Q_UNUSED(accessible);
    setAttribute(Qt::WA_Hover);
    // Reached with Tab and pressed with Space or Return; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setObjectName(QStringLiteral("kindChip-") + Theme::toString(m_category));
    // The dot and both labels must exist before refresh runs, since it recolours all three.
    m_dot = new KindDot(this);
    m_label = new QLabel(kindPluralName(m_category), this);
    m_label->setFont(labelFont());
    m_count = new QLabel(countText, this);
    m_count->setFont(countFont());
    auto* row = new QHBoxLayout(this);
    row->setSpacing(5);
    row->setContentsMargins(8, 3, 9, 3);
    row->addWidget(m_dot);
    row->addWidget(m_label);
    row->addWidget(m_count);
    // The fixed policy holds a chip at its size hint, so a narrow row cannot squeeze its text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The texts take the scheme's colours again when it changes while shown.
    Appearance::follow(this, [this] { refresh(); });
}

// The labels paint themselves, so their colours have to be set in their palettes; a repaint alone
// would leave the old ones. A chip that is on has white text, the count at 80 percent, and a white
// dot that stands out from the kind's colour behind it.
void KindChip::refresh() {
    const QColor white(Qt::white);
    QColor countColor = white;
    countColor.setAlphaF(0.8f);
    setTextColor(m_label, on ? white : HeaderPalette::primaryText());
    setTextColor(m_count, on ? countColor : HeaderPalette::secondaryText());
    m_dot->setColor(on ? white : Theme::color(m_category));
    update();
}

void KindChip::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void KindChip::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

// Acts on the press, not the release. Other buttons go to the base class, which ignores the event
// so that the parent can have it; accepting the left press keeps it from going there too.
void KindChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    if (onClick) onClick();
}

void KindChip::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Enter on the number pad arrives with the keypad modifier, so that one is masked out. With
    // Ctrl, Shift or another modifier the key is passed on.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        event->accept();
        if (onClick) onClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The focus ring is part of paintEvent, so gaining or losing focus calls for a repaint.
void KindChip::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void KindChip::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

// Being on outranks hovering and quiet. A quiet chip that is off has no capsule until the pointer
// is over it.
void KindChip::paintEvent(QPaintEvent*) {
    if (on)
        paintCapsule(this, Theme::color(m_category));
    else if (!quiet || m_hovering)
        paintCapsule(this, m_hovering ? HeaderPalette::chipHover() : HeaderPalette::chip());
    // Opened only after paintCapsule has closed its own painter; the ring goes over the fill.
    QPainter painter(this);
    Theme::drawFocusRing(painter, this, QRectF(rect()), height() / 2.0);
}

// OverflowChip

OverflowChip::OverflowChip(int count, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("overflowChip"));
    m_label = new QLabel(QStringLiteral("+") + QString::number(count), this);
    m_label->setFont(overflowFont());
    Appearance::follow(this, [this] { setTextColor(m_label, HeaderPalette::secondaryText()); });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 0, 9, 0);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // LN picks the wording by count: 1 gives "1 more kind" and 3 gives "3 more kinds" in English.
    setAccessibleName(LN("%n more kind", "%n more kinds", count));
}

void OverflowChip::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void OverflowChip::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

// Works as in KindChip: the left button acts on the press, and the others go on to the parent.
void OverflowChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    if (onClick) onClick();
}

void OverflowChip::paintEvent(QPaintEvent*) {
    paintCapsule(this, m_hovering ? HeaderPalette::chipHover() : HeaderPalette::chip());
}

} // namespace kestrove
