/*
 * Builds the settings page for the colour theme and the window background, with its hand-painted
 * swatches and segmented picker. User input runs one way: a swatch click applies a preset, while a
 * segment or the slider passes its value to WindowGlass. The page keeps its own copies of the
 * chosen id, mode, tint and display state. One refresh step derives the picker's state, the tint
 * row's visibility and the explanation from those copies, so they must be updated before it runs.
 * The swatches sit in a grid whose column count follows the page width.
 */
#include "Design/ThemeSettingsPage.h"

#include "Design/Appearance.h"
#include "Design/PageParts.h"
#include "Support/Preferences.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRadioButton>
#include <QSlider>

namespace kestrove {

namespace {

constexpr int previewHeight = 54;
// Serves both as a swatch's hinted width and as the cell width in columns(), so the grid never
// counts on cells narrower than the swatches ask for.
constexpr int minimumCell = 104;

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(13, QFont::Bold));
    return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::systemFont(10));
    label->setWordWrap(true);
    useSecondaryText(label);
    return label;
}

// One part of the segmented picker: the chosen part filled with the accent.
// It is a radio button, so assistive technology reads the parts as one choice
// with the chosen one checked, and the arrow keys move the choice along.
class Segment : public QRadioButton {
public:
    Segment(const QString& title, QWidget* parent) : QRadioButton(title, parent) {
        setFixedHeight(24);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // A radio button normally reacts only around its indicator and label. The segment is painted
    // over its whole area, so all of it has to take the click.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.45);
        QPainterPath shape;
        // The inset of one pixel leaves room for the two-pixel focus ring, which is centred on
        // this outline and reaches one pixel to either side. Without it the ring would be cut off
        // at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        p.fillPath(shape, isChecked() ? Theme::accent() : Theme::chip());
        if (!isChecked()) {
            p.setPen(QPen(Theme::cardBorder(), 1));
            p.drawPath(shape);
        }
        if (hasFocus()) {
            QColor ring = Theme::accent();
            ring.setAlphaF(0.5f);
            p.setPen(QPen(ring, 2));
            p.drawPath(shape);
        }
        p.setPen(isChecked() ? Theme::textOn(Theme::accent()) : palette().color(QPalette::ButtonText));
        p.setFont(Theme::systemFont(12, isChecked() ? QFont::DemiBold : QFont::Normal));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// MARK: ThemeSwatch

ThemeSwatch::ThemeSwatch(ThemePreset preset, QWidget* parent)
    : QAbstractButton(parent), m_preset(std::move(preset)) {
    setObjectName(QStringLiteral("ThemeSwatch-") + m_preset.id);
    // The name is painted by hand and never set as the button's text, so assistive technology
    // needs it here.
    setAccessibleName(L("%1 theme", m_preset.name));
    // The chosen state is held in m_chosen and not in the button's checked state. A click
    // therefore changes nothing by itself; the page decides which swatch is marked.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeSwatch::setChosen(bool chosen) {
    m_chosen = chosen;
    // The outline and check mark are only painted, so the description carries the same state to
    // assistive technology. Clearing it matters when another swatch is chosen.
    setAccessibleDescription(chosen ? L("Selected") : QString());
    update();
}

// The preset's glow strength scales both base opacities. Graphite, with 0.35, gets 0.45 * 0.35 =
// 0.1575 and 0.35 * 0.35 = 0.1225, while a preset with 1.0 keeps 0.45 and 0.35.
ThemeSwatch::Colors ThemeSwatch::colors(const ThemePreset& p, bool dark) {
    return {ThemePreset::rgb(dark ? p.accentDark : p.accentLight),
            ThemePreset::rgb(dark ? p.stageDark : p.stageLight),
            dark ? ThemePreset::rgb(0x1A1A1F) : QColor(Qt::white), ThemePreset::rgb(p.glowA, 0.45 * p.glow),
            ThemePreset::rgb(p.glowB, 0.35 * p.glow)};
}

QSize ThemeSwatch::sizeHint() const {
    // Preview, gap and label row add up to 54 + 6 + 18 = 78. paintEvent() starts the label row at
    // 60 and gives it whatever height remains, so a change to the gap must be made in both places.
    return {minimumCell, previewHeight + 6 + 18};
}

QSize ThemeSwatch::minimumSizeHint() const {
    return sizeHint();
}

// Paints from back to front: stage, glows, pane and text bars inside the rounded clip, then the
// outline and label row outside it. The colours are looked up at each paint, so an appearance
// change needs only an update().
void ThemeSwatch::paintEvent(QPaintEvent*) {
    const Colors c = colors(m_preset, Appearance::shared().isDark());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF preview(0, 0, width(), previewHeight);
    QPainterPath clip;
    clip.addRoundedRect(preview, 9, 9);

    p.save();
    p.setClipPath(clip);
    p.fillRect(preview, c.stage);
    const auto glow = [&](QPointF center, double radius, QColor color) {
        QColor clear = color;
        // The outer stop keeps the glow's own hue at zero opacity, so the gradient fades out
        // without drifting towards another colour.
        clear.setAlphaF(0);
        QRadialGradient g(center, radius);
        g.setColorAt(0, color);
        g.setColorAt(1, clear);
        p.fillRect(preview, g);
    };
    // Both glows are centred on corners, so only a quarter of each circle falls inside the
    // preview.
    glow(preview.topLeft(), 90, c.glowA);
    glow(preview.bottomRight(), 80, c.glowB);
    // The pane runs down to the preview's lower edge, with margins only at the top and sides. At
    // the hinted width of 104 it spans x 12 to 92, which leaves room for the longest bar, from 20
    // to 72.
    const QRectF pane = preview.adjusted(12, 10, -12, 0);
    QPainterPath paneShape;
    paneShape.addRoundedRect(pane, 6, 6);
    p.fillPath(paneShape, c.pane);
    QColor gray(128, 128, 128);
    gray.setAlphaF(0.3f);
    const auto capsule = [&](double y, double w, double h, const QColor& color) {
        QPainterPath path;
        path.addRoundedRect(QRectF(pane.left() + 8, y, w, h), h / 2, h / 2);
        p.fillPath(path, color);
    };
    // The bars start at y 18, 27 and 35: each step adds the height of the bar just drawn and a gap
    // of 4.
    double y = pane.top() + 8;
    capsule(y, 34, 5, c.accent);
    y += 5 + 4;
    capsule(y, 52, 4, gray);
    y += 4 + 4;
    capsule(y, 40, 4, gray);
    // Ends the clip before the outline and the label row; the row lies wholly below the preview
    // and would otherwise not show.
    p.restore();

    QColor outline(128, 128, 128);
    outline.setAlphaF(0.25f);
    const double stroke = m_chosen ? 2.5 : 1;
    p.setPen(QPen(m_chosen ? c.accent : outline, stroke));
    // A pen is centred on its path, so the rectangle shrinks by half the stroke to keep the line
    // inside the preview. The radius shrinks equally to follow the same corner: a stroke of 2.5
    // gives an inset of 1.25 and a radius of 7.75.
    p.drawRoundedRect(preview.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), 9 - stroke / 2,
                      9 - stroke / 2);

    // The label row: a dot, the name, a check mark on the chosen one.
    const double rowTop = previewHeight + 6, rowHeight = height() - rowTop;
    const double mid = rowTop + rowHeight / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(c.accent);
    p.drawEllipse(QRectF(0, mid - 4.5, 9, 9));
    QFont font = Theme::systemFont(12, m_chosen ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    const QRectF nameBox(14, rowTop, width() - 14, rowHeight);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, m_preset.name);
    if (m_chosen) {
        // The name starts at 14 and the mark follows it after a gap of 5. The width must be
        // measured with the font used for drawing, since the chosen name is set in a heavier
        // weight.
        const double x = 14 + QFontMetricsF(font).horizontalAdvance(m_preset.name) + 5;
        QPainterPath check;
        check.moveTo(x, mid);
        check.lineTo(x + 3, mid + 3);
        check.lineTo(x + 8, mid - 3.5);
        // The brush still holds the dot's accent, and drawPath() would fill the open check shape
        // with it.
        p.setBrush(Qt::NoBrush);
        p.setPen(
            QPen(palette().color(QPalette::WindowText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
    }
}

// MARK: ThemeSettings

ThemeSettings::ThemeSettings(QWidget* parent)
    : QWidget(parent), m_chosen(ThemePreset::cached().id), m_glass(WindowGlass::mode()),
      m_tint(WindowGlass::tint()), m_reduced(WindowGlass::reduceTransparency()),
      m_display(WindowGlass::display()) {
    setObjectName(QStringLiteral("ThemeSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(11);

    column->addWidget(headline(L("Theme"), this));
    auto* gridHolder = new QWidget(this);
    m_grid = new QGridLayout(gridHolder);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(10);
    for (const ThemePreset& preset : ThemePreset::all()) {
        auto* swatch = new ThemeSwatch(preset, gridHolder);
        // Set here for the first display; later changes of the mark go through choose().
        swatch->setChosen(preset.id == m_chosen);
        connect(swatch, &QAbstractButton::clicked, this, [this, preset] { choose(preset); });
        m_swatches.append(swatch);
    }
    column->addWidget(gridHolder);
    column->addWidget(caption(
        L("The theme sets the accent colour and the glow behind the panes. It follows light and dark mode."),
        this));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    column->addWidget(headline(L("Window background"), this));
    m_picker = new QWidget(this);
    m_picker->setObjectName(QStringLiteral("WindowBackgroundPicker"));
    m_picker->setAccessibleName(L("Window background"));
    m_picker->setFixedWidth(300);
    auto* segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(2);
    m_pickerGroup = new QButtonGroup(m_picker);
    m_pickerGroup->setExclusive(true);
    const char* titles[] = {"Solid", "Frosted", "Clear"};
    for (WindowGlass::Mode mode : WindowGlass::allModes) {
        // The mode's integer value is used as an index into the titles, as the button's id and, in
        // the click handler, as an index into allModes. The enum, the titles and allModes must
        // therefore keep the same order.
        auto* segment = new Segment(L(titles[int(mode)]), m_picker);
        segment->setObjectName(QStringLiteral("WindowBackground-") + WindowGlass::toString(mode));
        segment->setChecked(mode == m_glass);
        m_pickerGroup->addButton(segment, int(mode));
        segments->addWidget(segment, 1);
    }
    // idClicked follows clicks and not setChecked(), so refresh() can correct the checked segment
    // without coming back into setGlass().
    connect(m_pickerGroup, &QButtonGroup::idClicked, this,
            [this](int id) { setGlass(WindowGlass::allModes[size_t(id)]); });
    column->addWidget(m_picker);

    m_tintRow = new QWidget(this);
    m_tintRow->setObjectName(QStringLiteral("TintRow"));
    auto* tintLayout = new QHBoxLayout(m_tintRow);
    tintLayout->setContentsMargins(0, 0, 0, 0);
    tintLayout->setSpacing(8);
    auto* tintLabel = new QLabel(L("Tint"), m_tintRow);
    tintLabel->setFixedWidth(34);
    tintLayout->addWidget(tintLabel);
    tintLayout->addWidget(caption(L("Sheer"), m_tintRow));
    m_slider = new QSlider(Qt::Horizontal, m_tintRow);
    m_slider->setObjectName(QStringLiteral("TintSlider"));
    m_slider->setAccessibleName(L("Stage tint"));
    // The slider works in whole thousandths, so 300 to 900 stands for a tint of 0.3 to 0.9. A tint
    // of 0.55 becomes 550 and is divided back to 0.55 when the slider moves.
    m_slider->setRange(300, 900);
    m_slider->setFixedWidth(190);
    // The value is set before the signal is connected, so opening the page doesn't write the tint
    // back. A tint outside the range is shown at the nearer end, and m_tint keeps it until the
    // slider moves.
    m_slider->setValue(int(std::lround(m_tint * 1000)));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_tint = std::clamp(value, 300, 900) / 1000.0;
        WindowGlass::setTint(m_tint);
    });
    tintLayout->addWidget(m_slider);
    tintLayout->addWidget(caption(L("Rich"), m_tintRow));
    tintLayout->addStretch(1);
    column->addWidget(m_tintRow);

    m_explanation = caption(QString(), this);
    m_explanation->setObjectName(QStringLiteral("GlassExplanation"));
    column->addWidget(m_explanation);
    column->addStretch(1);

    // The reduced-transparency wish changes with the glass.
    connect(&WindowGlass::notifier(), &WindowGlass::Notifier::changed, this, [this] {
        // Both values feed the picker, the tint row and the explanation, so they are read again
        // before refresh() uses them.
        m_reduced = WindowGlass::reduceTransparency();
        m_display = WindowGlass::display();
        refresh();
    });
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        for (ThemeSwatch* s : m_swatches)
            s->update();
    });
    // Until now the swatches have only a parent; placeSwatches() is what puts them into the grid.
    placeSwatches();
    refresh();
}

// Goes by the mode in force and not the one chosen: if Frosted is chosen but the window falls back
// to solid, the tint row is hidden.
bool ThemeSettings::showsTint(WindowGlass::Mode glass, bool reduced, WindowGlass::Display display) {
    return WindowGlass::inForce(glass, reduced, display) != WindowGlass::Mode::solid;
}

// The first reason that applies wins: reduced transparency, then what the desktop can't offer,
// then the text for the chosen mode. A mode's effect is thus described only when no obstacle has
// been reported.
QString ThemeSettings::explanation(WindowGlass::Mode glass, bool reduced, WindowGlass::Display display) {
    if (reduced)
        return L("\u201CHigh contrast\u201D is on in the desktop's accessibility settings, so the window stays "
                 "solid.");
    // With no fallback, value_or() picks the one case that merely leaves the switch, so control
    // goes on to the text for the chosen mode.
    switch (WindowGlass::fallback(glass, reduced, display).value_or(WindowGlass::Fallback::reduced)) {
    case WindowGlass::Fallback::noCompositor:
        return L("This desktop doesn't composite its windows, so nothing can show through and the window "
                 "stays solid.");
    case WindowGlass::Fallback::noBlur:
        return L("This desktop offers no blur behind windows, so the window stays solid. Clear lets the "
                 "desktop show through without a blur.");
    case WindowGlass::Fallback::reduced:
        break;
    }
    switch (glass) {
    case WindowGlass::Mode::frosted:
        return L(
            "The space around the panes blurs what is behind the window. The panes themselves stay solid, so "
            "files read the same.");
    case WindowGlass::Mode::clear:
        return L("The space around the panes lets the desktop show through without a blur. The panes "
                 "themselves stay "
                 "solid. Raise the tint if the toolbar is hard to read over a busy desktop.");
    case WindowGlass::Mode::solid:
        break;
    }
    return L("Frosted and Clear let the desktop show through the space around the panes.");
}

// Solves n * 104 + (n - 1) * 12 <= width for n, where 12 is the grid's horizontal spacing and must
// match it. A width of 460 gives 472 / 116 = 4 columns, as four need 452; 451 gives 3. Even a
// width of 0 gives one column.
int ThemeSettings::columns(int width) {
    return std::max(1, (width + 12) / (minimumCell + 12));
}

// The swatches are marked before the preset is applied, so they already show the new choice when
// apply() repaints the windows and sends its signal.
void ThemeSettings::choose(const ThemePreset& preset) {
    m_chosen = preset.id;
    for (ThemeSwatch* s : m_swatches)
        s->setChosen(s->preset().id == m_chosen);
    ThemePreset::apply(preset);
}

void ThemeSettings::setGlass(WindowGlass::Mode mode) {
    if (mode == m_glass) return;
    // Stored before setMode(), so a refresh triggered during that call already works with the new
    // mode.
    m_glass = mode;
    WindowGlass::setMode(mode);
    refresh();
}

// Safe to repeat, since it derives everything from the members and writes no setting. The picker
// is disabled under reduced transparency but keeps showing the chosen mode.
void ThemeSettings::refresh() {
    m_picker->setEnabled(!m_reduced);
    // Checking one button of the exclusive group unchecks the previous one.
    if (QAbstractButton* b = m_pickerGroup->button(int(m_glass)); b && !b->isChecked()) b->setChecked(true);
    m_tintRow->setVisible(showsTint(m_glass, m_reduced, m_display));
    m_explanation->setText(explanation(m_glass, m_reduced, m_display));
}

void ThemeSettings::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSwatches();
}

void ThemeSettings::placeSwatches() {
    // The 40 is the page's left and right margins of 20 each. A page 500 wide leaves 460 for the
    // grid.
    const int available = std::max(0, width() - 40);
    const int count = columns(available);
    // Most resizes keep the same count, and the layout itself stretches the cells, so nothing has
    // to move.
    if (count == m_gridColumns) return;
    m_gridColumns = count;
    // Each swatch is taken out of its old cell before it gets a new one. removeWidget() leaves the
    // widget and its parent alone.
    for (ThemeSwatch* s : m_swatches)
        m_grid->removeWidget(s);
    // Fills row by row: with 4 columns, the swatch at index 5 goes to row 1, column 1.
    for (int i = 0; i < m_swatches.size(); ++i)
        m_grid->addWidget(m_swatches[i], i / count, i % count);
    // The grid's column count doesn't shrink when cells empty. Going from 4 to 3 columns, the
    // fourth must get stretch 0 or it would go on taking a share of the width.
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->setColumnStretch(c, c < count ? 1 : 0);
}

} // namespace kestrove
